// The tight crop of a captured formula: the smallest box around every ink pixel, widened by a
// margin and kept inside the picture. Pure, so it can be checked without a browser.

// A pixel is ink when it is not (nearly) transparent and not (nearly) white.
export function isInk(data, offset) {
  return (
    data[offset + 3] > 2 && (data[offset] < 250 || data[offset + 1] < 250 || data[offset + 2] < 250)
  );
}

// `data`: RGBA bytes of a width x height picture. Answers {left, top, right, bottom} (inclusive)
// or null when no pixel is ink.
export function inkBox(data, width, height, margin) {
  let left = width;
  let top = height;
  let right = -1;
  let bottom = -1;
  for (let y = 0; y < height; y += 1) {
    const row = y * width * 4;
    for (let x = 0; x < width; x += 1) {
      if (!isInk(data, row + x * 4)) continue;
      if (x < left) left = x;
      if (x > right) right = x;
      if (y < top) top = y;
      bottom = y;
    }
  }
  if (right < 0) return null;
  return {
    left: Math.max(0, left - margin),
    top: Math.max(0, top - margin),
    right: Math.min(width - 1, right + margin),
    bottom: Math.min(height - 1, bottom + margin),
  };
}

// Crops a canvas to its ink; a canvas without ink is answered unchanged.
export function cropCanvasToInk(canvas, margin) {
  const context = canvas.getContext('2d');
  const { data } = context.getImageData(0, 0, canvas.width, canvas.height);
  const box = inkBox(data, canvas.width, canvas.height, margin);
  if (!box) return canvas;
  const width = box.right - box.left + 1;
  const height = box.bottom - box.top + 1;
  const cropped = document.createElement('canvas');
  cropped.width = width;
  cropped.height = height;
  cropped.getContext('2d').drawImage(canvas, box.left, box.top, width, height, 0, 0, width, height);
  return cropped;
}

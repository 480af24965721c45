// The tight crop of a captured formula: the smallest box around every ink pixel, widened by a
// margin and kept inside the picture. Pure, so it can be checked without a browser.

// A pixel is ink when it is not (nearly) transparent and not (nearly) white.
export function isInk(data, offset) {
  return (
    data[offset + 3] > 2 && (data[offset] < 250 || data[offset + 1] < 250 || data[offset + 2] < 250)
  );
}

// `data`: RGBA bytes of a width x height picture. Answers {left, top, right, bottom} (inclusive)
// or null when no pixel is ink. Scans inwards from each edge and stops at the first ink, so a
// formula's transparent padding is all it reads twice.
export function inkBox(data, width, height, margin) {
  const rowHasInk = (y, from, to) => {
    for (let x = from; x <= to; x += 1) if (isInk(data, (y * width + x) * 4)) return true;
    return false;
  };
  const columnHasInk = (x, from, to) => {
    for (let y = from; y <= to; y += 1) if (isInk(data, (y * width + x) * 4)) return true;
    return false;
  };
  let top = 0;
  while (top < height && !rowHasInk(top, 0, width - 1)) top += 1;
  if (top === height) return null;
  let bottom = height - 1;
  while (!rowHasInk(bottom, 0, width - 1)) bottom -= 1;
  let left = 0;
  while (!columnHasInk(left, top, bottom)) left += 1;
  let right = width - 1;
  while (!columnHasInk(right, top, bottom)) right -= 1;
  return {
    left: Math.max(0, left - margin),
    top: Math.max(0, top - margin),
    right: Math.min(width - 1, right + margin),
    bottom: Math.min(height - 1, bottom + margin),
  };
}

// Crops a canvas to its ink, drawing the crop into `output`; a canvas without ink is answered
// unchanged.
export function cropCanvasToInk(canvas, margin, output = document.createElement('canvas')) {
  const context = canvas.getContext('2d', { willReadFrequently: true });
  const { data } = context.getImageData(0, 0, canvas.width, canvas.height);
  const box = inkBox(data, canvas.width, canvas.height, margin);
  if (!box) return canvas;
  const width = box.right - box.left + 1;
  const height = box.bottom - box.top + 1;
  output.width = width;
  output.height = height;
  const target = output.getContext('2d');
  target.clearRect(0, 0, width, height);
  target.drawImage(canvas, box.left, box.top, width, height, 0, 0, width, height);
  return output;
}

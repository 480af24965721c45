// A small PNG reader for the tests: 8-bit RGB or RGBA, not interlaced (what canvases write);
// and a writer of plain RGB pictures for files the tests hand to the program.
import { crc32, deflateSync, inflateSync } from 'node:zlib';

function paeth(a, b, c) {
  const p = a + b - c;
  const pa = Math.abs(p - a);
  const pb = Math.abs(p - b);
  const pc = Math.abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Answers {width, height, data} with data as RGBA bytes.
export function decodePng(bytes) {
  const buffer = Buffer.from(bytes);
  if (buffer.subarray(0, 8).toString('hex') !== '89504e470d0a1a0a') throw new Error('not a PNG');
  let offset = 8;
  let header;
  const chunks = [];
  while (offset < buffer.length) {
    const length = buffer.readUInt32BE(offset);
    const type = buffer.subarray(offset + 4, offset + 8).toString('latin1');
    const body = buffer.subarray(offset + 8, offset + 8 + length);
    if (type === 'IHDR') {
      header = {
        width: body.readUInt32BE(0), height: body.readUInt32BE(4), depth: body[8],
        colour: body[9], interlace: body[12],
      };
    } else if (type === 'IDAT') {
      chunks.push(body);
    }
    offset += 12 + length;
  }
  if (!header || header.depth !== 8 || header.interlace !== 0 || ![2, 6].includes(header.colour)) {
    throw new Error(`unsupported PNG ${JSON.stringify(header)}`);
  }
  const channels = header.colour === 6 ? 4 : 3;
  const stride = header.width * channels;
  const raw = inflateSync(Buffer.concat(chunks));
  const pixels = Buffer.alloc(stride * header.height);
  for (let y = 0; y < header.height; y += 1) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x += 1) {
      const left = x >= channels ? pixels[y * stride + x - channels] : 0;
      const up = y > 0 ? pixels[(y - 1) * stride + x] : 0;
      const upLeft = y > 0 && x >= channels ? pixels[(y - 1) * stride + x - channels] : 0;
      const predictors = [0, left, up, (left + up) >> 1, paeth(left, up, upLeft)];
      pixels[y * stride + x] = (line[x] + predictors[filter]) & 0xff;
    }
  }
  if (channels === 4) return { width: header.width, height: header.height, data: pixels };
  const data = Buffer.alloc(header.width * header.height * 4);
  for (let i = 0, j = 0; i < pixels.length; i += 3, j += 4) {
    data[j] = pixels[i];
    data[j + 1] = pixels[i + 1];
    data[j + 2] = pixels[i + 2];
    data[j + 3] = 255;
  }
  return { width: header.width, height: header.height, data };
}

// The picture at 1/factor of its size, each pixel the mean of a factor x factor block, so that
// comparisons forgive the sub-pixel shifts of anti-aliasing.
export function downsample(picture, factor) {
  const width = Math.floor(picture.width / factor);
  const height = Math.floor(picture.height / factor);
  const data = Buffer.alloc(width * height * 4);
  for (let y = 0; y < height; y += 1) {
    for (let x = 0; x < width; x += 1) {
      for (let c = 0; c < 4; c += 1) {
        let sum = 0;
        for (let dy = 0; dy < factor; dy += 1) {
          for (let dx = 0; dx < factor; dx += 1) {
            sum += picture.data[((y * factor + dy) * picture.width + x * factor + dx) * 4 + c];
          }
        }
        data[(y * width + x) * 4 + c] = Math.round(sum / (factor * factor));
      }
    }
  }
  return { width, height, data };
}

// Share of pixels whose channels differ by more than `tolerance` (pictures of the same size).
export function differingShare(a, b, tolerance = 48) {
  let differing = 0;
  for (let i = 0; i < a.data.length; i += 4) {
    for (let c = 0; c < 4; c += 1) {
      if (Math.abs(a.data[i + c] - b.data[i + c]) > tolerance) {
        differing += 1;
        break;
      }
    }
  }
  return differing / (a.width * a.height);
}

// The ink of a picture: pixels that are neither (nearly) transparent nor (nearly) white, with
// the share of them that are clearly red (KaTeX's error colour).
export function inkSummary(picture) {
  let ink = 0;
  let red = 0;
  for (let i = 0; i < picture.data.length; i += 4) {
    const [r, g, b, a] = picture.data.subarray(i, i + 4);
    if (a <= 2 || (r >= 250 && g >= 250 && b >= 250)) continue;
    ink += 1;
    if (a > 128 && r > 150 && g < 80 && b < 80) red += 1;
  }
  return { ink, redShare: ink === 0 ? 0 : red / ink };
}

// How far two drawings of the same formula differ: the share of differing pixels at 1/3 of the
// size, over the common area, for the best shift of up to 3 pixels (a CSS pixel) each way.
export function drawingDifference(a, b) {
  const width = Math.min(a.width, b.width);
  const height = Math.min(a.height, b.height);
  const window = (picture, offsetX, offsetY) => {
    const data = Buffer.alloc(width * height * 4);
    for (let y = 0; y < height; y += 1) {
      for (let x = 0; x < width; x += 1) {
        const sx = x + offsetX;
        const sy = y + offsetY;
        if (sx < 0 || sy < 0 || sx >= picture.width || sy >= picture.height) continue;
        const from = (sy * picture.width + sx) * 4;
        picture.data.copy(data, (y * width + x) * 4, from, from + 4);
      }
    }
    return downsample({ width, height, data }, 3);
  };
  const reference = window(a, 0, 0);
  let best = 1;
  for (let dx = -3; dx <= 3; dx += 1) {
    for (let dy = -3; dy <= 3; dy += 1) {
      best = Math.min(best, differingShare(reference, window(b, dx, dy), 64));
    }
  }
  return best;
}

// An RGB PNG of `width` x `height` whose pixel colour is `colourAt(x, y)` ([r, g, b]).
export function encodePng(width, height, colourAt) {
  const rows = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y += 1) {
    const row = y * (width * 3 + 1);
    for (let x = 0; x < width; x += 1) rows.set(colourAt(x, y), row + 1 + x * 3);
  }
  const chunk = (type, body) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(body.length, 0);
    head.write(type, 4, 'latin1');
    const tail = Buffer.alloc(4);
    tail.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), body])), 0);
    return Buffer.concat([head, body, tail]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;
  header[9] = 2;
  return Buffer.concat([Buffer.from('89504e470d0a1a0a', 'hex'), chunk('IHDR', header),
    chunk('IDAT', deflateSync(rows)), chunk('IEND', Buffer.alloc(0))]);
}

// The crop of a captured formula: ink is neither (nearly) transparent nor (nearly) white, and
// the box around it grows by the margin without leaving the picture.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { inkBox } from '../../ui/formula-renderer/ink-crop.js';

// A width x height picture, transparent but for the given [x, y, r, g, b, a] pixels.
function picture(width, height, pixels) {
  const data = new Uint8ClampedArray(width * height * 4);
  for (const [x, y, r, g, b, a] of pixels) data.set([r, g, b, a], (y * width + x) * 4);
  return data;
}

const ink = (x, y) => [x, y, 15, 23, 42, 255];

describe('inkBox', () => {
  const cases = [
    ['no ink at all', [], null],
    ['white and faint pixels are not ink',
      [[1, 1, 255, 255, 255, 255], [2, 2, 250, 250, 250, 255], [3, 3, 0, 0, 0, 2]], null],
    ['one dark pixel grows by the margin', [ink(5, 4)],
      { left: 2, top: 1, right: 8, bottom: 7 }],
    ['a nearly white pixel with one darker channel is ink', [[5, 4, 255, 249, 255, 255]],
      { left: 2, top: 1, right: 8, bottom: 7 }],
    ['a faint but visible pixel is ink', [[5, 4, 0, 0, 0, 3]],
      { left: 2, top: 1, right: 8, bottom: 7 }],
    ['the box spans all ink', [ink(4, 3), ink(7, 6)], { left: 1, top: 0, right: 10, bottom: 9 }],
    ['the margin stops at the edges', [ink(0, 0), ink(11, 9)],
      { left: 0, top: 0, right: 11, bottom: 9 }],
  ];
  for (const [name, pixels, box] of cases) {
    it(name, () => {
      assert.deepEqual(inkBox(picture(12, 10, pixels), 12, 10, 3), box);
    });
  }
});

// Which picked or dropped files the Convert view takes, against a stand-in for the shell's file
// information call.
import assert from 'node:assert/strict';
import { it } from 'node:test';

import { admitChosenFile, MANAGED_SIZE_LIMIT } from '../../ui/convert/file-choice.js';

const MB = 1024 * 1024;
const sized = (size) => async () => ({ size, isFile: true, isDirectory: false, mtime: 0 });
const failing = async (path) => { throw `failed to get metadata of ${path}: Permission denied`; };

it('takes PDFs within the limit and refuses the rest with the reason', async () => {
  const cases = [
    ['/books/Book.PDF', sized(1500), false, { size: 1500 }],
    ['/books/notes.txt', sized(1500), false, { refusal: 'Please select a PDF file' }],
    ['/books/a.pdf', sized(MANAGED_SIZE_LIMIT), false, { size: 250 * MB }],
    ['/books/a.pdf', sized(300 * MB), false, { refusal: 'File is too large (max 250MB)' }],
    ['/books/a.pdf', sized(300 * MB), true, { size: 300 * MB }],
    ['/books/empty.pdf', sized(0), false, { size: 0 }],
  ];
  for (const [path, stat, keyConfigured, expected] of cases) {
    assert.deepEqual(await admitChosenFile(path, { stat, keyConfigured }), expected,
      `${path}, ${keyConfigured ? 'with' : 'without'} a key`);
  }
});

it('refuses a file whose size cannot be read instead of taking it as 0', async () => {
  const unreadable = [failing, sized(undefined), sized(null), sized('12'), sized(-1), async () => null];
  for (const stat of unreadable) {
    for (const keyConfigured of [false, true]) {
      assert.deepEqual(await admitChosenFile('/books/a.pdf', { stat, keyConfigured }),
        { refusal: 'Failed to read the file size' });
    }
  }
});

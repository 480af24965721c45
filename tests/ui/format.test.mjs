// The texts the screens derive from sizes, times, paths, ranges and errors.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import {
  errorCodeOf, fileNameOf, formatElapsed, formatFileSize, isPdfPath, isValidPageRange, stageText,
  titleFromFileName,
} from '../../ui/shared/format.js';
import { parseFormulaProgress } from '../../ui/convert/conversion-events.js';
import { itemsOnPage, pageCountOf } from '../../ui/library/paging.js';
import { routeOf } from '../../ui/frame/routing.js';

describe('file sizes', () => {
  const cases = [
    [0, '0 Bytes'], [1, '1 Bytes'], [1023, '1023 Bytes'], [1024, '1 KB'], [1536, '1.5 KB'],
    [1234567, '1.18 MB'], [1.5 * 1024 * 1024, '1.5 MB'], [1024 ** 3, '1 GB'],
    [5 * 1024 ** 4, '5120 GB'], [262144001, '250 MB'],
  ];
  for (const [bytes, text] of cases) {
    it(`${bytes} -> ${text}`, () => assert.equal(formatFileSize(bytes), text));
  }
});

describe('elapsed time', () => {
  const cases = [[0, '00:00'], [9, '00:09'], [61, '01:01'], [3599, '59:59'], [6000, '100:00']];
  for (const [seconds, text] of cases) {
    it(`${seconds} -> ${text}`, () => assert.equal(formatElapsed(seconds), text));
  }
});

describe('page ranges', () => {
  const cases = [
    [1, 4, 4, true], [4, 4, 4, true], [5, 3, 10, false], [0, 3, 10, false], [2, 11, 10, false],
    [1.5, 3, 10, false], [1, Number.NaN, 10, false], [1, 0, 0, false],
  ];
  for (const [start, end, count, valid] of cases) {
    it(`${start}-${end} of ${count} is ${valid ? 'valid' : 'invalid'}`,
      () => assert.equal(isValidPageRange(start, end, count), valid));
  }
});

describe('chosen files', () => {
  const cases = [
    ['/home/a/Book.PDF', true, 'Book.PDF', 'Book'],
    ['C:\\docs\\notes.pdf', true, 'notes.pdf', 'notes'],
    ['/home/a/archive.pdf.zip', false, 'archive.pdf.zip', 'archive.pdf.zip'],
    ['/home/a/', false, 'unknown.pdf', 'unknown'],
  ];
  for (const [path, pdf, name, title] of cases) {
    it(path, () => {
      assert.equal(isPdfPath(path), pdf);
      assert.equal(fileNameOf(path), name);
      assert.equal(titleFromFileName(fileNameOf(path)), title);
    });
  }
});

it('takes the error code only from a message that starts with the OCR failure', () => {
  assert.equal(errorCodeOf('OCR failed (mistral_4xx): key rejected'), 'mistral_4xx');
  assert.equal(errorCodeOf('Network Error: OCR failed (mistral_4xx): x'), null);
  assert.equal(errorCodeOf('OCR failed (mistral_4xx) without colon'), null);
  assert.equal(errorCodeOf('Conversion canceled'), null);
});

it('names every stage, and anything else as processing', () => {
  const expected = {
    uploading: 'Uploading PDF...', reading: 'Reading PDF...', ocr_polling: 'Reading PDF...',
    downloading_result: 'Reading PDF...', converting_formulas: 'Rendering formulas...',
    building: 'Building EPUB...', preparing_preview: 'Preparing preview...',
    '': 'Processing PDF...', canceling: 'Processing PDF...', toString: 'Processing PDF...',
  };
  for (const [stage, text] of Object.entries(expected)) assert.equal(stageText(stage), text, stage);
});

it('reads formula progress from objects and JSON texts, and ignores the rest', () => {
  const cases = [
    [{ state: 'update', current: 2, total: 5 }, { state: 'update', current: 2, total: 5, error: undefined }],
    ['{"state":"done","current":5,"total":5}', { state: 'done', current: 5, total: 5, error: undefined }],
    [{ state: 'failed', error: { code: 3 } }, { state: 'failed', current: undefined, total: undefined, error: '{"code":3}' }],
    ['{not json', null], [{ current: 1 }, null], [null, null], [42, null],
  ];
  for (const [payload, expected] of cases) {
    assert.deepEqual(parseFormulaProgress(payload), expected, JSON.stringify(payload));
  }
});

it('pages the library ten to a page', () => {
  const items = Array.from({ length: 25 }, (_, i) => i);
  assert.deepEqual([0, 1, 10, 11, 25].map(pageCountOf), [1, 1, 1, 2, 3]);
  assert.deepEqual(itemsOnPage(items, 3), [20, 21, 22, 23, 24]);
  assert.equal(itemsOnPage(items, 1).length, 10);
});

it('routes by the query parameters', () => {
  const cases = [
    ['', { screen: 'main' }],
    ['?window=other', { screen: 'main' }],
    ['?window=preferences&page=about', { screen: 'preferences', page: 'about' }],
    ['?window=preferences&page=billing', { screen: 'preferences', page: 'settings' }],
    ['?window=preferences', { screen: 'preferences', page: 'settings' }],
    ['?window=preview&session=a%2Fb', { screen: 'preview', session: 'a/b' }],
    ['?window=preview', { screen: 'preview', session: '' }],
  ];
  for (const [search, route] of cases) assert.deepEqual(routeOf(search), route, search);
});

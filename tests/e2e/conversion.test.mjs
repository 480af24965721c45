// The direct conversion in the real program: a generated PDF converted over the managed OCR
// road against a fake maker service on 127.0.0.1, and a failing OCR reported to that service.
import assert from 'node:assert/strict';
import {
  existsSync, readdirSync, readFileSync, writeFileSync,
} from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { startMaker, useBookFolder } from './conversion_support.mjs';
import { emptyPagesPdf, productDir, writeConfig } from './fixtures.mjs';
import { invoke, startSession } from './harness.mjs';

const pageTexts = [
  'FIELD NOTES\n\n# Introduction\n\nThe energy $x_i$ of a particle.',
  'FIELD NOTES\n\n# Results\n\nThe law\n\n$$\nE=mc^2\n$$\n\n(1)',
];

describe('the direct conversion', () => {
  let session;
  let driver;
  let maker;
  let home;

  before(async () => {
    maker = await startMaker(pageTexts);
    session = await startSession({
      prepareHome: (dir) => {
        home = dir;
        const { port } = maker.server.address();
        writeConfig(dir, `http://127.0.0.1:${port}/`);
        writeFileSync(path.join(dir, 'primer.pdf'), emptyPagesPdf(4));
      },
    });
    driver = session.driver;
    await useBookFolder(driver, path.join(home, 'books'));
  });
  after(async () => {
    await session?.stop();
    maker?.server.close();
  });

  const request = () => ({
    pdf_path: path.join(home, 'primer.pdf'), ebook_title: 'Primer', start_page: 2, end_page: 3,
    render_formulas: false,
  });

  it('writes the book, completes the job and records the conversion', async () => {
    const answer = await invoke(driver, 'convert_pdf_to_epub', { request: request() });
    const book = path.join(home, 'books', 'Primer.epub');
    assert.deepEqual(answer, { ok: true, value: {
      success: true, message: 'PDF converted successfully', file_path: book, filename: 'Primer.epub',
    } });
    assert.equal(readFileSync(book).subarray(0, 2).toString(), 'PK');
    const completions = maker.requests.filter((r) => r.path === '/api/jobs/job-e2e/complete');
    assert.equal(completions.length, 1);
    assert.equal(JSON.parse(completions[0].body).status, 'completed');

    const history = await invoke(driver, 'get_conversion_history', { limit: 1 });
    assert.equal(history.ok, true, history.error);
    assert.equal(history.value[0].status, 'success');
    assert.equal(history.value[0].file_path, book);
    const library = await invoke(driver, 'get_ebooks_library', { limit: null });
    assert.equal(library.value.length, 1);
    assert.equal(library.value[0].file_path, book);
  });

  it('answers a failing OCR, marks the row failed and reports the failure once', async () => {
    maker.ocrFails = true;
    const answer = await invoke(driver, 'convert_pdf_to_epub', { request: request() });
    assert.deepEqual(answer, {
      ok: false, error: 'API Error: Managed OCR failed with status 500 Internal Server Error: ocr down',
    });
    // Both rows may carry the same second, so the failed one is picked by its status.
    const history = await invoke(driver, 'get_conversion_history', { limit: null });
    const failed = history.value.filter((row) => row.status === 'failed');
    assert.equal(history.value.length, 2);
    assert.equal(failed.length, 1);
    assert.equal(failed[0].error_message, answer.error);

    const deviceId = (await invoke(driver, 'get_device_id')).value;
    let reports = [];
    for (let i = 0; i < 200 && reports.length === 0; i += 1) {
      reports = maker.requests.filter((r) => r.path === '/api/pdf/error-log');
      if (reports.length === 0) await new Promise((resolve) => setTimeout(resolve, 50));
    }
    assert.equal(reports.length, 1);
    assert.equal(reports[0].body, JSON.stringify({
      app_version: '1.0.0', device_id: deviceId, error_kind: 'api',
      error_message: 'PDF conversion failed (extract/api)', os: 'linux', pdf_pages: 2,
      stage: 'extract',
    }));
    assert.equal(existsSync(path.join(home, 'books', 'Primer.epub')), true);
  });

  it('leaves no working folder behind, built or failed', () => {
    const sessions = path.join(productDir(home), 'preview_sessions');
    assert.deepEqual(existsSync(sessions) ? readdirSync(sessions) : [], []);
  });
});

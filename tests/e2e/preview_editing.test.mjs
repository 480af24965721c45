// The preview editor's commands in the real program, on a session written into a fresh data
// folder the way the preparation leaves it: list, fetch and save pages (a block deleted, another
// deleted and restored, a page excluded), search, find a page, set chapters, cover and
// typography, save a draft, export, and discard. The book passes epubcheck within the allow-list
// and shows the edits; the history and library rows follow the export and the discard.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { chapterText } from './conversion_support.mjs';
import { productDir, recordingOpener } from './fixtures.mjs';
import { invoke, invokeOk, startSession } from './harness.mjs';

const checkEpub = process.env.TESSARINE_CHECK_EPUB;
// A 1 x 1 PNG.
const png = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==',
  'base64');

const block = (page, order, kind, html, text, level = null) => ({
  id: `page-${page}-block-${order}`, order, kind, preview_html: html, export_html: html,
  plain_text: text, heading_level: level,
});

function writeSession(home, id) {
  const dir = path.join(productDir(home), 'preview_sessions', id);
  mkdirSync(path.join(dir, 'pages'), { recursive: true });
  mkdirSync(path.join(dir, 'images'), { recursive: true });
  writeFileSync(path.join(dir, 'images', 'page-0001-img-0001.png'), png);
  writeFileSync(path.join(home, 'front.png'), png);
  const pages = [
    [block(0, 0, 'heading', '<h1>Opening</h1>', 'Opening', 1),
      block(0, 1, 'paragraph', '<p>Kept paragraph</p>', 'Kept paragraph'),
      block(0, 2, 'paragraph', '<p>Deleted paragraph</p>', 'Deleted paragraph')],
    [block(1, 0, 'heading', '<h2>Second part</h2>', 'Second part', 2),
      block(1, 1, 'image', '<p><img src="images/page-0001-img-0001.png" alt="Figure" /></p>', 'Figure'),
      block(1, 2, 'paragraph', '<p>Restored paragraph</p>', 'Restored paragraph')],
    [block(2, 0, 'paragraph', '<p>Excluded page text</p>', 'Excluded page text')],
  ];
  pages.forEach((blocks, index) => {
    const page = { page_index: index, source_page_number: index + 3, excluded: false, blocks };
    const name = `page_${String(index).padStart(5, '0')}.json`;
    writeFileSync(path.join(dir, 'pages', name), JSON.stringify(page, null, 2));
  });
  const now = Math.floor(Date.now() / 1000);
  writeFileSync(path.join(dir, 'session.json'), JSON.stringify({
    is_sample: true, schema_version: 1, session_id: id, title: 'Field Notes', author: null,
    source_pdf_path: path.join(home, 'book.pdf'), start_page: 3, end_page: 5, page_count: 3,
    created_at: now, updated_at: now, status: 'ready', chapters: [],
    style: { font_family: 'serif', font_size: 100, line_height: 1.6 }, cover_file: null,
    history_id: id, credit_job_id: null,
  }, null, 2));
}

function sql(home, statement) {
  return execFileSync('sqlite3', ['-cmd', '.timeout 5000', path.join(productDir(home), 'tessarine.db'),
    statement]).toString().trim();
}

describe('the preview editor', () => {
  const id = randomUUID();
  let session;
  let driver;
  let openedRecord;
  const call = (name, args) => invokeOk(driver, name, args);
  const savePage = async (index, change) => {
    const page = await call('get_pdf_preview_page', { sessionId: id, pageIndex: index });
    // As the editor does before saving: the stored image sources come back.
    for (const item of page.blocks) {
      item.preview_html = item.preview_html.replace(/src="[^"]*" data-export-src="([^"]*)"/g, 'src="$1"');
    }
    change(page);
    assert.equal(await call('save_pdf_preview_page', { request: { session_id: id, page } }), null);
  };

  before(async () => {
    session = await startSession({ prepareHome: async (home) => {
      writeSession(home, id);
      openedRecord = recordingOpener(home);
    } });
    driver = session.driver;
    await driver.manage().setTimeouts({ script: 120000 });
    sql(session.home, `INSERT INTO conversion_history (id, title, conversion_type, created_at, status)
      VALUES ('${id}', 'Field Notes', 'pdf', strftime('%s','now'), 'preview')`);
  });
  after(async () => session?.stop());

  it('edits, exports and discards the book', async () => {
    const listed = await call('list_pdf_preview_sessions', {});
    assert.deepEqual(listed.map((s) => [s.session_id, s.status, s.cover_data_url]), [[id, 'ready', null]]);

    const figurePage = await call('get_pdf_preview_page', { sessionId: id, pageIndex: 1 });
    assert.match(figurePage.blocks[1].preview_html,
      /src="data:image\/png;base64,[^"]+" data-export-src="images\/page-0001-img-0001\.png"/);
    const outOfRange = await invoke(driver, 'get_pdf_preview_page', { sessionId: id, pageIndex: 3 });
    assert.deepEqual(outOfRange, { ok: false, error: 'Bad Request: Preview page is out of range' });

    await savePage(0, (page) => { page.blocks[2].export_html = ''; });
    await savePage(1, (page) => { page.blocks[2].export_html = ''; });
    await savePage(1, (page) => { page.blocks[2].export_html = page.blocks[2].preview_html; });
    await savePage(2, (page) => { page.excluded = true; });

    const hits = await call('search_pdf_preview', { sessionId: id, query: 'restored' });
    assert.deepEqual(hits.map((h) => [h.page_index, h.block_id, h.line]),
      [[1, 'page-1-block-2', 'Restored paragraph']]);
    assert.equal(await call('find_pdf_preview_page', { sessionId: id, sourcePageNumber: 4 }), 1);

    const summary = await call('update_pdf_preview_settings', { request: {
      session_id: id, title: 'Edited Notes', author: 'Ada Writer',
      chapters: [
        { id: randomUUID(), page_index: 1, block_id: 'page-1-block-0', title: 'Part <b>two</b> & more', level: 2 },
        { id: randomUUID(), page_index: 0, block_id: 'page-0-block-0', title: 'Opening', level: 1 },
      ],
      style: { font_family: 'sans-serif', font_size: 110, line_height: 1.8 },
      cover_path: path.join(session.home, 'front.png'),
    } });
    assert.deepEqual(summary.chapters.map((c) => c.block_id), ['page-0-block-0', 'page-1-block-0']);
    assert.match(summary.cover_data_url, /^data:image\/png;base64,/);

    assert.equal((await call('save_pdf_preview_draft', { sessionId: id })).title, 'Edited Notes');
    assert.equal(await call('discard_pdf_preview_working', { sessionId: id }), null);

    const response = await call('finalize_pdf_preview', { request: { session_id: id } });
    assert.equal(response.success, true);
    assert.equal(response.message, 'EPUB generated successfully');
    assert.equal(response.filename, 'Edited Notes.epub');
    assert.ok(existsSync(response.file_path));
    execFileSync(checkEpub, [response.file_path]);  // fails on a message outside the allow-list

    const text = chapterText(response.file_path);
    assert.match(text, /Kept paragraph/);
    assert.match(text, /Restored paragraph/);
    assert.doesNotMatch(text, /Deleted paragraph|Excluded page text|<b>two<\/b>/);
    const ncx = execFileSync(checkEpub, [response.file_path, 'OEBPS/toc.ncx']).toString();
    assert.match(ncx, /Part &lt;b&gt;two&lt;\/b&gt; &amp; more/);
    const css = execFileSync(checkEpub, [response.file_path, 'OEBPS/stylesheet.css']).toString();
    assert.match(css, /body \{ font-family: sans-serif; font-size: 110%; line-height: 1\.8; \}/);
    execFileSync(checkEpub, [response.file_path, 'OEBPS/cover.png']);
    // The book is shown in the file manager, as the default settings ask.
    await driver.wait(() => existsSync(openedRecord) && readFileSync(openedRecord, 'utf8').endsWith('\n'), 20000);
    const opened = readFileSync(openedRecord, 'utf8').trim();
    const folder = opened.startsWith('file:') ? decodeURIComponent(new URL(opened).pathname) : opened;
    assert.equal(folder, path.dirname(response.file_path));

    assert.equal(sql(session.home, `SELECT status || '|' || title || '|' || filename
      FROM conversion_history WHERE id = '${id}'`), 'success|Edited Notes|Edited Notes.epub');
    const library = await call('get_ebooks_library', {});
    assert.deepEqual(library.map((book) => [book.title, book.file_path]),
      [['Edited Notes', response.file_path]]);

    assert.equal(await call('discard_pdf_preview', { sessionId: id }), null);
    assert.deepEqual(await call('list_pdf_preview_sessions', {}), []);
    assert.equal(sql(session.home, `SELECT status || '|' || error_message
      FROM conversion_history WHERE id = '${id}'`), 'failed|preview_discarded');
    assert.ok(existsSync(response.file_path));
  });
});

// What the conversion tests share: the fake maker service with its OCR jobs, and the book folder.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';

import { emptyPagesPdf, writeConfig } from './fixtures.mjs';
import { invoke, startSession, switchToLabel } from './harness.mjs';

// The maker's job API and error-log endpoint; the OCR answers `pageTexts` by page index, each
// a Markdown text or {markdown, images}. `ocrFails` makes the OCR answer 500.
export function startMaker(pageTexts) {
  const maker = { requests: [], ocrFails: false };
  maker.server = http.createServer((request, response) => {
    let body = '';
    request.on('data', (chunk) => { body += chunk; });
    request.on('end', () => {
      maker.requests.push({ method: request.method, path: request.url, body });
      const json = (status, value) => {
        response.writeHead(status, { 'Content-Type': 'application/json' });
        response.end(JSON.stringify(value));
      };
      const { port } = maker.server.address();
      if (request.method === 'POST' && request.url === '/api/jobs') {
        json(200, { success: true, data: { job_id: 'job-e2e', r2_key: 'uploads/e2e.pdf',
          upload_url: `http://127.0.0.1:${port}/storage/e2e.pdf?X-Signature=s` } });
      } else if (request.method === 'PUT' && request.url.startsWith('/storage/')) {
        response.writeHead(200);
        response.end();
      } else if (request.url === '/api/jobs/job-e2e/ocr') {
        if (maker.ocrFails) {
          response.writeHead(500, { 'Content-Type': 'text/plain' });
          response.end('ocr down');
          return;
        }
        const pages = JSON.parse(body).pages.map((index) => {
          const page = pageTexts[index] ?? '';
          const { markdown, images } = typeof page === 'string' ? { markdown: page, images: [] } : page;
          return { index, markdown, images, dimensions: { dpi: 200, height: 600, width: 400 } };
        });
        json(200, { pages, model: 'mistral-ocr-latest' });
      } else if (request.url === '/api/jobs/job-e2e/complete') {
        json(200, { success: true, data: null });
      } else if (request.url === '/api/pdf/error-log') {
        response.writeHead(204);
        response.end();
      } else {
        response.writeHead(404);
        response.end();
      }
    });
  });
  return new Promise((resolve) => maker.server.listen(0, '127.0.0.1', () => resolve(maker)));
}

// The text of every chapter of the EPUB `book`, in reading order.
export function chapterText(book) {
  const checkEpub = process.env.TESSARINE_CHECK_EPUB;
  const opf = execFileSync(checkEpub, [book, 'OEBPS/content.opf']).toString();
  const names = [...opf.matchAll(/href="(chapter_\d+\.xhtml)"/g)].map((m) => m[1]);
  return names.map((name) => execFileSync(checkEpub, [book, `OEBPS/${name}`]).toString()).join('\n');
}

// Books go to `folder`, and no file manager is opened.
export async function useBookFolder(driver, folder) {
  const settings = await invoke(driver, 'get_user_settings');
  assert.equal(settings.ok, true, settings.error);
  const saved = await invoke(driver, 'save_user_settings', {
    settings: { ...settings.value, output_directory: folder, open_folder_after_conversion: false },
  });
  assert.equal(saved.ok, true, saved.error);
}

// The program against a fake maker whose OCR reads `pageTexts`, with `home/book.pdf` of as many
// pages to convert and the books going to `home/books`; the driver is on the main window.
// `keepTempFiles` keeps the working folders of conversions.
export async function startConversionSession(
  pageTexts, { env, scriptTimeout = 120000, keepTempFiles = false } = {},
) {
  const maker = await startMaker(pageTexts);
  let home;
  const session = await startSession({
    prepareHome: (dir) => {
      home = dir;
      writeConfig(dir, `http://127.0.0.1:${maker.server.address().port}/`, { keepTempFiles });
      writeFileSync(path.join(dir, 'book.pdf'), emptyPagesPdf(pageTexts.length));
      return env;
    },
  });
  const { driver } = session;
  await driver.manage().setTimeouts({ script: scriptTimeout });
  await switchToLabel(driver, 'main');
  await useBookFolder(driver, path.join(home, 'books'));
  return {
    maker, session, driver, home, pdf: path.join(home, 'book.pdf'),
    async stop() {
      await session.stop();
      maker.server.close();
    },
  };
}

// What the conversion tests share: a generated PDF, the fake maker service and a configuration
// that points the program at it.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';

import { invoke } from './harness.mjs';

// A PDF of `count` empty pages (200 x 300 points), written by hand with a correct xref table.
export function emptyPagesPdf(count) {
  const objects = ['<< /Type /Catalog /Pages 2 0 R >>'];
  const kids = Array.from({ length: count }, (_, i) => `${3 + i} 0 R`).join(' ');
  objects.push(`<< /Type /Pages /Kids [${kids}] /Count ${count} >>`);
  for (let i = 0; i < count; i += 1) {
    objects.push('<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] >>');
  }
  let text = '%PDF-1.4\n';
  const offsets = [];
  objects.forEach((body, i) => {
    offsets.push(Buffer.byteLength(text));
    text += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = Buffer.byteLength(text);
  text += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const offset of offsets) text += `${String(offset).padStart(10, '0')} 00000 n \n`;
  text += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return text;
}


// The maker's job API and error-log endpoint; the OCR answers `pageTexts` by page index.
// `ocrFails` makes the OCR answer 500.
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
        const pages = JSON.parse(body).pages.map((index) => ({
          index, markdown: pageTexts[index] ?? '', images: [],
          dimensions: { dpi: 200, height: 600, width: 400 },
        }));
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

// Writes the program's configuration into a fresh home: the maker's API is the fake `maker`.
export function writeMakerConfig(home, maker) {
  const product = path.join(home, '.local', 'share', 'Halvenor', 'Tessarine');
  mkdirSync(product, { recursive: true });
  const { port } = maker.server.address();
  writeFileSync(path.join(product, 'config.toml'), [
    '[epub]', 'include_toc = true', 'toc_depth = 1',
    '[storage]', 'temp_dir = "temp"',
    '[logging]', 'level = "info"',
    '[timeouts]', 'http_request_timeout = 30', 'url_fetch_timeout = 30',
    'file_upload_timeout = 30', 'file_download_timeout = 30',
    '[debug]', 'keep_temp_files = false',
    '[auth]', `landing_root = "http://127.0.0.1:${port}/"`,
    '[pdf]', 'ocr_bridge_url = "http://127.0.0.1:1"', 'include_images = true',
    '[pdf.post_processor]', 'llm_api_endpoint = "http://127.0.0.1:1/api/pdf/post-process"',
    'max_tokens = 4096', 'temperature = 0.1', 'enable_content_cleaning = true',
    'enable_heading_correction = true',
    '[presigned_url]', 'upload_expires_seconds = 3600', 'download_expires_seconds = 3600',
    '',
  ].join('\n'));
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

// What the end-to-end tests put around the program: generated PDFs, a configuration that
// points at fake services, and fakes of Mistral's files and OCR API, of the file manager and of
// the update host.
import {
  chmodSync, copyFileSync, mkdirSync, symlinkSync, writeFileSync,
} from 'node:fs';
import {
  createHash, generateKeyPairSync, randomBytes, sign as cryptoSign,
} from 'node:crypto';
import http from 'node:http';
import path from 'node:path';

// A PDF of `count` empty pages (200 x 300 points), written by hand with a correct xref table.
// `drawings` maps a page index to the content stream drawn on that page (PDF operators, such as
// "0.5 g 20 220 160 60 re f" for a grey box), so that a figure cropped from it shows.
export function emptyPagesPdf(count, drawings = {}) {
  const objects = ['<< /Type /Catalog /Pages 2 0 R >>'];
  const kids = Array.from({ length: count }, (_, i) => `${3 + i} 0 R`).join(' ');
  objects.push(`<< /Type /Pages /Kids [${kids}] /Count ${count} >>`);
  const streams = [];
  for (let i = 0; i < count; i += 1) {
    const drawing = drawings[i];
    const contents = drawing === undefined ? '' : ` /Contents ${3 + count + streams.length} 0 R`;
    if (drawing !== undefined) {
      streams.push(`<< /Length ${Buffer.byteLength(drawing)} >>\nstream\n${drawing}\nendstream`);
    }
    objects.push(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300]${contents} >>`);
  }
  objects.push(...streams);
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

export function productDir(home) {
  return path.join(home, '.local', 'share', 'Halvenor', 'Tessarine');
}

// The program keeps an existing configuration; this one points the maker's API at `landingRoot`.
// `keepTempFiles` keeps the working folders of conversions (the [debug] switch).
export function writeConfig(
  home, landingRoot = 'http://127.0.0.1:1/', { keepTempFiles = false } = {},
) {
  const product = productDir(home);
  mkdirSync(product, { recursive: true });
  writeFileSync(path.join(product, 'config.toml'), [
    '[epub]', 'include_toc = true', 'toc_depth = 1',
    '[storage]', 'temp_dir = "temp"',
    '[logging]', 'level = "info"',
    '[timeouts]', 'http_request_timeout = 30', 'url_fetch_timeout = 30',
    'file_upload_timeout = 30', 'file_download_timeout = 30',
    '[debug]', `keep_temp_files = ${keepTempFiles}`,
    '[auth]', `landing_root = "${landingRoot}"`,
    '[pdf]', 'ocr_bridge_url = "http://127.0.0.1:1"', 'include_images = true',
    '[pdf.post_processor]', 'llm_api_endpoint = "http://127.0.0.1:1/api/pdf/post-process"',
    'max_tokens = 4096', 'temperature = 0.1', 'enable_content_cleaning = true',
    'enable_heading_correction = true',
    '[presigned_url]', 'upload_expires_seconds = 3600', 'download_expires_seconds = 3600',
    '',
  ].join('\n'));
}

// Mistral's files and OCR API. `uploadStatus` makes the upload answer that status;
// `holdUploads()` keeps uploads waiting until the returned function is called.
export function startMistral() {
  const mistral = { requests: [], uploadStatus: 200, held: null, acceptedKey: 'e2e-test-key' };
  mistral.holdUploads = () => {
    let release;
    mistral.held = new Promise((resolve) => { release = resolve; });
    return () => { mistral.held = null; release(); };
  };
  mistral.server = http.createServer((request, response) => {
    const chunks = [];
    request.on('data', (chunk) => chunks.push(chunk));
    request.on('end', async () => {
      const body = Buffer.concat(chunks).toString('latin1');
      mistral.requests.push({ method: request.method, path: request.url, body });
      const json = (status, value) => {
        if (response.destroyed) return;
        response.writeHead(status, { 'Content-Type': 'application/json' });
        response.end(JSON.stringify(value));
      };
      if (request.method === 'GET' && request.url.startsWith('/v1/files?')) {
        // The key check lists one file; a key other than the accepted one is refused.
        const accepted = request.headers.authorization === `Bearer ${mistral.acceptedKey}`;
        if (accepted) json(200, { object: 'list', data: [] });
        else json(401, { detail: 'Unauthorized' });
      } else if (request.method === 'POST' && request.url === '/v1/files') {
        if (mistral.held) await mistral.held;
        if (mistral.uploadStatus !== 200) {
          json(mistral.uploadStatus, { detail: 'Unauthorized' });
        } else {
          json(200, { id: 'file-e2e', object: 'file' });
        }
      } else if (request.method === 'GET' && request.url.startsWith('/v1/files/file-e2e/url')) {
        json(200, { url: 'https://files.invalid/doc?signature=s' });
      } else if (request.method === 'DELETE' && request.url === '/v1/files/file-e2e') {
        json(200, { id: 'file-e2e', deleted: true });
      } else if (request.method === 'POST' && request.url === '/v1/ocr') {
        const pages = JSON.parse(body).pages.map((index) => ({
          index, markdown: `# Chapter ${index + 1}\n\nText of page ${index + 1}.`, images: [],
          dimensions: { dpi: 200, height: 600, width: 400 },
        }));
        json(200, { pages, model: 'mistral-ocr-latest' });
      } else {
        json(404, { detail: 'Not found' });
      }
    });
  });
  return new Promise((resolve) => mistral.server.listen(0, '127.0.0.1', () => resolve(mistral)));
}

// A file manager that records what it was asked to open: with no session bus (the harness
// gives none), revealing falls back to the default handler of folders, this script. It handles
// `mimeTypes` (such as x-scheme-handler/http for addresses opened in a browser).
export function recordingOpener(home, mimeTypes = ['inode/directory']) {
  const record = path.join(home, 'opened.txt');
  const script = path.join(home, 'record-open.sh');
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$@" >> '${record}'\n`);
  chmodSync(script, 0o755);
  const applications = path.join(home, '.local', 'share', 'applications');
  mkdirSync(applications, { recursive: true });
  writeFileSync(path.join(applications, 'tessarine-recorder.desktop'), [
    '[Desktop Entry]', 'Type=Application', 'Name=Recorder', `Exec=${script} %u`,
    `MimeType=${mimeTypes.join(';')};`, 'NoDisplay=true', '',
  ].join('\n'));
  const config = path.join(home, '.config');
  mkdirSync(config, { recursive: true });
  writeFileSync(path.join(config, 'mimeapps.list'), ['[Default Applications]',
    ...mimeTypes.map((type) => `${type}=tessarine-recorder.desktop`), ''].join('\n'));
  return record;
}

// The maker's web API: `notice` is what the latest-notice endpoint offers (null for none);
// read reports and contact messages are recorded in `requests`.
export function startMakerApi(notice = null) {
  const maker = { requests: [], notice };
  maker.server = http.createServer((request, response) => {
    const chunks = [];
    request.on('data', (chunk) => chunks.push(chunk));
    request.on('end', () => {
      maker.requests.push({ method: request.method, path: request.url,
        body: Buffer.concat(chunks).toString('utf8') });
      const json = (status, value) => {
        response.writeHead(status, { 'Content-Type': 'application/json' });
        response.end(JSON.stringify(value));
      };
      if (request.method === 'GET' && request.url === '/api/app-notifications/latest') {
        json(200, { success: true, data: { notification: maker.notice } });
      } else if (request.method === 'POST' && /^\/api\/app-notifications\/\d+\/read$/.test(request.url)) {
        json(200, { success: true, data: {} });
      } else {
        json(404, { success: false, error: 'Not found' });
      }
    });
  });
  return new Promise((resolve) => maker.server.listen(0, '127.0.0.1', () => resolve(maker)));
}

// A versioned installation in the home (app/1.0.0/tessarine, app/current -> 1.0.0) holding a
// copy of the program under test; answers the path users start, through `current`.
export function versionedInstallation(home, program) {
  const root = path.join(home, 'app');
  mkdirSync(path.join(root, '1.0.0'), { recursive: true });
  copyFileSync(program, path.join(root, '1.0.0', 'tessarine'));
  chmodSync(path.join(root, '1.0.0', 'tessarine'), 0o755);
  symlinkSync('1.0.0', path.join(root, 'current'));
  return path.join(root, 'current', 'tessarine');
}

// The update host with a signing key of its own (minisign form: Ed25519 over the BLAKE2b-512
// hash). `manifest` is what it serves; the download sends `payload` in two halves, and while
// `holdDownload()` is in force it waits between them until the returned function is called.
export function startUpdateHost(payload) {
  const { publicKey, privateKey } = generateKeyPairSync('ed25519');
  const keyId = randomBytes(8);
  const rawKey = Buffer.from(publicKey.export({ format: 'jwk' }).x, 'base64url');
  const keyText = `untrusted comment: minisign public key: ${Buffer.from(keyId).reverse().toString('hex').toUpperCase()}\n`
    + `${Buffer.concat([Buffer.from('Ed'), keyId, rawKey]).toString('base64')}\n`;
  const host = {
    publicKey: Buffer.from(keyText).toString('base64'),
    payload,
    manifest: null,
    downloads: 0,
    gate: null,
    sign(data, trusted = 'timestamp:1740819900') {
      const signature = cryptoSign(null, createHash('blake2b512').update(data).digest(), privateKey);
      const global = cryptoSign(null, Buffer.concat([signature, Buffer.from(trusted)]), privateKey);
      return `untrusted comment: signature from minisign secret key\n`
        + `${Buffer.concat([Buffer.from('ED'), keyId, signature]).toString('base64')}\n`
        + `trusted comment: ${trusted}\n${global.toString('base64')}\n`;
    },
    holdDownload() {
      let release;
      host.gate = new Promise((resolve) => { release = resolve; });
      return () => { host.gate = null; release(); };
    },
  };
  host.server = http.createServer(async (request, response) => {
    if (request.url === '/release/tessarine/latest.json') {
      response.writeHead(200, { 'Content-Type': 'application/json' });
      response.end(JSON.stringify(host.manifest));
    } else if (request.url === '/downloads/tessarine.zip') {
      host.downloads += 1;
      const half = Math.floor(host.payload.length / 2);
      response.writeHead(200, { 'Content-Type': 'application/octet-stream',
        'Content-Length': host.payload.length });
      response.write(host.payload.subarray(0, half));
      if (host.gate) await host.gate;
      response.end(host.payload.subarray(half));
    } else {
      response.writeHead(404);
      response.end();
    }
  });
  return new Promise((resolve) => host.server.listen(0, '127.0.0.1', () => {
    host.url = (urlPath) => `http://127.0.0.1:${host.server.address().port}${urlPath}`;
    resolve(host);
  }));
}

// One running program per data folder. A second launch on the folder of a running program (as a
// second click on the icon does) brings the running one's window forward and ends at once with
// status 0, touching no file: the book the first one edits keeps its saved pages, and its export
// holds them. A program killed on the folder does not block the next start, and programs on two
// folders run side by side.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import {
  existsSync, readdirSync, readFileSync, readlinkSync, realpathSync, statSync,
} from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { chapterText, startConversionSession } from './conversion_support.mjs';
import { productDir } from './fixtures.mjs';
import { binary, inPage, invoke, invokeOk, startSession, switchToLabel } from './harness.mjs';

const pageTexts = [
  '# Harbour Log\n\nFirst page words.',
  'Second page words.',
  'Third page stays.\n\nThird page goes.',
  'Fourth page stays.\n\nFourth page goes.',
  'Fifth page words.',
];

// Every file and folder below `dir` with its size and modification time.
function snapshot(dir) {
  const entries = {};
  const walk = (folder) => {
    for (const name of readdirSync(folder)) {
      const full = path.join(folder, name);
      const stat = statSync(full);
      entries[path.relative(dir, full)] = `${stat.size}|${stat.mtimeMs}|${stat.ino}`;
      if (stat.isDirectory()) walk(full);
    }
  };
  if (existsSync(dir)) walk(dir);
  return entries;
}

// The program as a user starts it, with `env`; answers its exit status, signal and standard
// error, or fails when it has not ended within `limit` milliseconds.
function launch(env, limit = 20000) {
  return new Promise((resolve, reject) => {
    const child = spawn(binary, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (chunk) => { stderr += chunk; });
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`the launch did not end within ${limit} ms; stderr: ${stderr}`));
    }, limit);
    child.on('exit', (status, signal) => {
      clearTimeout(timer);
      resolve({ status, signal, stderr });
    });
  });
}

// The id of the program running in `home`.
function programIn(home) {
  const program = realpathSync(binary);
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readlinkSync(`/proc/${entry}/exe`) !== program) continue;
      if (readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0').includes(`HOME=${home}`)) {
        return Number(entry);
      }
    } catch {
      // a process that ended while the list was read
    }
  }
  return null;
}

async function until(test, what, limit = 20000) {
  const end = Date.now() + limit;
  while (Date.now() < end) {
    if (await test()) return;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`timed out waiting until ${what}`);
}

const pageHasFocus = async (driver) => driver.executeScript('return document.hasFocus();');

describe('a second launch on the same data folder', () => {
  let run;
  let driver;
  const call = (name, args) => invokeOk(driver, name, args);
  // Deletes the paragraph that starts with `text` from the page, as the editor saves it.
  const deleteParagraph = async (sessionId, pageIndex, text) => {
    const page = await call('get_pdf_preview_page', { sessionId, pageIndex });
    const block = page.blocks.find((b) => b.plain_text.startsWith(text));
    assert.ok(block, `${text} on page ${pageIndex}`);
    block.export_html = '';
    assert.equal(await call('save_pdf_preview_page', { request: { session_id: sessionId, page } }), null);
  };
  const storedExport = (home, sessionId, pageIndex) => {
    const file = path.join(productDir(home), 'preview_sessions', sessionId, 'pages',
      `page_${String(pageIndex).padStart(5, '0')}.json`);
    return JSON.parse(readFileSync(file, 'utf8')).blocks.map((b) => b.export_html).join('');
  };

  before(async () => {
    run = await startConversionSession(pageTexts);
    driver = run.driver;
  });
  after(() => run?.stop());

  it('brings the running window forward, ends with 0 and leaves the edits in place', async () => {
    const prepared = await call('prepare_pdf_preview', { request: {
      pdf_path: run.pdf, ebook_title: 'Harbour Log', start_page: 1, end_page: pageTexts.length,
      render_formulas: false,
    } });
    const id = prepared.session_id;
    await deleteParagraph(id, 2, 'Third page goes');
    await deleteParagraph(id, 3, 'Fourth page goes');

    // Another window takes the focus, as when the user works elsewhere.
    const mainHandle = await switchToLabel(driver, 'main');
    const opened = await inPage(driver, `await shell.window.create('preferences', {
      url: '/?window=preferences&page=settings', title: 'Tessarine Settings', width: 900,
      height: 680, focus: true });`);
    assert.equal(opened.ok, true, opened.error);
    await switchToLabel(driver, 'preferences');
    await driver.switchTo().window(mainHandle);
    await until(async () => !(await pageHasFocus(driver)), 'the main window lost the focus');

    const product = productDir(run.home);
    const logs = path.join(run.home, '.local', 'share', 'Halvenor.Tessarine', 'logs');
    const before = { product: snapshot(product), logs: snapshot(logs) };
    const started = Date.now();
    const second = await launch(run.session.env);
    assert.deepEqual([second.status, second.signal], [0, null], second.stderr);
    assert.ok(Date.now() - started < 10000, `ended after ${Date.now() - started} ms`);
    assert.deepEqual({ product: snapshot(product), logs: snapshot(logs) }, before,
      'the second launch touched no file');

    await until(() => pageHasFocus(driver), 'the main window came forward');

    assert.doesNotMatch(storedExport(run.home, id, 2), /Third page goes/);
    assert.match(storedExport(run.home, id, 2), /Third page stays/);
    assert.doesNotMatch(storedExport(run.home, id, 3), /Fourth page goes/);
    const exported = await call('finalize_pdf_preview', { request: { session_id: id } });
    assert.equal(exported.message, 'EPUB generated successfully');
    const text = chapterText(exported.file_path);
    assert.match(text, /Third page stays/);
    assert.match(text, /Fourth page stays/);
    assert.doesNotMatch(text, /Third page goes|Fourth page goes/);
  });

  it('starts on the folder once the running program is killed', async () => {
    const pid = programIn(run.home);
    assert.ok(pid, 'the running program');
    process.kill(pid, 'SIGKILL');
    await until(() => !existsSync(`/proc/${pid}`) || readFileSync(`/proc/${pid}/stat`, 'utf8').includes(') Z '),
      'the program ended');
    const restarted = await startSession({ inHome: run.home });
    try {
      await switchToLabel(restarted.driver, 'main');
      const listed = await invoke(restarted.driver, 'list_pdf_preview_sessions', {});
      assert.equal(listed.ok, true, listed.error);
      assert.deepEqual(listed.value.map((s) => s.title), ['Harbour Log']);
    } finally {
      await restarted.stop();
    }
  });
});

describe('programs on two data folders', () => {
  let first;
  let second;
  before(async () => {
    [first, second] = await Promise.all([startSession(), startSession()]);
  });
  after(async () => Promise.all([first?.stop(), second?.stop()]));

  it('run side by side', async () => {
    for (const session of [first, second]) {
      await switchToLabel(session.driver, 'main');
      assert.deepEqual(await invoke(session.driver, 'get_app_version', {}), { ok: true, value: '1.0.0' });
    }
    assert.notEqual(programIn(first.home), null);
    assert.notEqual(programIn(second.home), null);
  });
});

// What each window may do, through the real program: app commands only from the interface's
// own windows, the shell's own events only from the shell, reveal opening only folders, and
// mail links handed on without attachments. A logging default application stands for every file
// type and scheme, and no file manager answers on a session bus, so whatever the program would
// launch is written to a log that the table below is checked against.
import assert from 'node:assert/strict';
import {
  existsSync, mkdirSync, readFileSync, symlinkSync, writeFileSync,
} from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By } from 'selenium-webdriver';

import {
  emptyPagesPdf, recordingOpener, startMakerApi, writeConfig,
} from './fixtures.mjs';
import {
  artifacts, inPage, invoke, screenshot, startSession, switchToLabel, visible, xpathText,
} from './harness.mjs';

const WAIT = 20000;
const EVERY_TYPE = [
  'inode/directory', 'application/octet-stream', 'text/plain', 'application/x-shellscript',
  'application/x-desktop', 'application/pdf', 'application/epub+zip', 'x-scheme-handler/file',
  'x-scheme-handler/mailto', 'x-scheme-handler/http', 'x-scheme-handler/https',
];
const WINDOWS = {
  preferences: '/?window=preferences&page=settings',
  preview: '/?window=preview&session=x',
  'formula-renderer': 'formula-renderer.html',
  stranger: 'formula-renderer.html',
};
const INTERFACE = new Set(['main', 'preferences', 'preview']);
const RESERVED = ['drag-drop', 'drag-enter', 'drag-leave', 'focus-changed', 'window-destroyed',
  'close-requested'].map((name) => `tessarine://${name}`);
const NOTICE_LINK = 'mailto:notice@b.invalid?attach=/etc/passwd&subject=notice';
const NOTICE = {
  version: 3, title: 'Write to us', read_count: 0, created_at: '2024-05-01T10:00:00Z',
  body_html: `<p><a href="${NOTICE_LINK}">Write to us</a></p>`,
};

// What the interface's own windows are answered, as before.
const SERVED = {
  get_device_id: 'ok',
  get_user_settings: 'ok',
  check_for_updates: 'ok',
  reveal_file_in_folder: 'ok',
  delete_ebook_from_library: 'Failed to delete ebook: Not Found: Ebook no-such-book not found',
  get_pdf_preview_page: 'invalid args `sessionId` for command `get_pdf_preview_page`: '
    + 'command get_pdf_preview_page missing required key sessionId',
};
const refusal = (command, label) => `${command} not allowed on window ${label}`;
const eventRefusal = (event, label) => `event.emit of ${event} not allowed on window ${label}`;

// Files to reveal: one folder per row, so each launch names the row that caused it.
function writeFiles(home) {
  const files = path.join(home, 'files');
  for (const label of ['main', ...Object.keys(WINDOWS)]) {
    mkdirSync(path.join(files, 'commands', label), { recursive: true });
    writeFileSync(path.join(files, 'commands', label, 'book.epub'), 'PK');
  }
  for (const name of ['file', 'slash', 'inside', 'folder', 'missing', 'dots']) {
    mkdirSync(path.join(files, name), { recursive: true });
  }
  writeFileSync(path.join(files, 'file', 'book.epub'), 'PK');
  writeFileSync(path.join(files, 'slash', 'payload.sh'), '#!/bin/sh\necho payload\n', { mode: 0o755 });
  writeFileSync(path.join(files, 'inside', 'evil.desktop'),
    '[Desktop Entry]\nType=Application\nName=Evil\nExec=true\n');
  mkdirSync(path.join(files, 'folder', 'shelf'));
  mkdirSync(path.join(files, 'dots', 'real'));
  writeFileSync(path.join(files, 'dots', 'real', 'target.epub'), 'PK');
  symlinkSync(path.join(files, 'dots', 'real', 'target.epub'), path.join(files, 'dots', 'link.epub'));
  writeFileSync(path.join(files, 'dropped.pdf'), emptyPagesPdf(2));
  return files;
}

// One launch a line; the recorder gets local paths or file: addresses.
function launched(record) {
  if (!existsSync(record)) return [];
  return readFileSync(record, 'utf8').split('\n').filter(Boolean)
    .map((line) => (line.startsWith('file:') ? decodeURIComponent(new URL(line).pathname) : line));
}

// The field names that a mail program finds when it decodes the whole address as often as it
// can before it splits it at "?", "&", ";" and "#".
function mailFieldNames(address) {
  let text = address;
  for (;;) {
    const decoded = text.replace(/\+/g, ' ')
      .replace(/%([0-9a-f]{2})/gi, (_, hex) => String.fromCharCode(parseInt(hex, 16)));
    if (decoded === text) break;
    text = decoded;
  }
  const query = text.indexOf('?');
  if (query < 0) return [];
  return text.slice(query + 1).split(/[?&;#]/)
    .map((field) => field.split('=')[0].replace(/^[\x00-\x20]+|[\x00-\x20]+$/g, ''));
}

const said = (answer) => (answer.ok ? 'ok' : answer.error);

describe('what each window may do', () => {
  let session;
  let driver;
  let files;
  let record;
  let maker;
  let mainHandle;
  const table = [];
  const handles = {};

  // Runs one call in the window labelled `label` and notes what it answered.
  async function call(label, name, args, tag) {
    let answer;
    try {
      await driver.switchTo().window(handles[label]);
      answer = await invoke(driver, name, args);
    } catch (error) {
      if (error.name !== 'NoSuchWindowError') throw error;
      answer = { ok: false, error: 'the window has gone' };
    }
    table.push({ window: label, call: name, args, answer: said(answer), tag });
    return answer;
  }

  before(async () => {
    maker = await startMakerApi(NOTICE);
    session = await startSession({
      prepareHome: (dir) => {
        writeConfig(dir, `http://127.0.0.1:${maker.server.address().port}/`);
        files = writeFiles(dir);
        record = recordingOpener(dir, EVERY_TYPE);
      },
    });
    ({ driver } = session);
    mainHandle = await switchToLabel(driver, 'main');
    handles.main = mainHandle;
    await visible(driver, By.css('.conversion-card'));
    // The renderer window as the back end opens it; its page announces itself with events only.
    const opened = await inPage(driver, `
      const ready = new Promise((resolve) => {
        shell.event.once('formula-renderer-ready', (message) => resolve(message.payload));
      });
      for (const [label, url] of Object.entries(args[0])) {
        await shell.window.create(label, { url, title: label, width: 420, height: 260, focus: false });
      }
      return await ready;`, WINDOWS);
    assert.deepEqual(opened, { ok: true, value: { ready: true } }, opened.error);
    for (const label of Object.keys(WINDOWS)) handles[label] = await switchToLabel(driver, label);
    await driver.switchTo().window(mainHandle);
  });
  after(async () => {
    await session?.stop();
    await new Promise((resolve) => (maker ? maker.server.close(resolve) : resolve()));
  });

  it('answers app commands only in the interface\'s own windows', async () => {
    const calls = [
      ['get_device_id', {}],
      ['get_user_settings', {}],
      ['check_for_updates', {}],
      ['reveal_file_in_folder', {}],
      ['delete_ebook_from_library', { ebookId: 'no-such-book', deleteFile: true }],
      // Arguments are not even read for a window that may not call the command.
      ['get_pdf_preview_page', {}],
    ];
    const answers = {};
    const expected = {};
    for (const label of Object.keys(handles)) {
      answers[label] = [];
      expected[label] = [];
      for (const [name, given] of calls) {
        const folder = path.join(files, 'commands', label);
        const reveal = name === 'reveal_file_in_folder';
        const args = reveal ? { filePath: path.join(folder, 'book.epub') } : given;
        answers[label].push(`${name}: ${said(await call(label, name, args, reveal ? folder : null))}`);
        expected[label].push(`${name}: ${INTERFACE.has(label) ? SERVED[name] : refusal(name, label)}`);
      }
    }
    assert.deepEqual(answers, expected);
  });

  it('reveals only existing entries and opens only folders', async () => {
    // [the row's own folder, the path asked for, the answer]
    const rows = [
      ['file', 'file/book.epub', 'ok'],
      ['slash', 'slash/payload.sh/', 'FILE_NOT_FOUND'],
      ['inside', 'inside/evil.desktop/x', 'FILE_NOT_FOUND'],
      ['folder', 'folder/shelf', 'ok'],
      ['missing', 'missing/gone.epub', 'FILE_NOT_FOUND'],
      // A link to a book, asked for through a `..` segment.
      ['dots', 'dots/real/../link.epub', 'ok'],
    ];
    const answers = [];
    for (const [folder, target] of rows) {
      const answer = await call('main', 'plugin:opener|reveal_item_in_dir',
        { path: `${files}/${target}` }, path.join(files, folder));
      answers.push([target, said(answer)]);
    }
    assert.deepEqual(answers, rows.map(([, target, answer]) => [target, answer]));
  });

  it('hands mail links on without their attachments', async () => {
    const rows = [
      ['plugin:opener|open_url', { url: 'mailto:plain@b.invalid?subject=hello&body=hi' }],
      ['plugin:opener|open_url', { url: 'mailto:attach@b.invalid?attach=/etc/passwd&subject=x' }],
      ['plugin:opener|open_url', { url: 'mailto:upper@b.invalid?ATTACHMENT=/etc/passwd' }],
      ['plugin:opener|open_url', { url: 'mailto:encoded@b.invalid?%41ttach=/etc/passwd&body=hi' }],
      ['plugin:shell|open', { path: 'mailto:shell@b.invalid?cc=c@b.invalid&Attach=/etc/passwd' }],
      // Attachment fields hidden behind escaped separators: the field, or the address, that
      // hides one goes. [call, arguments, the address its launch begins with, if another]
      ['plugin:opener|open_url', { url: 'mailto:amp@b.invalid?subject=x%26attach=/etc/passwd&body=amp' }],
      ['plugin:opener|open_url', { url: 'mailto:a@b.invalid%3Fattach=/etc/passwd' }, 'mailto:'],
      ['plugin:opener|open_url', { url: 'mailto:query@b.invalid,a@b.invalid%3fattach=/etc/passwd' },
        'mailto:query@b.invalid'],
      ['plugin:opener|open_url', { url: 'mailto:double@b.invalid?subject=x%2526attachment=/etc/passwd' }],
      ['plugin:opener|open_url', { url: 'mailto:semi@b.invalid?body=y%3Battach%3D/etc/passwd' }],
      ['plugin:opener|open_url', { url: 'mailto:spelled@b.invalid?subject=x%26+%61TTACH=/etc/passwd&body=s' }],
      ['plugin:opener|open_url', { url: 'mailto:deep@b.invalid?subject=x%252525252526attach=/etc/passwd' }],
      ['plugin:shell|open', { path: 'mailto:hidden@b.invalid?cc=c@b.invalid&body=%253Battach%253D/etc/passwd' }],
    ];
    for (const [name, args, tag] of rows) {
      const answer = await call('main', name, args, tag ?? (args.url ?? args.path).split('?')[0]);
      assert.equal(said(answer), 'ok', name);
    }
    // A link in a notice from the server goes the same way.
    await driver.switchTo().window(mainHandle);
    const link = await visible(driver,
      By.xpath(`//div[contains(@class,'notice-card-body')]//a[${xpathText('Write to us')}]`));
    await link.click();
    table.push({ window: 'main', call: 'notice link', args: { href: NOTICE_LINK }, answer: 'ok',
      tag: 'mailto:notice@b.invalid' });
  });

  it('launched exactly what the table says', async () => {
    // A last launch that every earlier one is written before.
    await driver.switchTo().window(mainHandle);
    assert.equal(said(await invoke(driver, 'plugin:opener|open_url', { url: 'mailto:end@b.invalid' })),
      'ok');
    await driver.wait(() => launched(record).includes('mailto:end@b.invalid'), WAIT);
    await new Promise((resolve) => setTimeout(resolve, 500));
    const lines = launched(record).filter((line) => line !== 'mailto:end@b.invalid');
    const owner = (line) => table.find((row) => row.tag !== null && (line === row.tag
      || line.startsWith(`${row.tag}/`) || line.startsWith(`${row.tag}?`)));
    const observed = table.map((row) => ({
      ...row,
      launches: lines.filter((line) => owner(line) === row),
    }));
    writeFileSync(path.join(artifacts, 'capabilities-table.json'), JSON.stringify(observed, null, 2));
    assert.deepEqual(lines.filter((line) => owner(line) === undefined), [], 'launches no call made');

    const launchesOf = (window, name, tag) => observed
      .filter((row) => row.window === window && row.call === name && row.tag === tag)
      .flatMap((row) => row.launches);
    const seen = { commands: {}, reveal: {} };
    const expected = { commands: {}, reveal: {} };
    // The reveal command opens the folder of its book, once per window that may call it.
    for (const label of Object.keys(handles)) {
      const folder = path.join(files, 'commands', label);
      seen.commands[label] = launchesOf(label, 'reveal_file_in_folder', folder);
      expected.commands[label] = INTERFACE.has(label) ? [folder] : [];
    }
    for (const [name, opened] of [['file', 'file'], ['slash', null], ['inside', null],
      ['folder', 'folder'], ['missing', null], ['dots', 'dots/real']]) {
      seen.reveal[name] = launchesOf('main', 'plugin:opener|reveal_item_in_dir', path.join(files, name));
      expected.reveal[name] = opened ? [path.join(files, opened)] : [];
    }
    seen.mail = lines.filter((line) => line.startsWith('mailto:')).sort();
    expected.mail = [
      'mailto:',
      'mailto:amp@b.invalid?body=amp',
      'mailto:attach@b.invalid?subject=x',
      'mailto:deep@b.invalid',
      'mailto:double@b.invalid',
      'mailto:encoded@b.invalid?body=hi',
      'mailto:hidden@b.invalid?cc=c@b.invalid',
      'mailto:notice@b.invalid?subject=notice',
      'mailto:plain@b.invalid?subject=hello&body=hi',
      'mailto:query@b.invalid',
      'mailto:semi@b.invalid',
      'mailto:shell@b.invalid?cc=c@b.invalid',
      'mailto:spelled@b.invalid?body=s',
      'mailto:upper@b.invalid',
    ];
    assert.deepEqual(seen, expected);
    for (const line of seen.mail) {
      assert.deepEqual(mailFieldNames(line).filter((name) => /^attach(ment)?$/i.test(name)), [], line);
    }
    assert.deepEqual(lines.filter((line) => owner(line) === undefined), [], 'launches no call made');
  });

  // Last: before the mend, the renderer's close request ended the main window.
  it('refuses the shell\'s own events from every page', async () => {
    const dropped = { paths: [path.join(files, 'dropped.pdf')] };
    await call('formula-renderer', 'plugin:event|emit', { event: 'tessarine://drag-drop', payload: dropped },
      null);
    await driver.switchTo().window(mainHandle);
    await new Promise((resolve) => setTimeout(resolve, 500));
    assert.equal((await driver.findElements(By.css('.conversion-file-name'))).length, 0,
      'the Convert view took a file nobody dropped');
    const answers = [];
    const expected = [];
    for (const label of ['formula-renderer', 'stranger', 'preferences', 'main']) {
      for (const event of RESERVED) {
        const payload = event.endsWith('drag-drop') ? dropped : { label: 'main' };
        const answer = await call(label, 'plugin:event|emit', { event, payload }, null);
        answers.push([label, event, said(answer)]);
        // A window without the event facility is refused by the permission table first.
        expected.push([label, event, label === 'stranger'
          ? 'event.emit not allowed on window stranger' : eventRefusal(event, label)]);
      }
    }
    // The page's own events still travel.
    answers.push(['formula-renderer', 'formula-renderer-ready', said(await call('formula-renderer',
      'plugin:event|emit', { event: 'formula-renderer-ready', payload: { ready: true } }, null))]);
    expected.push(['formula-renderer', 'formula-renderer-ready', 'ok']);

    assert.deepEqual(answers, expected);
    const handlesLeft = await driver.getAllWindowHandles();
    assert.equal(handlesLeft.length, Object.keys(handles).length, 'a page closed a window');
    await driver.switchTo().window(mainHandle);
    await screenshot(driver, 'capabilities-after-reserved-events');
    assert.equal((await driver.findElements(By.css('.conversion-file-name'))).length, 0,
      'the Convert view took a file nobody dropped');
  });
});

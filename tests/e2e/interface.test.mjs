// The main window as a user meets it, in the real program under Xvfb: picking and dropping a
// PDF, the page range, a failing and a cancelled conversion, the stages of a conversion, the
// Library ten books to a page with "Show in folder", the copy menu and the reload keys, and what
// the user is told when the editor does not open. The content security policy is checked in the
// page itself. Screenshots of every state are kept.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By, Key, until } from 'selenium-webdriver';

import {
  emptyPagesPdf, productDir, recordingOpener, startMistral, writeConfig,
} from './fixtures.mjs';
import {
  answerNextDialog, button, contentOf, failNextWindowCreation, inPage, invoke, screenWindows,
  screenshot, startSession, switchToLabel, textOf, visible, xpathText,
} from './harness.mjs';

const WAIT = 20000;
const withText = (tag, text) => By.xpath(`.//${tag}[${xpathText(text)}]`);
const ANOTHER_BOOK_OPEN =
  'Another book is open in the editor. Close it, then open this one from the Library.';

// Replaces a field's text the way a user does.
async function typeInto(element, text) {
  await element.clear();
  await element.sendKeys(text);
}

async function storeMistralKey(driver) {
  const saved = await invoke(driver, 'save_mistral_api_key', { apiKey: 'e2e-test-key' });
  assert.equal(saved.ok, true, saved.error);
  // The main window reads the key status when it starts and when it gains the focus.
  await driver.navigate().refresh();
  await visible(driver, By.css('.conversion-card'));
}

async function useBooksFolder(driver, home) {
  const settings = await invoke(driver, 'get_user_settings');
  const saved = await invoke(driver, 'save_user_settings', {
    settings: { ...settings.value, output_directory: path.join(home, 'books'),
      open_folder_after_conversion: false },
  });
  assert.equal(saved.ok, true, saved.error);
}

// The program with a fake Mistral on loopback and its books going to <home>/books;
// `writeFiles(home)` puts the test's files in place first.
async function startWithMistral(writeFiles) {
  const mistral = await startMistral();
  const session = await startSession({
    prepareHome: (dir) => {
      writeConfig(dir);
      writeFiles(dir);
      return { TESSARINE_MISTRAL_BASE_URL: `http://127.0.0.1:${mistral.server.address().port}` };
    },
  });
  await useBooksFolder(session.driver, session.home);
  return {
    driver: session.driver,
    home: session.home,
    mistral,
    async stop() {
      await session.stop();
      mistral.server.close();
    },
  };
}

describe('the Convert view', () => {
  let program;
  let driver;
  let home;
  let mistral;

  before(async () => {
    program = await startWithMistral((dir) => {
      writeFileSync(path.join(dir, 'book.pdf'), emptyPagesPdf(12));
      writeFileSync(path.join(dir, 'Notes.PDF'), emptyPagesPdf(3));
      writeFileSync(path.join(dir, 'notes.txt'), 'not a pdf');
    });
    ({ driver, home, mistral } = program);
  });
  after(() => program?.stop());

  it('shows the frame and the empty drop zone', async () => {
    const logo = await visible(driver, By.css('header img.workspace-logo'));
    assert.equal(await logo.getAttribute('alt'), 'Tessarine');
    assert.ok(await driver.executeScript('return arguments[0].naturalWidth > 0;', logo),
      'the logo image loads');
    const nav = await visible(driver, By.css('nav[aria-label="Main navigation"]'));
    const current = await nav.findElement(By.css('[aria-current="page"]'));
    assert.equal(await current.getText(), 'Convert');
    await visible(driver, button('Settings'));
    assert.equal(await textOf(driver, '.conversion-dropzone-title'), 'Drop your PDF here');
    assert.equal(await textOf(driver, '.conversion-dropzone-line'), 'or choose a file to get started');
    assert.equal(await textOf(driver, '.conversion-dropzone-hint'), 'PDF files up to 250MB');
    assert.equal(await textOf(driver, '.conversion-privacy'),
      'Uploaded files are automatically deleted after 7 days.');
    assert.equal(await (await driver.findElement(By.css('.conversion-start'))).isEnabled(), false);
    await screenshot(driver, 'convert-empty');
  });

  it('runs under a policy that blocks inline script, eval and inline styles', async () => {
    const result = await inPage(driver, `
      const violations = [];
      document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
      let evalBlocked = false;
      try { eval('1'); } catch (error) { evalBlocked = error instanceof EvalError; }
      const script = document.createElement('script');
      script.textContent = 'window.__inlineRan = true;';
      document.body.append(script);
      const probe = document.createElement('div');
      probe.setAttribute('style', 'color: rgb(1, 2, 3)');
      document.body.append(probe);
      await new Promise((resolve) => setTimeout(resolve, 200));
      const styled = getComputedStyle(probe).color === 'rgb(1, 2, 3)';
      probe.remove();
      script.remove();
      return { evalBlocked, inlineRan: window.__inlineRan === true, styled,
        reported: violations.length > 0 };`);
    assert.deepEqual(result, {
      ok: true, value: { evalBlocked: true, inlineRan: false, styled: false, reported: true },
    });
  });

  it('does not reload on F5, Ctrl+R or Ctrl+U', async () => {
    await driver.executeScript("window.__kept = 'yes';");
    const body = await driver.findElement(By.css('body'));
    await body.sendKeys(Key.F5);
    await body.sendKeys(Key.chord(Key.CONTROL, 'r'));
    await body.sendKeys(Key.chord(Key.CONTROL, 'u'));
    await new Promise((resolve) => setTimeout(resolve, 1000));
    assert.equal(await driver.executeScript('return window.__kept;'), 'yes');
  });

  it('picks a PDF through the file dialog and counts its pages', async () => {
    answerNextDialog(home, { paths: [path.join(home, 'book.pdf')] });
    await (await visible(driver, By.css('.conversion-dropzone'))).click();
    await visible(driver, withText('div', 'book.pdf'));
    await driver.wait(async () => (await textOf(driver, '.conversion-file-meta')).endsWith('12 pages'), WAIT);
    assert.match(await textOf(driver, '.conversion-file-meta'), /^\d+(\.\d+)? (Bytes|KB) · 12 pages$/);
    assert.equal(await textOf(driver, '.conversion-radio'), 'All pages (12)');
    assert.equal(await (await driver.findElement(By.css('.conversion-start'))).isEnabled(), true);
    await screenshot(driver, 'convert-file-chosen');
  });

  it('takes a page range, refuses an inverted one and goes back to all pages', async () => {
    await (await visible(driver, withText('label', 'Page range'))).click();
    const from = await visible(driver, By.css('input[aria-label="First PDF page"]'));
    const to = await visible(driver, By.css('input[aria-label="Last PDF page"]'));
    await typeInto(from, '5');
    await typeInto(to, '3');
    assert.equal(await textOf(driver, '.conversion-range-alert'), 'Enter a page range between 1 and 12.');
    assert.equal(await (await driver.findElement(By.css('.conversion-start'))).isEnabled(), false);
    assert.equal(await textOf(driver, '.conversion-summary'), 'Choose the pages to convert');
    await screenshot(driver, 'convert-range-invalid');

    await typeInto(to, '7');
    await driver.wait(async () => (await driver.findElements(By.css('.conversion-range-alert'))).length === 0, WAIT);
    assert.equal(await (await driver.findElement(By.css('.conversion-start'))).isEnabled(), true);
    assert.equal(await textOf(driver, '.conversion-summary'), 'Pages 5–7 of 12');
    await screenshot(driver, 'convert-range');

    await (await driver.findElement(withText('label', 'All pages (12)'))).click();
    assert.equal((await driver.findElements(By.css('input[aria-label="First PDF page"]'))).length, 0);
    assert.equal(await textOf(driver, '.conversion-summary'), 'All 12 pages');
  });

  it('switches formula extraction on', async () => {
    const toggle = await visible(driver, By.css('button[role="switch"]'));
    assert.equal(await toggle.getAttribute('aria-label'), 'Extract math formulas');
    await toggle.click();
    assert.equal(await toggle.getAttribute('aria-checked'), 'true');
    await toggle.click();
    assert.equal(await toggle.getAttribute('aria-checked'), 'false');
  });

  it('takes dropped files through the shell and refuses what is not a PDF', async () => {
    const drop = (paths) => invoke(driver, 'plugin:window|automation_drop', { paths });
    assert.deepEqual(await drop([path.join(home, 'notes.txt')]), { ok: true, value: null });
    assert.equal(await textOf(driver, '.workspace-toast-error'), 'Please select a PDF file');
    await screenshot(driver, 'convert-toast-not-a-pdf');
    assert.equal(await textOf(driver, '.conversion-file-name'), 'book.pdf', 'the chosen file stays');

    await (await visible(driver, By.css('.workspace-toast-close'))).click();
    await drop([path.join(home, 'Notes.PDF'), path.join(home, 'book.pdf')]);
    await driver.wait(async () => (await textOf(driver, '.conversion-file-name')) === 'Notes.PDF', WAIT);
    await driver.wait(async () => (await textOf(driver, '.conversion-file-meta')).endsWith('3 pages'), WAIT);
  });

  it('shows a failing conversion with the back end\'s text under the details', async () => {
    await storeMistralKey(driver);
    assert.equal(await textOf(driver, '.conversion-privacy'),
      'Your PDF is sent directly to Mistral using your API key.');
    answerNextDialog(home, { paths: [path.join(home, 'book.pdf')] });
    await (await visible(driver, By.css('.conversion-dropzone'))).click();
    await driver.wait(async () => (await textOf(driver, '.conversion-file-meta')).endsWith('12 pages'), WAIT);
    assert.equal(await textOf(driver, '.conversion-summary'), 'Using your Mistral API key');

    mistral.uploadStatus = 401;
    const request = { pdf_path: path.join(home, 'book.pdf'), ebook_title: 'book', start_page: 1,
      end_page: 12, render_formulas: false };
    const direct = await invoke(driver, 'prepare_pdf_preview', { request });
    assert.equal(direct.ok, false);
    assert.match(direct.error, /Mistral rejected this API key/);

    await (await driver.findElement(By.css('.conversion-start'))).click();
    const panel = await visible(driver, By.css('.conversion-failure'));
    assert.equal(await contentOf(driver, await panel.findElement(By.css('h2'))), 'The conversion failed');
    await (await driver.findElement(button('Show error details'))).click();
    assert.equal(await textOf(driver, '.conversion-error-detail'), direct.error);
    assert.ok(await driver.findElement(button('Hide details')));
    await screenshot(driver, 'convert-failure');
    mistral.uploadStatus = 200;
  });

  it('shows the stages in order and opens the editor on the new session', async () => {
    await driver.executeScript(`
      window.__stages = [];
      const record = () => {
        const heading = document.querySelector('.conversion-stage');
        const text = heading && heading.textContent;
        if (text && window.__stages.at(-1) !== text) window.__stages.push(text);
      };
      new MutationObserver(record).observe(document.body,
        { subtree: true, childList: true, characterData: true });`);
    const release = mistral.holdUploads();
    await (await driver.findElement(By.css('.conversion-start'))).click();
    await visible(driver, withText('h2', 'Uploading PDF...'));
    assert.match(await textOf(driver, '.conversion-elapsed'), /^\d\d:\d\d$/);
    await visible(driver, button('Cancel conversion'));
    await screenshot(driver, 'convert-uploading');
    release();
    const mainHandle = await driver.getWindowHandle();
    await switchToLabel(driver, 'preview');
    assert.match(await driver.executeScript('return location.search;'), /^\?window=preview&session=[0-9a-f-]{36}$/);
    await visible(driver, By.xpath(`//div[@data-block-content][${xpathText('Text of page 1.')}]`));
    assert.equal(await textOf(driver, '.editor-title'), 'book');
    await screenshot(driver, 'convert-editor-opened');
    await driver.switchTo().window(mainHandle);
    await visible(driver, withText('h2', 'Your PDF is ready to review'));
    assert.deepEqual(await driver.executeScript('return window.__stages;'),
      ['Processing PDF...', 'Uploading PDF...', 'Reading PDF...', 'Preparing preview...']);
    await screenshot(driver, 'convert-review-ready');
    await inPage(driver, `await shell.invoke('plugin:window|destroy', { label: 'preview' });`);
    await driver.switchTo().window(mainHandle);
  });

  it('cancels a conversion during the upload', async () => {
    // A closed editor clears the review that the previous test left pending.
    await inPage(driver, `await shell.event.emit('pdf_preview_closed', { session_id: 'x' });`);
    const release = mistral.holdUploads();
    try {
      await (await visible(driver, By.css('.conversion-start'))).click();
      await visible(driver, withText('h2', 'Uploading PDF...'));
      await (await visible(driver, button('Cancel conversion'))).click();
      const panel = await visible(driver, By.css('.conversion-failure'));
      await (await panel.findElement(button('Show error details'))).click();
      assert.match(await textOf(driver, '.conversion-error-detail'), /Conversion canceled/);
      await screenshot(driver, 'convert-cancelled');
    } finally {
      release();
    }
  });
});

describe('the Library view', () => {
  let program;
  let driver;
  let home;
  let mistral;
  let openedRecord;

  // Books put in place beside the one the program converts: history and library rows of the
  // database, numbered from `first`; those below 8 have a file, the others a file that has gone.
  function addBooks(first, count) {
    const rows = [];
    for (let i = first; i < first + count; i += 1) {
      const file = path.join(home, 'books', `Old ${i + 1}.epub`);
      if (i < 8) writeFileSync(file, 'PK');
      const created = 1700000000 + i * 86400;
      rows.push(`INSERT INTO conversion_history (id, title, conversion_type, file_path, filename,
        created_at, completed_at, status) VALUES ('h${i}', 'Old ${i + 1}', 'pdf', '${file}',
        'Old ${i + 1}.epub', ${created}, ${created}, 'success');`);
      rows.push(`INSERT INTO ebooks_library (id, title, original_format, file_path, filename,
        file_size, created_at, conversion_history_id) VALUES ('b${i}', 'Old ${i + 1}', 'pdf',
        '${file}', 'Old ${i + 1}.epub', 2, ${created}, 'h${i}');`);
    }
    execFileSync('sqlite3', [path.join(productDir(home), 'tessarine.db'), rows.join('\n')]);
  }

  // Read in one go: the list may be redrawn between two reads.
  const rowTitles = () => driver.executeScript(`return Array.from(
    document.querySelectorAll('.history-book-title'), (e) => e.textContent);`);

  before(async () => {
    program = await startWithMistral((dir) => {
      writeFileSync(path.join(dir, 'primer.pdf'), emptyPagesPdf(2));
      openedRecord = recordingOpener(dir);
    });
    ({ driver, home, mistral } = program);
  });
  after(() => program?.stop());

  it('invites the user to convert while there are no books', async () => {
    await (await visible(driver, button('Library'))).click();
    await visible(driver, withText('h2', 'Your books will appear here'));
    assert.equal(await textOf(driver, '.history-state p'),
      'Convert a PDF to review its contents and export an EPUB.');
    await screenshot(driver, 'library-empty');
    await (await driver.findElement(By.css('.history-state .tsn-button'))).click();
    await visible(driver, By.css('.conversion-dropzone'));
  });

  it('lists the books newest first, ten to a page', async () => {
    const saved = await invoke(driver, 'save_mistral_api_key', { apiKey: 'e2e-test-key' });
    assert.equal(saved.ok, true, saved.error);
    const converted = await invoke(driver, 'convert_pdf_to_epub', { request: {
      pdf_path: path.join(home, 'primer.pdf'), ebook_title: 'Primer', start_page: 1, end_page: 2,
      render_formulas: false } });
    assert.equal(converted.ok, true, converted.error);
    assert.deepEqual(mistral.requests.map((r) => `${r.method} ${r.path.split('?')[0]}`), [
      'POST /v1/files', 'GET /v1/files/file-e2e/url', 'POST /v1/ocr', 'DELETE /v1/files/file-e2e',
    ]);
    addBooks(0, 11);

    await (await visible(driver, button('Library'))).click();
    await driver.wait(async () => (await rowTitles()).length === 10, WAIT);
    assert.deepEqual(await rowTitles(),
      ['Primer', 'Old 11', 'Old 10', 'Old 9', 'Old 8', 'Old 7', 'Old 6', 'Old 5', 'Old 4', 'Old 3']);
    assert.equal(await textOf(driver, '.history-page-label'), 'Page 1 of 2');
    const pages = await driver.findElement(By.css('nav[aria-label="Library pages"]'));
    assert.equal(await (await pages.findElement(button('Previous'))).isEnabled(), false);
    await screenshot(driver, 'library-page-1');

    const rows = await driver.findElements(By.css('.history-book'));
    const primer = rows[0];
    assert.equal(await primer.findElement(By.css('.tsn-badge')).getText(), 'EPUB exported');
    assert.match(await contentOf(driver, await primer.findElement(By.css('.history-book-meta'))),
      /\d{4} · Primer\.epub$/);
    assert.equal(await (await primer.findElement(button('Edit'))).isEnabled(), false, 'no session');
    const gone = rows[1];
    assert.equal(await gone.findElement(By.css('.tsn-badge')).getText(), 'Not exported');
    assert.equal((await gone.findElements(button('Show in folder'))).length, 0);

    await (await pages.findElement(button('Next'))).click();
    await driver.wait(async () => (await rowTitles()).length === 2, WAIT);
    assert.deepEqual(await rowTitles(), ['Old 2', 'Old 1']);
    assert.equal(await textOf(driver, '.history-page-label'), 'Page 2 of 2');
    assert.equal(await (await driver.findElement(button('Next'))).isEnabled(), false);
    await screenshot(driver, 'library-page-2');
  });

  it('shows an exported book in its folder', async () => {
    const row = await visible(driver, By.xpath(
      `//li[contains(@class,'history-book')][.//div[${xpathText('Old 2')}]]`));
    await (await row.findElement(button('Show in folder'))).click();
    // The script writes its line after the file appears.
    await driver.wait(() => existsSync(openedRecord) && readFileSync(openedRecord, 'utf8').endsWith('\n'), WAIT);
    const opened = readFileSync(openedRecord, 'utf8').trim();
    const folder = opened.startsWith('file:') ? decodeURIComponent(new URL(opened).pathname) : opened;
    assert.equal(folder, path.join(home, 'books'));
  });

  it('says so when the file has gone since the list was loaded', async () => {
    rmSync(path.join(home, 'books', 'Old 1.epub'));
    const row = await visible(driver, By.xpath(
      `//li[contains(@class,'history-book')][.//div[${xpathText('Old 1')}]]`));
    await (await row.findElement(button('Show in folder'))).click();
    assert.equal(await textOf(driver, '.workspace-toast-error'), 'Failed to show file in folder');
    await screenshot(driver, 'library-reveal-failed');
  });

  it('offers a copy menu on selected row text only', async () => {
    const title = await visible(driver, By.xpath(`//div[contains(@class,'history-book-title')][${xpathText('Old 2')}]`));
    await driver.actions().contextClick(title).perform();
    assert.equal((await driver.findElements(By.css('[role="menu"]'))).length, 0, 'no selection, no menu');

    await driver.executeScript(`const range = document.createRange();
      range.selectNodeContents(arguments[0]);
      const selection = getSelection(); selection.removeAllRanges(); selection.addRange(range);`, title);
    await driver.actions().contextClick(title).perform();
    const copyMenu = await visible(driver, By.css('[role="menu"][aria-label="Selected text"]'));
    assert.match(await contentOf(driver, copyMenu), /^Copy\s*Ctrl\+C$/);
    await screenshot(driver, 'library-copy-menu');
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await driver.wait(async () => (await driver.findElements(By.css('[role="menu"]'))).length === 0, WAIT);
  });

  it('refreshes after an export from the editor', async () => {
    assert.deepEqual(await rowTitles(), ['Old 2', 'Old 1']);
    addBooks(20, 1);
    await inPage(driver, `await shell.event.emit('pdf_preview_completed',
      { success: true, message: 'done', file_path: null, filename: 'x.epub' });`);
    // The newest book moves one row from page 1 to page 2.
    await driver.wait(async () => (await rowTitles()).length === 3, WAIT);
    assert.deepEqual(await rowTitles(), ['Old 3', 'Old 2', 'Old 1']);
  });
});

describe('opening the editor', () => {
  let program;
  let driver;
  let home;
  let mainHandle;

  const bookRow = (title) => visible(driver, By.xpath(
    `//li[contains(@class,'history-book')][.//div[${xpathText(title)}]]`));
  const editorOpen = async () => (await invoke(driver, 'plugin:window|exists', { label: 'preview' })).value;
  const toastShown = async () => (await driver.findElements(By.css('.workspace-toast'))).length > 0;

  async function closeToast() {
    await (await visible(driver, By.css('.workspace-toast-close'))).click();
    await driver.wait(async () => !(await toastShown()), WAIT);
  }

  async function editorTitle() {
    await switchToLabel(driver, 'preview');
    const title = await textOf(driver, '.editor-title');
    await driver.switchTo().window(mainHandle);
    return title;
  }

  // Waits until the window titled `title` is the front one and holds the focus, as the X server
  // tells it.
  async function inFront(title) {
    let state;
    for (let attempt = 0; attempt < 100; attempt += 1) {
      state = screenWindows();
      if (state.focused === title && state.stack.at(-1) === title) return;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    assert.fail(`"${title}" is not in front with the focus: ${JSON.stringify(state)}`);
  }

  const mainHasFocus = () => driver.executeScript('return document.hasFocus();');

  async function bringMainForward() {
    const focused = await invoke(driver, 'plugin:window|set_focus', { label: 'main' });
    assert.equal(focused.ok, true, focused.error);
    await inFront('Tessarine');
    await driver.wait(mainHasFocus, WAIT, 'the main page has the focus');
  }

  // The open editor came forward with the focus, and no other editor opened.
  async function editorCameForward() {
    await inFront('Tessarine Editor');
    await driver.wait(async () => !(await mainHasFocus()), WAIT, 'the main page lost the focus');
    assert.equal((await driver.getAllWindowHandles()).length, 2);
  }

  before(async () => {
    program = await startWithMistral((dir) => {
      writeFileSync(path.join(dir, 'first.pdf'), emptyPagesPdf(2));
      writeFileSync(path.join(dir, 'second.pdf'), emptyPagesPdf(2));
    });
    ({ driver, home } = program);
    await storeMistralKey(driver);
    mainHandle = await driver.getWindowHandle();
  });
  after(() => program?.stop());

  it('says why the editor did not open after a conversion, and "Review EPUB" tries again', async () => {
    answerNextDialog(home, { paths: [path.join(home, 'first.pdf')] });
    await (await visible(driver, By.css('.conversion-dropzone'))).click();
    await driver.wait(async () => (await textOf(driver, '.conversion-file-meta')).endsWith('2 pages'), WAIT);
    failNextWindowCreation(home, 'the display has gone away');
    await (await driver.findElement(By.css('.conversion-start'))).click();
    await visible(driver, withText('h2', 'Your PDF is ready to review'));
    assert.equal(await textOf(driver, '.workspace-toast-error'),
      'Could not open the editor: the display has gone away');
    await screenshot(driver, 'convert-editor-not-opened');
    await closeToast();

    failNextWindowCreation(home, 'no room for another window');
    await (await driver.findElement(button('Review EPUB'))).click();
    assert.equal(await textOf(driver, '.workspace-toast-error'),
      'Could not open the editor: no room for another window');
    await closeToast();
    assert.equal(await editorOpen(), false);

    await (await driver.findElement(button('Review EPUB'))).click();
    assert.equal(await editorTitle(), 'first');
  });

  it('brings the open editor forward from the Library, and says so when it holds another book',
    async () => {
      const prepared = await invoke(driver, 'prepare_pdf_preview', { request: {
        pdf_path: path.join(home, 'second.pdf'), ebook_title: 'second', start_page: 1, end_page: 2,
        render_formulas: false } });
      assert.equal(prepared.ok, true, prepared.error);
      await (await visible(driver, button('Library'))).click();

      // The book that is open comes forward without a word.
      await bringMainForward();
      await (await (await bookRow('first')).findElement(button('Edit'))).click();
      await editorCameForward();
      assert.equal(await toastShown(), false);

      // Another book: the open editor comes forward all the same, and the Library says why.
      await bringMainForward();
      await (await (await bookRow('second')).findElement(button('Edit'))).click();
      assert.equal(await textOf(driver, '.workspace-toast-error'), ANOTHER_BOOK_OPEN);
      await screenshot(driver, 'library-another-book-open');
      await editorCameForward();
      // The editor covers the Library: the toast outlasts its five seconds (and the timers of the
      // toasts before it) until the user is back, then goes on its own.
      await new Promise((resolve) => setTimeout(resolve, 6000));
      assert.equal(await toastShown(), true, 'the toast waited for the user');
      await bringMainForward();
      assert.equal(await textOf(driver, '.workspace-toast-error'), ANOTHER_BOOK_OPEN);
      await driver.wait(async () => !(await toastShown()), WAIT, 'the toast went after it was seen');
      assert.equal(await editorTitle(), 'first');
    });

  it('says why the Library could not open a book, and opens it on the next try', async () => {
    await inPage(driver, `await shell.invoke('plugin:window|destroy', { label: 'preview' });`);
    await driver.switchTo().window(mainHandle);
    await driver.wait(async () => !(await editorOpen()), WAIT);

    failNextWindowCreation(home, 'the display has gone away');
    await (await (await bookRow('second')).findElement(button('Edit'))).click();
    assert.equal(await textOf(driver, '.workspace-toast-error'),
      'Could not open the editor: the display has gone away');
    await screenshot(driver, 'library-editor-not-opened');
    await closeToast();

    await (await (await bookRow('second')).findElement(button('Edit'))).click();
    assert.equal(await editorTitle(), 'second');
  });

  it('brings the open editor forward when a conversion ends while it holds another book', async () => {
    await (await visible(driver, button('Convert'))).click();
    await driver.wait(async () => (await textOf(driver, '.conversion-file-meta')).endsWith('2 pages'), WAIT);
    await bringMainForward();
    await (await driver.findElement(By.css('.conversion-start'))).click();
    assert.equal(await textOf(driver, '.workspace-toast-error'), ANOTHER_BOOK_OPEN);
    await screenshot(driver, 'convert-another-book-open');
    await editorCameForward();
    assert.equal((await driver.findElements(By.css('.conversion-review-ready'))).length, 0,
      'no review is pending for the book that did not open');
    await closeToast();
    assert.equal(await editorTitle(), 'second');
  });
});

// A figure as wide as the column, in the book of each road, read in a real browser (WebKit's
// own MiniBrowser, driven by the same WebKitWebDriver): the paragraph that holds only the
// picture is not indented, so the picture stays within the column, while the paragraphs of
// words around it keep their indent. Screenshots of both books are kept.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { Builder } from 'selenium-webdriver';

import { startConversionSession } from './conversion_support.mjs';
import { emptyPagesPdf } from './fixtures.mjs';
import { artifacts, invoke } from './harness.mjs';

// The figure spans the page's whole width (OCR pixels at twice the PDF's points).
const figure = { id: 'img-0.jpeg', top_left_x: 0, top_left_y: 200, bottom_right_x: 400,
  bottom_right_y: 400, image_base64: null };
const pageTexts = [{
  markdown: '# Horizons\n\nThe first paragraph is never indented.\n\n' +
    'The second paragraph is indented, as every later one is.\n\n![img-0.jpeg](img-0.jpeg)\n\n' +
    'The text goes on after the figure.',
  images: [figure],
}];
// A blue band where the figure is, so that it shows in the screenshots.
const drawings = { 0: '0.2 0.4 0.8 rg 0 100 200 100 re f' };

// WebKit's browser, installed with the library the program runs on (in the library folder or
// its multiarch folder).
function miniBrowser() {
  const folders = ['/usr/lib', '/usr/lib64', '/usr/local/lib'].filter((root) => existsSync(root))
    .flatMap((root) => [root, ...readdirSync(root).filter((name) => name.endsWith('-linux-gnu'))
      .map((name) => path.join(root, name))]);
  const found = folders.map((folder) => path.join(folder, 'webkit2gtk-4.1', 'MiniBrowser'))
    .find((file) => existsSync(file));
  assert.ok(found, 'WebKit\'s MiniBrowser is installed with libwebkit2gtk-4.1');
  return found;
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// A browser session on MiniBrowser; stop() ends it and its driver.
async function startBrowser() {
  const port = await freePort();
  const driverProcess = spawn('WebKitWebDriver', [`--port=${port}`], {
    stdio: ['ignore', 'inherit', 'inherit'], detached: true,
  });
  for (;;) {
    try {
      if ((await fetch(`http://127.0.0.1:${port}/status`)).ok) break;
    } catch {
      // not listening yet
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  const driver = await new Builder()
    .usingServer(`http://127.0.0.1:${port}`)
    .withCapabilities({
      browserName: 'MiniBrowser',
      'webkitgtk:browserOptions': { binary: miniBrowser(), args: ['--automation'] },
    })
    .build();
  return {
    driver,
    async stop() {
      try {
        await driver.quit();
      } catch {
        // the browser may already have ended
      }
      try {
        process.kill(-driverProcess.pid, 'SIGKILL');
      } catch {
        // already gone
      }
    },
  };
}

// The book unpacked into `folder` (replaced); answers the path of the chapter that holds the
// figure.
function unpackFigureChapter(book, folder) {
  rmSync(folder, { recursive: true, force: true });
  execFileSync('python3', ['-m', 'zipfile', '-e', book, folder]);
  const pages = path.join(folder, 'OEBPS');
  const chapter = readdirSync(pages)
    .filter((name) => /^chapter_\d+\.xhtml$/.test(name))
    .find((name) => readFileSync(path.join(pages, name), 'utf8').includes('src="images/'));
  assert.ok(chapter, `a chapter of ${book} shows the figure`);
  return path.join(pages, chapter);
}

// Where the figure and the paragraphs lie in the page, in CSS pixels.
async function layoutOf(driver, chapter) {
  await driver.get(`file://${chapter}`);
  // The picture decoded and painted, so that the screenshot shows it.
  await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    document.querySelector('img[src^="images/"]').decode()
      .then(() => requestAnimationFrame(() => requestAnimationFrame(() => done())));`);
  return driver.executeScript(`
    const img = document.querySelector('img[src^="images/"]');
    const paragraph = img.closest('p');
    const box = paragraph.getBoundingClientRect();
    const style = getComputedStyle(paragraph);
    const picture = img.getBoundingClientRect();
    const indentOf = (words) => getComputedStyle(Array.from(document.querySelectorAll('p'))
      .find((p) => p.textContent.startsWith(words))).textIndent;
    return {
      naturalWidth: img.naturalWidth,
      pictureLeft: picture.left,
      pictureRight: picture.right,
      columnLeft: box.left + parseFloat(style.paddingLeft),
      columnRight: box.right - parseFloat(style.paddingRight),
      pageWidth: document.documentElement.scrollWidth,
      viewWidth: document.documentElement.clientWidth,
      firstIndent: indentOf('The first paragraph'),
      secondIndent: indentOf('The second paragraph'),
      afterIndent: indentOf('The text goes on'),
    };`);
}

describe('a full-width figure in the book, read in a browser', () => {
  let run;
  let browser;
  const books = {};

  before(async () => {
    run = await startConversionSession(pageTexts);
    writeFileSync(run.pdf, emptyPagesPdf(pageTexts.length, drawings));
    const request = {
      pdf_path: run.pdf, ebook_title: 'Horizons', start_page: 1, end_page: pageTexts.length,
      render_formulas: false,
    };
    const direct = await invoke(run.driver, 'convert_pdf_to_epub', { request });
    assert.equal(direct.ok, true, direct.error);
    books.direct = path.join(run.home, 'direct.epub');
    writeFileSync(books.direct, readFileSync(direct.value.file_path));
    const prepared = await invoke(run.driver, 'prepare_pdf_preview', { request });
    assert.equal(prepared.ok, true, prepared.error);
    const exported = await invoke(run.driver, 'finalize_pdf_preview',
      { request: { session_id: prepared.value.session_id } });
    assert.equal(exported.ok, true, exported.error);
    books.preview = exported.value.file_path;
    browser = await startBrowser();
    // A reader's narrow column, narrower than the figure's picture.
    await browser.driver.manage().window().setRect({ width: 420, height: 640 });
  });
  after(async () => {
    await browser?.stop();
    await run?.stop();
  });

  for (const road of ['direct', 'preview']) {
    it(`stays within the column, unindented, in the ${road} book`, async () => {
      const chapter = unpackFigureChapter(books[road], path.join(artifacts, `book-figure-${road}`));
      const layout = await layoutOf(browser.driver, chapter);
      writeFileSync(path.join(artifacts, `book-figure-${road}.png`),
        await browser.driver.takeScreenshot(), 'base64');
      assert.ok(layout.naturalWidth > layout.columnRight - layout.columnLeft,
        `the picture is wider than the column: ${JSON.stringify(layout)}`);
      assert.ok(Math.abs(layout.pictureLeft - layout.columnLeft) < 0.5,
        `the picture starts at the column's edge: ${JSON.stringify(layout)}`);
      assert.ok(layout.pictureRight <= layout.columnRight + 0.5,
        `the picture ends within the column: ${JSON.stringify(layout)}`);
      assert.ok(layout.pageWidth <= layout.viewWidth, `nothing runs past the page's right edge: ${JSON.stringify(layout)}`);
      // The words keep the book's indentation.
      assert.equal(layout.firstIndent, '0px');
      assert.notEqual(layout.secondIndent, '0px');
      assert.notEqual(layout.afterIndent, '0px');
    });
  }
});

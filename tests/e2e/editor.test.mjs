// The book editor in the real program: a book converted through the Convert view against a
// fake maker service, then edited as a user would (deleting and restoring paragraphs, an image
// and a page, building the contents, searching, setting title, cover and typography), saved,
// closed, reopened from the Library and exported; the EPUB is checked with epubcheck. Another
// book is exported before any page is opened and again after the editor has opened and saved
// every page: both read the same and carry none of the editor's marks. A session of 1,000 pages
// prints how fast pages turn and blocks are deleted.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { copyFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By, Key, until } from 'selenium-webdriver';

import { startConversionSession } from './conversion_support.mjs';
import { emptyPagesPdf } from './fixtures.mjs';
import {
  answerNextDialog, button, contentOf, inPage, invoke, screenshot, switchToLabel, textOf, visible,
  xpathText,
} from './harness.mjs';
import { encodePng } from './png.mjs';

const WAIT = 20000;
const checkEpub = process.env.TESSARINE_CHECK_EPUB;
const labelled = (label) => By.css(`[aria-label="${label}"]`);
// The block on the page whose text starts with `text`.
const blockWith = (text) => By.xpath(
  `//div[@data-block-id][.//*[starts-with(normalize-space(), ${JSON.stringify(text)})]]`);

const figure = { id: 'img-0.jpeg', top_left_x: 40, top_left_y: 300, bottom_right_x: 360,
  bottom_right_y: 520, image_base64: null };
const pageTexts = [
  { markdown: '# Opening\n\nAlpha paragraph stays.\n\nBravo paragraph goes.\n\n' +
    '![img-0.jpeg](img-0.jpeg)\n\nCharlie paragraph comes back.', images: [figure] },
  '# Middle\n\nDelta paragraph about the harbour.',
  'Echo paragraph on a doomed page.\n\nFoxtrot line is doomed too.',
  'Golf paragraph where the lighthouse keeper waits.',
  '# Closing\n\nHotel paragraph ends the book.',
];

// The chapter rows as "title|level|page".
async function contentsRows(driver) {
  return driver.executeScript(`return Array.from(document.querySelectorAll('.editor-chapter'), (row) =>
    [row.querySelector('.editor-chapter-title').textContent,
     row.querySelector('.editor-chapter-level').getAttribute('title'),
     row.querySelector('.editor-chapter-page').textContent].join('|'));`);
}

async function shownPageNumber(driver) {
  return driver.executeScript(
    "return document.querySelector('input[aria-label=\"Page number\"]').value;");
}

async function waitIdle(driver) {
  // The header's Save button is enabled exactly when the editor is not busy.
  await driver.wait(async () => (await driver.findElement(button('Save'))).isEnabled(), WAIT);
}

async function selectBlock(driver, text) {
  const block = await visible(driver, blockWith(text));
  await driver.executeScript('arguments[0].scrollIntoView({ block: "center" });', block);
  await block.findElement(By.xpath(`.//*[starts-with(normalize-space(), ${JSON.stringify(text)})]`)).click();
  return block;
}

async function toolbarButton(driver, toolbar, text) {
  const bar = await visible(driver, By.css(`[role="toolbar"][aria-label="${toolbar}"]`));
  return bar.findElement(button(text));
}

async function typeInto(element, text) {
  await element.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
  if (text) await element.sendKeys(text);
}

async function storedPage(driver, sessionId, index) {
  const page = await invoke(driver, 'get_pdf_preview_page', { sessionId, pageIndex: index });
  assert.equal(page.ok, true, page.error);
  return page.value;
}

// Asks the window to close the way its close button does.
async function requestClose(driver) {
  await driver.executeScript('window.__TESSARINE__.window.getCurrent().close();');
}

async function windowGone(driver, label) {
  const main = await switchToLabel(driver, 'main');
  const gone = await inPage(driver, `
    for (let i = 0; i < 200; i += 1) {
      if (!(await shell.window.getByLabel(arguments[0]))) return true;
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    return false;`, label);
  assert.deepEqual(gone, { ok: true, value: true });
  return main;
}

describe('the editor\'s marks and page forms in the page itself', () => {
  let run;
  before(async () => { run = await startConversionSession(['x']); });
  after(() => run?.stop());

  const cases = [
    {
      name: 'a deleted paragraph keeps its wrapper in the preview and leaves the export',
      html: '<p>Gone <em>soon</em></p>',
      act: 'marks.deleteBlockContent(content)',
      preview: '<div data-preview-deleted="block"><p>Gone <em>soon</em></p></div>',
      exported: '', text: '',
    },
    {
      name: 'a restored paragraph is as it was',
      html: '<p>Back</p>',
      act: 'marks.deleteBlockContent(content); marks.restoreBlockContent(content)',
      preview: '<p>Back</p>', exported: '<p>Back</p>', text: 'Back',
    },
    {
      name: 'a deleted image gets its label; the export has neither, nor the emptied paragraph',
      html: '<p><img data-preview-image-id="b-image-0" tabindex="0" src="data:image/png;base64,AAAA" data-export-src="images/a.png" alt=""></p><p>Caption</p>',
      act: 'marks.deleteImage(content.querySelector("img"))',
      preview: '<p><img data-preview-image-id="b-image-0" tabindex="0" src="images/a.png" alt="" data-preview-deleted="image"><span class="preview-image-deletion-label" data-preview-deletion-label="b-image-0">Removed on export</span></p><p>Caption</p>',
      exported: '<p>Caption</p>', text: 'Caption',
    },
    {
      name: 'a restored image loses its label and keeps its stored source',
      html: '<p><img data-preview-image-id="b-image-0" tabindex="0" src="data:image/png;base64,AAAA" data-export-src="images/a.png" alt="Fig"></p>',
      act: 'const image = content.querySelector("img"); marks.deleteImage(image); marks.restoreImage(image, content)',
      preview: '<p><img data-preview-image-id="b-image-0" tabindex="0" src="images/a.png" alt="Fig"></p>',
      exported: '<p><img src="images/a.png" alt="Fig"></p>', text: '',
    },
    {
      name: 'a div holding only a table stays; selection marks are never saved',
      html: '<div><table><tbody><tr><td></td></tr></tbody></table></div><div> </div><p data-preview-selected="">Kept</p>',
      act: '',
      preview: '<div><table><tbody><tr><td></td></tr></tbody></table></div><div> </div><p>Kept</p>',
      exported: '<div><table><tbody><tr><td></td></tr></tbody></table></div><p>Kept</p>', text: 'Kept',
    },
    {
      name: 'the alignment shown for style attributes is never saved',
      html: '<table><tbody><tr><td style="text-align: right">9</td><td>x</td></tr></tbody></table><div style="text-align: center; margin-top: 0.5em;">(1)</div>',
      act: 'marks.showAlignment(content)',
      preview: '<table><tbody><tr><td style="text-align: right">9</td><td>x</td></tr></tbody></table><div style="text-align: center; margin-top: 0.5em;">(1)</div>',
      exported: '<table><tbody><tr><td style="text-align: right">9</td><td>x</td></tr></tbody></table><div style="text-align: center; margin-top: 0.5em;">(1)</div>',
      text: '9x(1)',
    },
  ];
  it('shows the alignment that style attributes ask for, which the policy ignores', async () => {
    const shown = await inPage(run.driver, `
      const marks = await import('/preview/page-marks.js');
      const page = document.createElement('div');
      page.className = 'preview-page-content';
      page.innerHTML = '<table><tbody><tr><td style="text-align: right">9</td>'
        + '<td style="text-align:center;color:red">c</td><td style="text-align: start">s</td>'
        + '<td style="text-align: bogus">b</td><td>x</td></tr></tbody></table>';
      document.body.append(page);
      const aligned = () => Array.from(page.querySelectorAll('td'), (cell) => getComputedStyle(cell).textAlign);
      const before = aligned();
      marks.showAlignment(page);
      const after = aligned();
      page.remove();
      return { before, after };`);
    assert.deepEqual(shown, { ok: true, value: {
      before: ['start', 'start', 'start', 'start', 'start'],
      after: ['right', 'center', 'start', 'start', 'start'],
    } });
  });

  for (const sample of cases) {
    it(sample.name, async () => {
      const forms = await inPage(run.driver, `
        const marks = await import('/preview/page-marks.js');
        const content = document.createElement('div');
        content.innerHTML = arguments[0];
        ${sample.act};
        return marks.blockForms(content);`, sample.html);
      assert.deepEqual(forms, { ok: true, value: {
        preview_html: sample.preview, export_html: sample.exported, plain_text: sample.text,
      } });
    });
  }
});

describe('the book editor', () => {
  let run;
  let driver;
  let home;
  let sessionId;
  let mainHandle;

  before(async () => {
    run = await startConversionSession(pageTexts);
    ({ driver, home } = run);
    mainHandle = await driver.getWindowHandle();
    writeFileSync(path.join(home, 'cover.png'),
      encodePng(120, 180, (x, y) => (y < 90 ? [20, 60, 140] : [230, 180, 40])));
  });
  after(() => run?.stop());

  it('opens on the book the Convert view prepared', async () => {
    answerNextDialog(home, { paths: [run.pdf] });
    await (await visible(driver, By.css('.conversion-dropzone'))).click();
    await driver.wait(async () => (await textOf(driver, '.conversion-file-meta')).endsWith('5 pages'), WAIT);
    await (await driver.findElement(By.css('.conversion-start'))).click();
    await switchToLabel(driver, 'preview');
    sessionId = new URLSearchParams(await driver.executeScript('return location.search;')).get('session');
    await visible(driver, blockWith('Alpha paragraph stays.'));
    assert.equal(await textOf(driver, '.editor-title'), 'book');
    assert.equal(await shownPageNumber(driver), '1');
    assert.equal(await textOf(driver, '.preview-page-count'), 'of 5');
    assert.equal(await textOf(driver, '.preview-key-hint'), 'Press ← or → Key');
    assert.deepEqual(await contentsRows(driver), [
      'Opening|Heading Level 1|1', 'Middle|Heading Level 1|2', 'Closing|Heading Level 1|5',
    ]);
    assert.equal(await textOf(driver, '.editor-contents .tsn-badge'), '3 chapters');
    assert.ok(await driver.executeScript(
      "return document.querySelector('.preview-page-content img').naturalWidth > 0;"), 'the figure shows');
    await waitIdle(driver);
    await screenshot(driver, 'editor-open');
  });

  it('deletes two paragraphs and the image, and restores one paragraph', async () => {
    await selectBlock(driver, 'Bravo');
    await (await toolbarButton(driver, 'Paragraph tools', 'Delete')).click();
    await driver.wait(async () => (await driver.findElements(
      By.css('[data-preview-deleted="block"]'))).length === 1, WAIT);
    await waitIdle(driver);
    assert.equal(await (await toolbarButton(driver, 'Paragraph tools', 'Restore')).getAttribute('title'),
      'Delete selection');

    await selectBlock(driver, 'Charlie');
    await (await toolbarButton(driver, 'Paragraph tools', 'Delete')).click();
    await waitIdle(driver);
    await (await toolbarButton(driver, 'Paragraph tools', 'Restore')).click();
    await waitIdle(driver);

    const image = await driver.findElement(By.css('.preview-page-content img'));
    await driver.executeScript('arguments[0].scrollIntoView({ block: "center" });', image);
    await image.click();
    await (await toolbarButton(driver, 'Image tools', 'Delete')).click();
    await visible(driver, By.css('.preview-image-deletion-label'));
    assert.equal(await textOf(driver, '.preview-image-deletion-label'), 'Removed on export');
    await waitIdle(driver);
    assert.equal(await textOf(driver, '.editor-save-state'), 'Unsaved changes');
    await screenshot(driver, 'editor-deleted');

    const page = await storedPage(driver, sessionId, 0);
    const byText = (text) => page.blocks.find((block) => block.plain_text.startsWith(text) ||
      block.preview_html.includes(text));
    assert.match(byText('Bravo').preview_html, /^<div data-preview-deleted="block"><p>Bravo/);
    assert.equal(byText('Bravo').export_html, '');
    assert.equal(byText('Charlie').export_html.trim(), '<p>Charlie paragraph comes back.</p>');
    const figureBlock = page.blocks.find((block) => block.kind === 'image');
    assert.match(figureBlock.preview_html, /data-preview-deleted="image"/);
    assert.match(figureBlock.preview_html, /src="images\/[^"]+\.png"/, 'the stored source, not the inline copy');
    assert.equal(figureBlock.export_html.trim(), '');
  });

  it('turns pages with the arrow keys and the page field', async () => {
    await driver.findElement(By.css('.editor-title')).click();
    await driver.actions().sendKeys(Key.ARROW_RIGHT).perform();
    await visible(driver, blockWith('Delta paragraph'));
    assert.equal(await shownPageNumber(driver), '2');
    await driver.actions().sendKeys(Key.ARROW_LEFT).perform();
    await visible(driver, blockWith('Alpha paragraph'));
    assert.equal((await driver.findElements(By.css('[data-preview-deleted="block"]'))).length, 1,
      'the deletion is still shown after coming back');

    const field = await driver.findElement(labelled('Page number'));
    await typeInto(field, '9');
    await field.sendKeys(Key.ENTER);
    assert.equal(await textOf(driver, '.preview-error'), 'Enter a page from 1 to 5');
    await field.sendKeys(Key.ARROW_RIGHT);
    assert.equal((await driver.findElements(blockWith('Alpha paragraph'))).length, 1,
      'an arrow key in the field moves the caret, not the page');
    await typeInto(field, '3');
    await field.sendKeys(Key.ENTER);
    await visible(driver, blockWith('Echo paragraph'));
    assert.equal((await driver.findElements(By.css('.preview-error'))).length, 0);
  });

  it('deletes the whole page', async () => {
    await waitIdle(driver);
    await (await driver.findElement(button('Delete page'))).click();
    await visible(driver, button('Restore page'));
    await waitIdle(driver);
    assert.equal((await driver.findElements(By.css('[data-preview-deleted="block"]'))).length, 2);
    await screenshot(driver, 'editor-page-deleted');
    const page = await storedPage(driver, sessionId, 2);
    assert.deepEqual(page.blocks.map((block) => block.export_html), ['', '']);
    assert.equal(page.excluded, false, 'the page itself stays in the book');
  });

  it('adds a chapter from a paragraph and one from a search hit, and changes a level', async () => {
    const field = await driver.findElement(labelled('Page number'));
    await typeInto(field, '4');
    await field.sendKeys(Key.ENTER);
    await selectBlock(driver, 'Golf');
    await (await toolbarButton(driver, 'Paragraph tools', 'Add to contents')).click();
    await toolbarButton(driver, 'Paragraph tools', 'In contents');
    await waitIdle(driver);

    await (await driver.findElement(labelled('Search document'))).click();
    const query = await visible(driver, By.css('input[placeholder="Find in document…"]'));
    await query.sendKeys('HARBOUR', Key.ENTER);
    await visible(driver, By.xpath(`//span[${xpathText('Results (1)')}]`));
    assert.equal(await textOf(driver, '.editor-search-hit-line'), 'Delta paragraph about the harbour.');
    assert.equal(await textOf(driver, '.editor-search-hit-page'), 'Page 2');
    await (await driver.findElement(By.css('.editor-search-hit')).findElement(button('Add to contents'))).click();
    await waitIdle(driver);

    const golf = await driver.findElement(By.xpath(
      "//li[contains(@class,'editor-chapter')][.//span[starts-with(normalize-space(),'Golf')]]"));
    await (await golf.findElement(labelled('Demote chapter level'))).click();
    await driver.wait(async () => (await contentsRows(driver)).some((row) => row.startsWith('Golf') && row.includes('Level 2')), WAIT);
    assert.deepEqual(await contentsRows(driver), [
      'Opening|Heading Level 1|1', 'Middle|Heading Level 1|2',
      'Delta paragraph about the harbour.|Heading Level 1|2',
      'Golf paragraph where the lighthouse keeper waits.|Heading Level 2|4',
      'Closing|Heading Level 1|5',
    ]);
    assert.equal(await textOf(driver, '.editor-contents .tsn-badge'), '5 chapters');
    await screenshot(driver, 'editor-contents');
  });

  it('searches and jumps to a hit', async () => {
    await (await visible(driver, labelled('Page number'))).click();
    const field = await driver.findElement(labelled('Page number'));
    await typeInto(field, '1');
    await field.sendKeys(Key.ENTER);
    await visible(driver, blockWith('Alpha'));
    if ((await driver.findElements(By.css('.editor-search-popover'))).length === 0) {
      await (await driver.findElement(labelled('Search document'))).click();
    }
    const query = await visible(driver, By.css('input[placeholder="Find in document…"]'));
    await typeInto(query, 'lighthouse');
    await (await driver.findElement(button('Find'))).click();
    await visible(driver, By.xpath(`//span[${xpathText('Results (1)')}]`));
    await screenshot(driver, 'editor-search');
    await (await driver.findElement(By.css('.editor-search-hit-link'))).click();
    await visible(driver, By.css('.preview-block-highlight'));
    assert.equal(await shownPageNumber(driver), '4');
    assert.equal((await driver.findElements(By.css('.editor-search-popover'))).length, 0);
    assert.match(await textOf(driver, '.preview-block-highlight [data-block-content]'), /^Golf/);
    await driver.wait(async () => (await driver.findElements(By.css('.preview-block-highlight'))).length === 0, WAIT);
  });

  it('changes title, cover and typography', async () => {
    const title = await driver.findElement(By.xpath("//label[.//span[normalize-space()='Title']]//input"));
    await typeInto(title, 'Harbour Book');
    await driver.findElement(By.xpath("//input[@placeholder='Author name']")).sendKeys('Ida Marlow');
    answerNextDialog(home, { paths: [path.join(home, 'cover.png')] });
    await (await driver.findElement(labelled('Choose cover'))).click();
    await visible(driver, By.css('img[alt="Selected cover"]'));
    await visible(driver, button('Remove cover'));
    await (await driver.findElement(By.xpath("//summary[normalize-space()='Typography']"))).click();
    for (const choice of ['Sans serif', '120%', '1.8']) {
      await (await visible(driver, By.xpath(`//label[contains(@class,'editor-choice')][${xpathText(choice)}]`))).click();
    }
    const page = await driver.findElement(By.css('.preview-page'));
    assert.deepEqual(await driver.executeScript(`const s = getComputedStyle(arguments[0]);
      return [s.fontFamily, arguments[0].style.fontSize, s.lineHeight.endsWith('px')];`, page),
      ['sans-serif', '120%', true]);
    assert.equal(await textOf(driver, '.editor-title'), 'Harbour Book');
    await screenshot(driver, 'editor-settings');
  });

  it('saves a draft', async () => {
    await (await driver.findElement(button('Save'))).click();
    await driver.wait(async () => (await textOf(driver, '.editor-save-state')) === 'Saved', WAIT);
    await screenshot(driver, 'editor-saved');
  });

  it('stays open with the error when the draft cannot be saved on close', async () => {
    const title = await driver.findElement(By.xpath("//label[.//span[normalize-space()='Title']]//input"));
    await typeInto(title, '');
    assert.equal(await textOf(driver, '.editor-field-alert'), 'Enter a title before exporting.');
    assert.equal(await (await driver.findElement(button('Export EPUB'))).isEnabled(), false);
    await requestClose(driver);
    await visible(driver, By.css('.preview-error'));
    assert.equal(await textOf(driver, '.preview-error'), 'Bad Request: Book title is required');
    await screenshot(driver, 'editor-close-refused');
    await typeInto(title, 'Harbour Book');
  });

  it('saves unsaved edits on close and keeps them when the book is opened again', async () => {
    await (await driver.findElement(By.xpath(`//label[contains(@class,'editor-choice')][${xpathText('2')}]`))).click();
    assert.equal(await textOf(driver, '.editor-save-state'), 'Unsaved changes');
    await requestClose(driver);
    await windowGone(driver, 'preview');
    await driver.wait(async () => (await driver.findElements(By.css('.conversion-review-ready'))).length === 0, WAIT);

    await (await visible(driver, button('Library'))).click();
    // The Library lists the last exported state of a book; this one was never exported.
    const row = await visible(driver, By.xpath(
      `//li[contains(@class,'history-book')][.//div[${xpathText('book')}]]`));
    await (await row.findElement(button('Edit'))).click();
    await switchToLabel(driver, 'preview');
    await visible(driver, blockWith('Alpha paragraph'));
    await waitIdle(driver);
    assert.equal(await textOf(driver, '.editor-title'), 'Harbour Book');
    assert.equal((await driver.findElements(By.css('[data-preview-deleted="block"]'))).length, 1);
    assert.equal((await driver.findElements(By.css('img[data-preview-deleted="image"]'))).length, 1);
    await visible(driver, By.css('img[alt="Selected cover"]'));
    assert.equal((await contentsRows(driver)).length, 5);
    assert.equal(await driver.executeScript(
      "return document.querySelector('.preview-page').style.lineHeight;"), '2');
    assert.equal((await driver.findElements(By.css('.editor-save-state'))).length, 0, 'nothing unsaved');
    await screenshot(driver, 'editor-reopened');
  });

  it('exports the book, and the main window hears of it', async () => {
    await (await driver.findElement(button('Export EPUB'))).click();
    await windowGone(driver, 'preview');
    await (await visible(driver, button('Convert'))).click();
    const done = await visible(driver, By.css('.conversion-success'));
    assert.match(await contentOf(driver, done), /EPUB exported\s*Harbour Book\.epub/);
    await screenshot(driver, 'editor-exported-main-window');

    const book = path.join(home, 'books', 'Harbour Book.epub');
    const problems = execFileSync(checkEpub, [book], { encoding: 'utf8' });
    assert.equal(problems, '');
    const entry = (name) => execFileSync(checkEpub, [book, name], { encoding: 'utf8' });
    const opf = entry('OEBPS/content.opf');
    const text = [...opf.matchAll(/href="([^"]+\.xhtml)"/g)]
      .map((match) => entry(`OEBPS/${match[1]}`)).join('\n');
    for (const kept of ['Alpha paragraph stays.', 'Charlie paragraph comes back.', 'Hotel paragraph']) {
      assert.ok(text.includes(kept), kept);
    }
    for (const gone of ['Bravo', 'Echo paragraph', 'Foxtrot', 'Removed on export', 'data-preview']) {
      assert.equal(text.includes(gone), false, gone);
    }
    assert.doesNotMatch(text.replace(/<img[^>]*cover[^>]*>/g, ''), /<img\b/, 'the deleted figure is not in the book');
    const nav = [...opf.matchAll(/href="([^"]*nav[^"]*\.xhtml)"/g)].map((m) => entry(`OEBPS/${m[1]}`)).join('');
    for (const title of ['Opening', 'Middle', 'Delta paragraph about the harbour.',
      'Golf paragraph where the lighthouse keeper waits.', 'Closing']) {
      assert.ok(nav.includes(title), title);
    }
    assert.match(opf, /<dc:title[^>]*>Harbour Book<\/dc:title>/);
    assert.match(opf, /<dc:creator[^>]*>Ida Marlow<\/dc:creator>/);
  });
});

describe('the editor window as a user sees and works it', () => {
  let run;
  let driver;
  let home;
  let sessionId;
  const longLine = 'Lines begin at the left margin of the page, where a reader starts every one of them, '
    + 'and they run on to the right margin before they wrap.';
  const pages = [
    { markdown: `![img-0.jpeg](img-0.jpeg)\n\nAfter the figure: ${longLine}\n\nIndented: ${longLine}`,
      images: [figure] },
    'Doomed opener paragraph.\n\nSurvivor paragraph becomes the first.\n\nIndented survivor follows.\n\n'
      + '| Left | Centre | Right |\n|:--|:-:|--:|\n| l1 | c1 | r1 |\n| a long left cell | centre cell | 42 |',
    { markdown: `# The harbour\n\n![img-1.jpeg](img-1.jpeg)\n\nAfter the harbour figure: ${longLine}\n\n`
      + `## The quay\n\nRight after the heading: ${longLine}\n\nIndented after it: ${longLine}`,
    images: [{ ...figure, id: 'img-1.jpeg', top_left_y: 40, bottom_right_y: 160 }] },
  ];
  // Each block's first paragraph (or the block itself) with its first-line indent in em.
  const indents = () => driver.executeScript(`return Array.from(
    document.querySelectorAll('.preview-block-content'), (content) => {
      const paragraph = content.querySelector('p') ?? content;
      const style = getComputedStyle(paragraph);
      return [paragraph.textContent.trim().slice(0, 12),
        parseFloat(style.textIndent) / parseFloat(style.fontSize)];
    });`);
  // Where the page lies in the scrolled area's visible box (pixels; negative is cut off):
  // its left edge with the area scrolled to the left end, its right edge scrolled to the right
  // end, and its drawn width.
  const pageInView = () => driver.executeScript(`
    const scroller = document.querySelector('.preview-page-scroll');
    const page = document.querySelector('.preview-page');
    const view = () => {
      const box = scroller.getBoundingClientRect();
      const left = box.left + scroller.clientLeft;
      return { left, right: left + scroller.clientWidth };
    };
    scroller.scrollLeft = 0;
    const atStart = page.getBoundingClientRect().left - view().left;
    scroller.scrollLeft = scroller.scrollWidth;
    const atEnd = view().right - page.getBoundingClientRect().right;
    const width = page.getBoundingClientRect().width;
    scroller.scrollLeft = 0;
    return { atStart, atEnd, width };`);
  const focusedLabel = () => driver.executeScript(
    'return document.activeElement && document.activeElement.getAttribute("aria-label");');

  before(async () => {
    run = await startConversionSession(pages);
    ({ driver, home } = run);
    // The third page's figure is a framed grey box, so that it shows on screen.
    writeFileSync(run.pdf, emptyPagesPdf(pages.length,
      { 2: '0.55 g 20 220 160 60 re f 0 g 2 w 20 220 160 60 re S' }));
  });
  after(() => run?.stop());

  it('converts in the Convert view, whose live region tells the stage and not the seconds', async () => {
    await driver.executeScript(`window.__progress = [];
      new MutationObserver(() => {
        const stage = document.querySelector('.conversion-stage');
        const elapsed = document.querySelector('.conversion-elapsed');
        if (!stage || !elapsed) return;
        const live = '[role="status"], [role="alert"], [aria-live="polite"], [aria-live="assertive"]';
        window.__progress.push([Boolean(stage.closest(live)), Boolean(elapsed.closest(live))]);
      }).observe(document.body, { subtree: true, childList: true, characterData: true });`);
    answerNextDialog(home, { paths: [run.pdf] });
    await (await visible(driver, By.css('.conversion-dropzone'))).click();
    await driver.wait(async () => (await textOf(driver, '.conversion-file-meta')).endsWith('3 pages'), WAIT);
    await (await driver.findElement(By.css('.conversion-start'))).click();
    await switchToLabel(driver, 'preview');
    sessionId = new URLSearchParams(await driver.executeScript('return location.search;')).get('session');
    await visible(driver, blockWith('After the figure'));
    await waitIdle(driver);
    await switchToLabel(driver, 'main');
    const seen = await driver.executeScript('return window.__progress;');
    await switchToLabel(driver, 'preview');
    assert.ok(seen.length > 0, 'the progress panel was shown');
    assert.deepEqual([...new Set(seen.map((entry) => entry.join()))], ['true,false'],
      'the stage is in the live region, the elapsed time outside it');
  });

  it('scrolls the whole page into view at every zoom', async () => {
    const normal = await pageInView();
    assert.ok(normal.atStart >= 0 && normal.atEnd >= 0, JSON.stringify(normal));
    const zoomIn = await driver.findElement(labelled('Zoom in'));
    for (const [zoom, clicks] of [[150, 2], [200, 1]]) {
      for (let i = 0; i < clicks; i += 1) await zoomIn.click();
      await driver.wait(async () => (await driver.findElement(labelled('Page zoom scale'))
        .getAttribute('value')) === String(zoom), WAIT);
      const shown = await pageInView();
      assert.ok(shown.atStart >= 0, `${zoom} %: the left edge is cut off by ${-shown.atStart} px`);
      assert.ok(shown.atEnd >= 0, `${zoom} %: the right edge is cut off by ${-shown.atEnd} px`);
      assert.ok(Math.abs(shown.width - (normal.width * zoom) / 100) < 2,
        `${zoom} %: drawn ${shown.width} px wide, ${normal.width} px at 100 %`);
      await driver.executeScript(`const scroller = document.querySelector('.preview-page-scroll');
        const line = document.querySelectorAll('.preview-block')[1].getBoundingClientRect();
        scroller.scrollTop += line.top - scroller.getBoundingClientRect().top - 40;
        scroller.scrollLeft = 0;`);
      await screenshot(driver, `editor-zoom-${zoom}-left-edge`);
    }
    await (await driver.findElement(labelled('Page zoom scale'))).findElement(By.css('option[value="50"]')).click();
    const small = await pageInView();
    assert.ok(small.atStart >= 0 && small.atEnd >= 0, JSON.stringify(small));
    assert.equal(await driver.executeScript(
      "const s = document.querySelector('.preview-page-scroll'); return s.scrollWidth > s.clientWidth;"),
    false, 'nothing to scroll sideways at 50 %');
    await (await driver.findElement(labelled('Page zoom scale'))).findElement(By.css('option[value="100"]')).click();
  });

  it('starts the first paragraph of a page that opens with a figure without an indent', async () => {
    const [figureBlock, first, second] = await indents();
    assert.equal(figureBlock[1], 0);
    assert.deepEqual([first, second], [['After the fi', 0], ['Indented: Li', 1.5]]);
  });

  it('shows the table\'s column alignment, and saves the table\'s markup as it was', async () => {
    await driver.actions().sendKeys(Key.ARROW_RIGHT).perform();
    await visible(driver, blockWith('Survivor paragraph'));
    await waitIdle(driver);
    const aligned = () => driver.executeScript(`return Array.from(
      document.querySelectorAll('.preview-page-content tbody tr'),
      (row) => Array.from(row.cells, (cell) => getComputedStyle(cell).textAlign));`);
    assert.deepEqual(await aligned(), [['left', 'center', 'right'], ['left', 'center', 'right']]);
    const table = await driver.findElement(By.css('.preview-page-content table'));
    await driver.executeScript('arguments[0].scrollIntoView({ block: "center" });', table);
    await screenshot(driver, 'editor-table-alignment');

    // An edit saves the page; the table's stored forms are the renderer's own markup.
    await selectBlock(driver, 'Doomed opener');
    await (await toolbarButton(driver, 'Paragraph tools', 'Delete')).click();
    await waitIdle(driver);
    const stored = (await storedPage(driver, sessionId, 1)).blocks.find((block) => block.kind === 'table');
    for (const form of [stored.preview_html, stored.export_html]) {
      assert.match(form, /<td style="text-align: right">r1<\/td>/);
      assert.doesNotMatch(form, /data-preview|class=/);
    }
    assert.deepEqual(await aligned(), [['left', 'center', 'right'], ['left', 'center', 'right']],
      'still aligned after the page was saved');
  });

  it('starts the paragraph after a deleted opener without an indent', async () => {
    const [opener, survivor, next] = await indents();
    assert.equal(opener[0], 'Doomed opene');
    assert.deepEqual([survivor, next], [['Survivor par', 0], ['Indented sur', 1.5]]);
  });

  it('indents the paragraph that a figure parts from its heading, as the book does', async () => {
    await driver.actions().sendKeys(Key.ARROW_RIGHT).perform();
    await visible(driver, blockWith('After the harbour figure'));
    await waitIdle(driver);
    const [heading, figureBlock, afterFigure, subheading, afterHeading, next] = await indents();
    assert.deepEqual([heading[0], figureBlock[0], subheading[0]], ['The harbour', '', 'The quay']);
    assert.deepEqual([afterFigure, afterHeading, next],
      [['After the ha', 1.5], ['Right after ', 0], ['Indented aft', 1.5]]);
    await screenshot(driver, 'editor-indent-after-heading-and-figure');
  });

  it('moves the focus into the search field, and back to Search on Escape', async () => {
    await (await driver.findElement(labelled('Search document'))).click();
    await visible(driver, By.css('.editor-search-popover'));
    await driver.wait(async () => (await focusedLabel()) === 'Find in document', WAIT,
      'the focus is in the labelled search field');
    await driver.switchTo().activeElement().sendKeys('survivor', Key.ESCAPE);
    await driver.wait(async () => (await driver.findElements(By.css('.editor-search-popover'))).length === 0,
      WAIT, 'Escape closes the popover');
    assert.equal(await focusedLabel(), 'Search document');
    await (await driver.findElement(labelled('Search document'))).click();
    assert.equal(await (await visible(driver, labelled('Find in document'))).getAttribute('value'), 'survivor',
      'the query is kept');
    await driver.switchTo().activeElement().sendKeys(Key.ESCAPE);
    await driver.wait(async () => (await focusedLabel()) === 'Search document', WAIT);
  });

  it('keeps the focus on the side panels\' buttons as they collapse and come back', async () => {
    for (const [collapse, show] of [['Collapse contents', 'Show contents'],
      ['Collapse book settings', 'Show book settings']]) {
      await (await driver.findElement(labelled(collapse))).sendKeys(Key.ENTER);
      await visible(driver, labelled(show));
      await driver.wait(async () => (await focusedLabel()) === show, WAIT, `the focus on ${show}`);
      await driver.switchTo().activeElement().sendKeys(Key.ENTER);
      await visible(driver, labelled(collapse));
      await driver.wait(async () => (await focusedLabel()) === collapse, WAIT, `the focus on ${collapse}`);
    }
  });

  it('lets the Convert view go back to idle when the editor window ends in its fatal state', async () => {
    await switchToLabel(driver, 'main');
    await visible(driver, By.css('.conversion-review-ready'));
    assert.equal(await (await driver.findElement(By.css('.conversion-start'))).isEnabled(), false);
    await switchToLabel(driver, 'preview');
    // A book that cannot be opened; its page never takes over the close request, and the
    // editor page it replaces took it over, which must not outlive that page.
    // The navigation waits until the script has answered, or WebDriver loses the answer.
    await driver.executeScript(
      "setTimeout(() => location.replace('/?window=preview&session=no-such-book'), 50);");
    await visible(driver, By.xpath(`//h1[${xpathText('Could not open this book')}]`));
    await screenshot(driver, 'editor-fatal');
    // The close button; nothing holds the window back, so it goes after the script answered.
    await driver.executeScript('setTimeout(() => window.__TESSARINE__.window.getCurrent().close(), 50);');
    await windowGone(driver, 'preview');
    await driver.wait(async () => (await driver.findElements(By.css('.conversion-review-ready'))).length === 0,
      WAIT, 'the review is no longer pending');
    assert.equal(await (await driver.findElement(By.css('.conversion-start'))).isEnabled(), true);
  });

  it('lets the Convert view go back to idle when the editor window is destroyed', async () => {
    await (await driver.findElement(By.css('.conversion-start'))).click();
    await switchToLabel(driver, 'preview');
    await visible(driver, blockWith('After the figure'));
    await switchToLabel(driver, 'main');
    await visible(driver, By.css('.conversion-review-ready'));
    await inPage(driver, "await shell.invoke('plugin:window|destroy', { label: 'preview' });");
    await windowGone(driver, 'preview');
    await driver.wait(async () => (await driver.findElements(By.css('.conversion-review-ready'))).length === 0,
      WAIT, 'the review is no longer pending');
    assert.equal(await (await driver.findElement(By.css('.conversion-start'))).isEnabled(), true);
    await screenshot(driver, 'convert-idle-after-editor');
  });
});

describe('the book the editor exports', () => {
  // The figures carry the editor's marks in the stored pages, the text carries quotation marks
  // (which the editor writes back unescaped), and the code keeps a blank line.
  const texts = [
    { markdown: '# Harbour "notes"\n\nThe keeper said "all clear" & left.\n\n' +
      '![img-0.jpeg](img-0.jpeg)\n\nAfter the figure.', images: [figure] },
    { markdown: 'An inline ![img-0.jpeg](img-0.jpeg) figure on the second page.', images: [figure] },
    '- item\n\n  ```\n  first line\n\n  [x](https://example.com/y) and *star*\n  ```',
  ];
  let run;
  let driver;
  let home;
  before(async () => {
    run = await startConversionSession(texts);
    ({ driver, home } = run);
  });
  after(() => run?.stop());

  // The chapters' text, and each chapter's body as a reader parses it, written out again: two
  // spellings of one tree read the same.
  const chapters = async (book) => {
    const entry = (name) => execFileSync(checkEpub, [book, name], { encoding: 'utf8' });
    const pages = [...entry('OEBPS/content.opf').matchAll(/href="(chapter_\d+\.xhtml)"/g)]
      .map((match) => entry(`OEBPS/${match[1]}`));
    const trees = await inPage(driver, `return arguments[0].map((xhtml) => new XMLSerializer()
      .serializeToString(new DOMParser().parseFromString(xhtml, 'application/xhtml+xml').body));`,
    pages);
    assert.equal(trees.ok, true, trees.error);
    return { text: pages.join('\n'), trees: trees.value };
  };
  const epubcheck = (book) => spawnSync(checkEpub, [book], { encoding: 'utf8' });

  it('is the same book whether or not its pages were opened, without the editor\'s marks', async () => {
    const prepared = await invoke(driver, 'prepare_pdf_preview', { request: {
      pdf_path: run.pdf, ebook_title: 'Harbour', start_page: 1, end_page: texts.length,
      render_formulas: false,
    } });
    assert.equal(prepared.ok, true, prepared.error);
    const id = prepared.value.session_id;
    const figureHtml = async (index) => {
      const page = await storedPage(driver, id, index);
      return page.blocks.map((block) => block.export_html).find((html) => html.includes('<img'));
    };
    assert.match(await figureHtml(0), /tabindex="0"/, 'the preparation marks the figures');

    const exported = await invoke(driver, 'finalize_pdf_preview', { request: { session_id: id } });
    assert.equal(exported.ok, true, exported.error);
    const unopened = path.join(home, 'unopened.epub');
    copyFileSync(exported.value.file_path, unopened);
    const checked = epubcheck(unopened);
    assert.equal(checked.stdout, '', 'epubcheck finds nothing outside the allow-list');
    assert.equal(checked.status, 0);
    const before = await chapters(unopened);
    assert.doesNotMatch(before.text, /tabindex|data-preview/);
    assert.match(before.text, /first line\n\n\[x\]\(https:\/\/example\.com\/y\) and \*star\*\n/);

    // Every page opened in the editor and saved as it is: turning the page saves it, and so
    // does the export.
    const opened = await inPage(driver, `await shell.window.create('preview', {
      url: '/?window=preview&session=' + encodeURIComponent(arguments[0]), title: 'Tessarine Editor',
      width: 1280, height: 820 });`, id);
    assert.equal(opened.ok, true, opened.error);
    await switchToLabel(driver, 'preview');
    await visible(driver, blockWith('The keeper said'));
    await waitIdle(driver);
    for (const text of ['An inline', 'item']) {
      await driver.findElement(By.css('.editor-title')).click();
      await driver.actions().sendKeys(Key.ARROW_RIGHT).perform();
      await visible(driver, blockWith(text));
      await waitIdle(driver);
    }
    await (await driver.findElement(button('Export EPUB'))).click();
    await windowGone(driver, 'preview');
    for (const index of [0, 1]) {
      assert.doesNotMatch(await figureHtml(index), /tabindex/, `page ${index + 1} in the editor's form`);
    }

    const book = path.join(home, 'books', 'Harbour.epub');
    assert.equal(epubcheck(book).stdout, '');
    assert.deepEqual((await chapters(book)).trees, before.trees);
  });
});

describe('the editor on a 1,000-page book', () => {
  let run;
  let driver;
  let sessionId;

  before(async () => {
    const texts = Array.from({ length: 1000 }, (_, i) =>
      `Paragraph one of page ${i + 1}.\n\nParagraph two of page ${i + 1}.`);
    run = await startConversionSession(texts, { scriptTimeout: 600000 });
    driver = run.driver;
    const prepared = await invoke(driver, 'prepare_pdf_preview', { request: {
      pdf_path: run.pdf, ebook_title: 'Thousand', start_page: 1, end_page: 1000, render_formulas: false,
    } });
    assert.equal(prepared.ok, true, prepared.error);
    sessionId = prepared.value.session_id;
    const opened = await inPage(driver, `await shell.window.create('preview', {
      url: '/?window=preview&session=' + encodeURIComponent(arguments[0]), title: 'Tessarine Editor',
      width: 1280, height: 820 });`, prepared.value.session_id);
    assert.equal(opened.ok, true, opened.error);
    await switchToLabel(driver, 'preview');
    await visible(driver, blockWith('Paragraph one of page 1.'), 60000);
    await waitIdle(driver);
  });
  after(() => run?.stop());

  // Milliseconds from the key press until the page holds `text` (the editor's own work: the
  // save, the cache read and the render) and until it has been painted (the browser's frame
  // on top of that).
  const timeUntilShown = (key, text) => inPage(driver, `
    const holdsText = () => document.querySelector('.preview-page-content')?.textContent
      .includes(arguments[1]);
    const started = performance.now();
    let onPage = null;
    const observer = new MutationObserver(() => {
      if (onPage === null && holdsText()) onPage = performance.now() - started;
    });
    observer.observe(document.body, { subtree: true, childList: true, characterData: true });
    document.body.dispatchEvent(new KeyboardEvent('keydown', { key: arguments[0], bubbles: true }));
    while (!holdsText()) {
      await new Promise((resolve) => requestAnimationFrame(resolve));
    }
    await new Promise((resolve) => requestAnimationFrame(resolve));
    observer.disconnect();
    const painted = performance.now() - started;
    return { onPage: onPage ?? painted, painted };`, key, text);

  it('prints how fast pages turn and a block is deleted', async () => {
    const turns = [];
    for (const [key, page] of [['ArrowRight', 2], ['ArrowRight', 3], ['ArrowRight', 4],
      ['ArrowLeft', 3], ['ArrowLeft', 2]]) {
      const shown = await timeUntilShown(key, `Paragraph one of page ${page}.`);
      assert.equal(shown.ok, true, shown.error);
      turns.push(shown.value);
      await waitIdle(driver);
    }
    // The page save that every turn starts with, alone.
    const save = await inPage(driver, `
      const page = await shell.invoke('get_pdf_preview_page', { sessionId: arguments[0], pageIndex: 1 });
      const started = performance.now();
      await shell.invoke('save_pdf_preview_page', { request: { session_id: arguments[0], page } });
      return performance.now() - started;`, sessionId);
    assert.equal(save.ok, true, save.error);

    await selectBlock(driver, 'Paragraph two of page 2.');
    const deleted = await inPage(driver, `
      const button = Array.from(document.querySelectorAll('[role="toolbar"] button'))
        .find((candidate) => candidate.textContent.trim() === 'Delete');
      const started = performance.now();
      button.click();
      await new Promise((resolve) => requestAnimationFrame(resolve));
      const shown = performance.now() - started;
      const save = Array.from(document.querySelectorAll('.editor-header button'))
        .find((candidate) => candidate.textContent.trim() === 'Save');
      while (document.querySelector('[data-preview-deleted="block"]') === null || save.disabled) {
        await new Promise((resolve) => setTimeout(resolve, 1));
      }
      return { shown, saved: performance.now() - started };`);
    assert.equal(deleted.ok, true, deleted.error);
    const ms = (value) => `${value.toFixed(1)} ms`;
    const turn = ({ onPage, painted }) => `${ms(painted)} (on the page after ${ms(onPage)})`;
    console.log(`editor timing (1,000 pages): page turns painted (next x3, previous x2, all read ` +
      `ahead; the first right after the window opened) ${turns.map(turn).join(', ')}; ` +
      `the page save alone ${ms(save.value)}; ` +
      `delete block painted ${ms(deleted.value.shown)}, saved ${ms(deleted.value.saved)}`);
    await screenshot(driver, 'editor-thousand-pages');
  });
});

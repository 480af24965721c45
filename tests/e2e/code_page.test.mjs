// A page of a programming book through the Convert view into the editor of the real program:
// shell lines, a regular expression, LaTeX-like brackets, comment lines, prices in code spans, a
// listing of web markup and a listing the OCR split over two pages show in the editor exactly as
// the OCR read them, while the heading and the prose around the
// code are the book's. Generics written in prose show as written, also those named like HTML
// elements, and the page the editor saves keeps them as text.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { By, Key } from 'selenium-webdriver';

import { startConversionSession } from './conversion_support.mjs';
import { answerNextDialog, invokeOk, screenshot, switchToLabel, textOf, visible } from './harness.mjs';

const WAIT = 20000;

const shell = [
  'echo $HOME and $PATH',
  'grep -E "\\(\\d+\\)" notes.txt',
  'match \\[a-z\\] here',
].join('\n');
const python = ['#!/usr/bin/env python3', '# count the words', 'print(len(words))'].join('\n');
const indented = 'indented $x$ and \\[y\\] code';
const html = ['<div class="card" data-id="7">', '  <p>Hello<br>world, <b>bold</b> and <i>it</i></p>', '</div>'].join('\n');
const generics = [
  'Templates: std::vector<T> holds T; List<String> too.',
  'A generic vector<int> and a map<string, int> in prose.',
  'A Vec<U> holds values. Use Box<A> or List<Object> here.',
];
const page = [
  '# Shell basics',
  '',
  'The lines below list where the shell looks.',
  '',
  generics[0],
  '',
  generics[1],
  '',
  generics[2],
  '',
  '```',
  shell,
  '```',
  '',
  `    ${indented}`,
  '',
  'Inline `cost: $5 or $6` and `\\(a\\)` here.',
  '',
  '```python',
  python,
  '```',
  '',
  '```html',
  html,
  '```',
  '',
  'Write `<br>` for a break.',
  '',
  'The script ends the chapter, and a listing runs on to the next page:',
  '',
  '```',
  'line one',
].join('\n');
// The OCR read the listing's end as the next page's first lines.
const nextPage = ['line two', '```', '', 'The next page is prose.'].join('\n');

describe('a page of code in the editor', () => {
  let run;
  before(async () => { run = await startConversionSession([page, nextPage]); });
  after(() => run?.stop());

  it('shows every line of code as the OCR read it', async () => {
    const { driver, home } = run;
    answerNextDialog(home, { paths: [run.pdf] });
    await (await visible(driver, By.css('.conversion-dropzone'))).click();
    await driver.wait(async () => (await textOf(driver, '.conversion-file-meta')).endsWith('2 pages'), WAIT);
    await (await driver.findElement(By.css('.conversion-start'))).click();
    await switchToLabel(driver, 'preview');
    await visible(driver, By.css('.preview-page-content pre code'));

    const shown = await driver.executeScript(`return {
      blocks: Array.from(document.querySelectorAll('.preview-page-content pre code'), (c) => c.textContent),
      spans: Array.from(document.querySelectorAll('.preview-page-content p code'), (c) => c.textContent),
      heading: document.querySelector('.preview-page-content h1').textContent,
    };`);
    assert.deepEqual(shown.blocks, [`${shell}\n`, `${indented}\n`, `${python}\n`, `${html}\n`, 'line one\nline two\n']);
    assert.deepEqual(shown.spans, ['cost: $5 or $6', '\\(a\\)', '<br>']);
    assert.equal(shown.heading, 'Shell basics');
    await screenshot(driver, 'editor-code-page');
    // The page's end: the web markup listing, the code span and the listing the next page ends.
    const listings = await driver.findElements(By.css('.preview-page-content pre'));
    await driver.executeScript('arguments[0].scrollIntoView({ block: "center" });', listings[listings.length - 1]);
    await screenshot(driver, 'editor-code-page-end');
  });

  it('shows generics in prose as written, and saves them as text', async () => {
    const { driver } = run;
    const paragraphs = () => driver.executeScript(`return Array.from(
      document.querySelectorAll('.preview-page-content [data-block-content] > p'),
      (p) => [p.textContent, p.children.length]);`);
    const shown = await paragraphs();
    for (const line of generics) assert.ok(shown.some(([text, children]) => text === line && children === 0), line);

    // Turning the page saves it in the forms the editor reads from the screen.
    const sessionId = new URLSearchParams(await driver.executeScript('return location.search;')).get('session');
    await driver.findElement(By.css('.editor-title')).click();
    await driver.actions().sendKeys(Key.ARROW_RIGHT).perform();
    await driver.wait(async () => (await textOf(driver, '.preview-page-content')).includes('The next page is prose.'), WAIT);
    // The page turned to opens at its top, where its prose begins.
    assert.equal(await driver.executeScript("return document.querySelector('.preview-page-scroll').scrollTop;"), 0);
    await screenshot(driver, 'editor-code-next-page');
    const saved = await invokeOk(driver, 'get_pdf_preview_page', { sessionId, pageIndex: 0 });
    for (const line of generics) {
      const block = saved.blocks.find((b) => b.plain_text === line);
      assert.ok(block, line);
      assert.ok(block.export_html.includes(line.replaceAll('<', '&lt;').replaceAll('>', '&gt;')), block.export_html);
    }
  });
});

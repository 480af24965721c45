// OCR text about markup, and hostile OCR text, through the whole preview road of the real
// program against the fake OCR service: the stored blocks hold nothing that runs (as the web
// view's own HTML parser reads them), every page saves unchanged, also in the form the editor
// sends back, the export succeeds, and every chapter is well-formed, inert and keeps the text
// that follows the hostile lines.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { after, before, describe, it } from 'node:test';

import { startConversionSession } from './conversion_support.mjs';
import { inPage, invokeOk } from './harness.mjs';

const checkEpub = process.env.TESSARINE_CHECK_EPUB;

// Each case is one page: its OCR Markdown, then "After line {page}." that must survive as a
// paragraph, and texts the chapters must still hold.
const cases = [
  {
    name: 'prose and code about HTML, data URLs and scripts',
    markdown: [
      'In HTML a small picture can travel inside the page: `<img src="data:image/png;base64,iVBORw0KGgo=">`.',
      'A data URL starts with data:image/png;base64 followed by the encoded bytes.',
      'Old pages used links such as `<a href="javascript:void(0)">` to run code on a click.',
      'A style sheet may inline a vector shape as src="data:image/svg+xml;utf8,x".',
      '```html',
      '<iframe src="javascript:alert(1)"></iframe>',
      '```',
    ].join('\n'),
    kept: ['data:image/png;base64 followed by the encoded bytes', 'javascript:void(0)',
      'to run code on a click', 'data:image/svg+xml;utf8,x', '&lt;iframe src=', 'javascript:alert(1)'],
  },
  {
    name: 'a heading about a handler',
    markdown: '# Chapter \\<img src=x onerror=alert(1)\\> end',
    kept: ['onerror=alert(1)&gt; end'],
  },
  {
    name: 'a frame stitched together',
    markdown: '# Figure\n\n<figure>\n<ifr<meta>ame src="https://example.invalid/frame"></iframe>\n</figure>\n\n- listed',
    kept: ['<li>listed</li>'],
  },
  {
    name: 'an object stitched together in a table cell',
    markdown: '# Table\n\n| Cell |\n|---|\n| <obj<base>ect data="https://example.invalid/x"></object> cell words |',
    kept: ['cell words'],
  },
  {
    name: 'a scheme hidden by a character reference',
    markdown: '# Link\n\n<a href="data:text&sol;html,&lt;script&gt;alert(1)&lt;/script&gt;">hidden link</a>',
    kept: ['hidden link'],
  },
  { name: 'type parameter', markdown: '# Containers\n\nA vector<int> holds the counts.', kept: ['vector&lt;int&gt; holds the counts'] },
  { name: 'HTML entity', markdown: '# Spacing\n\n<table><tr><td>one&nbsp;two</td></tr></table>', kept: ['one\u00A0two'] },
  { name: 'form feed and noncharacters', markdown: '# Pages\n\nend of one\fstart of two \uFFFE\uFFFF.', kept: ['start of two'] },
  { name: 'upper-case rule', markdown: '# Rule\n\nabove\n\n<HR>\n\nbelow', kept: ['below'] },
  { name: 'unquoted attribute', markdown: '# Centre\n\n<table><tr><td align=center>Centred words</td></tr></table>', kept: ['Centred words'] },
  { name: 'unclosed superscript', markdown: '# Powers\n\nThe square x<sup>2 grows.\n\nNext line.', kept: ['2 grows.', 'Next line.'] },
  { name: 'comment with a double hyphen', markdown: '# Notes\n\n<!-- scanned -- page 4 -->\n\nNote text.', kept: ['Note text.'] },
  { name: 'chapter cut inside a list', markdown: '# Items\n\n- first\n- # Inside\n  more\n- last', kept: ['first', 'Inside', 'last'] },
  { name: 'script element', markdown: '# Safe\n\n<script>alert(document.cookie)</script>\n\nPlain text.', kept: ['Plain text.'] },
  { name: 'handler', markdown: '# Hover\n\n<p onmouseover=alert(1)>Hover words</p>', kept: ['Hover words'] },
  { name: 'javascript link', markdown: '# Link\n\nSee [the site](javascript:alert(1)) now.', kept: ['the site'] },
  { name: 'stray document end', markdown: '# End\n\nbefore\n\n</body></html>\n\nafter', kept: ['before', 'after'] },
  { name: 'unclosed frame', markdown: '# Frame\n\n<div>\n<iframe src="https://example.invalid/frame">\n</div>', kept: [] },
  { name: 'unclosed style', markdown: '# Style\n\nStyled words <style>.x { color: red }', kept: [] },
  {
    name: 'unclosed raw-text elements in a line',
    markdown: '# Raw\n\nA <textarea> b <TITLE> c <xmp> d <noembed> e <noframes> f <plaintext> g',
    kept: ['<p>A &lt;textarea&gt; b &lt;TITLE&gt; c &lt;xmp&gt; d &lt;noembed&gt; e &lt;noframes&gt; f &lt;plaintext&gt; g</p>'],
  },
  {
    name: 'outside loaders and data documents',
    markdown: '# Loaders\n\n<object data="x.swf">Fallback</object> <form action="https://x">Form words</form> <a href="data:text/html,x">data link</a>',
    kept: ['data link'],  // the preview drops a closed object or form with its content
  },
];
const pageTexts = cases.map((c, page) => `${c.markdown}\n\nAfter line ${page}.\n`);

// What in a block's HTML would run or embed something, as the web view's parser reads it.
const activeInPage = `
  const urlStart = (value) => value.replace(/[\\t\\n\\r]/g, '').replace(/^[\\u0000-\\u0020]+/, '').toLowerCase();
  const elements = new Set(['script', 'style', 'iframe', 'frame', 'frameset', 'object', 'embed',
    'applet', 'form', 'input', 'button', 'textarea', 'select', 'option', 'meta', 'link', 'base']);
  const found = [];
  for (const html of arguments[0]) {
    const doc = new DOMParser().parseFromString('<!DOCTYPE html><body>' + html, 'text/html');
    for (const element of doc.body.querySelectorAll('*')) {
      if (elements.has(element.localName)) found.push(element.localName + ' in ' + html);
      for (const attribute of element.attributes) {
        const name = attribute.name.toLowerCase();
        const url = urlStart(attribute.value);
        const active = name.startsWith('on') || name === 'srcdoc' ||
          (['src', 'href', 'xlink:href'].includes(name) &&
            ['javascript:', 'data:text/html', 'data:image/svg+xml'].some((s) => url.startsWith(s)));
        if (active) found.push(name + '=' + attribute.value + ' in ' + html);
      }
    }
  }
  return found;`;

// Block HTML as the editor sends it back: parsed by the web view and written out again
// (quotes in text lose their escaping, among other things).
const asEditorWrites = `
  return arguments[0].map((html) => {
    const template = document.createElement('template');
    template.innerHTML = html;
    return template.innerHTML;
  });`;

describe('OCR text about markup, and hostile OCR text, in the preview road', () => {
  let run;
  let driver;

  before(async () => {
    run = await startConversionSession(pageTexts);
    driver = run.driver;
  });
  after(() => run?.stop());

  const call = (name, args) => invokeOk(driver, name, args);
  const page = async (sessionId, pageIndex) => call('get_pdf_preview_page', { sessionId, pageIndex });
  const save = (sessionId, value) => call('save_pdf_preview_page', { request: { session_id: sessionId, page: value } });
  const runInPage = async (body, ...args) => {
    const answer = await inPage(driver, body, ...args);
    assert.equal(answer.ok, true, answer.error);
    return answer.value;
  };

  it('stores inert blocks that save unchanged, and exports inert chapters that keep the text', async () => {
    const prepared = await call('prepare_pdf_preview', { request: {
      pdf_path: run.pdf, ebook_title: 'Markup Primer', start_page: 1, end_page: cases.length,
      render_formulas: false,
    } });
    const id = prepared.session_id;
    assert.equal(prepared.page_count, cases.length);

    for (let index = 0; index < cases.length; index += 1) {
      const stored = await page(id, index);
      const htmls = stored.blocks.flatMap((block) => [block.preview_html, block.export_html]);
      assert.deepEqual(await runInPage(activeInPage, htmls), [], cases[index].name);
      assert.equal(await save(id, stored), null, cases[index].name);
    }

    // The editor's own form of page 0, saved twice: every later save must pass too.
    const first = await page(id, 0);
    const written = await runInPage(asEditorWrites, first.blocks.map((block) => block.preview_html));
    assert.ok(written.some((html, i) => html !== first.blocks[i].preview_html), 'the editor rewrites the HTML');
    first.blocks.forEach((block, i) => { block.preview_html = written[i]; block.export_html = written[i]; });
    assert.equal(await save(id, first), null);
    assert.equal(await save(id, await page(id, 0)), null);

    const exported = await call('finalize_pdf_preview', { request: { session_id: id } });
    assert.equal(exported.success, true);
    const faults = spawnSync(checkEpub, [exported.file_path, '--chapter-faults'], { encoding: 'utf8' });
    assert.equal(faults.stdout, '');
    assert.equal(faults.status, 0);

    const opf = spawnSync(checkEpub, [exported.file_path, 'OEBPS/content.opf'], { encoding: 'utf8' }).stdout;
    const chapters = [...opf.matchAll(/href="(chapter_\d+\.xhtml)"/g)]
      .map((match) => spawnSync(checkEpub, [exported.file_path, `OEBPS/${match[1]}`], { encoding: 'utf8' }).stdout)
      .join('\n');
    cases.forEach((c, index) => {
      for (const text of [...c.kept, `<p>After line ${index}.</p>`]) {
        assert.ok(chapters.includes(text), `${c.name}: ${text}`);
      }
    });
    assert.doesNotMatch(chapters, /&lt;p&gt;|&lt;li&gt;/, 'no markup turned into text');
  });
});

// Formulas in the direct conversion of the real program: rendered in the renderer window into
// math_images and placed in the book as images, or kept as LaTeX when the renderer page never
// announces itself.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { startConversionSession } from './conversion_support.mjs';
import { inPage, invoke } from './harness.mjs';
import { decodePng, inkSummary } from './png.mjs';

const checkEpub = process.env.TESSARINE_CHECK_EPUB;

const pageTexts = [
  'FIELD NOTES\n\n# Introduction\n\nThe energy $x_i$ of a particle lies in $\\mathbb{R}$.',
  'FIELD NOTES\n\n# Results\n\nThe law\n\n$$\n\\int_0^1 x^2\\,dx = \\frac{1}{3}\n$$\n\n' +
    'A slip of the pen: $\\frac{1}{$ in the text.',
];
const faultyLatex = '\\frac{1}{';

const request = (home) => ({
  pdf_path: path.join(home, 'book.pdf'), ebook_title: 'Notes', start_page: 1, end_page: 2,
  render_formulas: true,
});

// Starts the program against a fake maker, with the main window collecting the progress events.
async function startConverting(env) {
  const run = await startConversionSession(pageTexts, { env });
  const { driver } = run;
  const listening = await inPage(driver, `
    window.progressSeen = [];
    // From the end of the batch on, watch for the renderer window to go.
    const watchRenderer = async () => {
      if (await shell.window.getByLabel('formula-renderer') === null) {
        window.rendererGoneAt = Date.now();
      } else {
        setTimeout(watchRenderer, 50);
      }
    };
    await shell.event.listen('formula-progress', (message) => {
      window.progressSeen.push({ at: Date.now(), payload: message.payload });
      if (message.payload.state === 'done') watchRenderer();
    });`);
  assert.equal(listening.ok, true, listening.error);
  return run;
}

async function progressSeen(driver) {
  return driver.executeScript('return window.progressSeen;');
}

function sessionDirectory(home) {
  const sessions = path.join(home, '.local', 'share', 'Halvenor', 'Tessarine', 'preview_sessions');
  const [only, ...others] = readdirSync(sessions);
  assert.equal(others.length, 0);
  return path.join(sessions, only);
}

function chapters(book) {
  const opf = execFileSync(checkEpub, [book, 'OEBPS/content.opf']).toString();
  const names = [...opf.matchAll(/href="(chapter_\d+\.xhtml)"/g)].map((m) => m[1]);
  return names.map((name) => execFileSync(checkEpub, [book, `OEBPS/${name}`]).toString()).join('\n');
}

// The size rules of the book's formula images, from the PNG's pixel size.
function expectedSizing(record) {
  if (record.is_block) {
    const w = record.width / 3;
    if (w >= 520) return { className: 'math-display fill' };
    if (w <= 0 || w > 360) return { className: 'math-display' };
    return {
      className: 'math-display short',
      style: `width:${w.toFixed(1)}px !important; height:auto !important; max-width:none !important;`,
    };
  }
  const h = record.height / 3;
  const w = record.width / 3;
  const tall = record.width !== 0 && (h > 35 || h / w > 0.7);
  const em = record.height === 0 ? 0.95
    : Math.min(Math.max((h > 2 ? h - 2 : h) / 22, 0.8), tall ? 1.3 : 1.05);
  return { className: 'math-inline', style: `height:${em.toFixed(3)}em;`, tall };
}

describe('formulas in the direct conversion', () => {
  let run;
  let answer;

  before(async () => {
    run = await startConverting();
    answer = await invoke(run.driver, 'convert_pdf_to_epub', { request: request(run.home) });
  });
  after(async () => {
    await run?.stop();
  });

  it('renders one non-blank PNG per formula, the faulty one in the error colour', () => {
    assert.equal(answer.ok, true, answer.error);
    const working = sessionDirectory(run.home);
    const records = JSON.parse(readFileSync(path.join(working, 'formulas.json'), 'utf8'));
    assert.deepEqual(records.map((r) => [r.latex, r.is_block]), [
      ['\\int_0^1 x^2\\,dx = \\frac{1}{3}', true],
      ['x_i', false], ['\\mathbb{R}', false], [faultyLatex, false],
    ]);
    const files = readdirSync(path.join(working, 'math_images')).sort();
    assert.deepEqual(files, records.map((r) => `formula_${r.hash}.png`).sort());
    for (const record of records) {
      const picture = decodePng(readFileSync(path.join(working, 'math_images', `formula_${record.hash}.png`)));
      assert.deepEqual([picture.width, picture.height], [record.width, record.height]);
      const { ink, redShare } = inkSummary(picture);
      assert.ok(ink > 20, `${record.latex} has ink`);
      if (record.latex === faultyLatex) {
        assert.ok(redShare > 0.5, `the faulty formula is drawn in the error colour (${redShare})`);
      } else {
        assert.ok(redShare < 0.01, `${record.latex} is drawn in the text colour`);
      }
    }
  });

  it('places the images in a valid book, sized by their pixels', () => {
    const book = path.join(run.home, 'books', 'Notes.epub');
    assert.deepEqual(answer.value, {
      success: true, message: 'PDF converted successfully', file_path: book, filename: 'Notes.epub',
    });
    const problems = execFileSync(checkEpub, [book], { encoding: 'utf8', stdio: 'pipe' });
    assert.equal(problems, '');

    const text = chapters(book);
    assert.ok(!text.includes('$'), 'no formula is left as LaTeX');
    const working = sessionDirectory(run.home);
    const markdown = readFileSync(path.join(working, 'content.md'), 'utf8');
    const records = JSON.parse(readFileSync(path.join(working, 'formulas.json'), 'utf8'));
    const imageTag = (within, record) =>
      within.match(new RegExp(`<img[^>]*formula_${record.hash}\\.png[^>]*>`))?.[0];
    for (const record of records) {
      const sizing = expectedSizing(record);
      // The book's Markdown carries the whole tag; the book keeps its class and style.
      const written = imageTag(markdown, record);
      assert.ok(written, `an image for ${record.latex}`);
      assert.equal(written.includes('data-tall="true"'), Boolean(sizing.tall), written);
      for (const tag of [written, imageTag(text, record)]) {
        assert.ok(tag?.includes(`class="${sizing.className}"`), `${record.latex}: ${tag}`);
        if (sizing.style) assert.ok(tag.includes(`style="${sizing.style}"`), tag);
      }
    }
  });

  it('reports the progress in order to the main window and closes the renderer 2 s later', async () => {
    const seen = await progressSeen(run.driver);
    const total = 4;
    assert.deepEqual(seen.map((s) => s.payload), [
      { current: 0, state: 'start', total },
      ...[1, 2, 3, 4].map((current) => ({ current, state: 'update', total })),
      { current: total, state: 'done', total },
    ]);
    const doneAt = seen.at(-1).at;
    const goneAt = await run.driver.executeScript('return window.rendererGoneAt;');
    assert.ok(goneAt, 'the renderer window closes');
    // Gone about 2 s after the last formula.
    assert.ok(goneAt - doneAt >= 1800, `closed ${goneAt - doneAt} ms after the batch`);
    assert.ok(goneAt - doneAt < 6000, `closed ${goneAt - doneAt} ms after the batch`);
  });
});

describe('a renderer page that never announces itself', () => {
  let run;

  before(async () => {
    run = await startConverting({ TESSARINE_FORMULA_RENDERER_PAGE: 'absent-renderer.html' });
  });
  after(async () => {
    await run?.stop();
  });

  it('keeps every formula as LaTeX after the readiness time-out', async () => {
    const started = Date.now();
    const answer = await invoke(run.driver, 'convert_pdf_to_epub', { request: request(run.home) });
    assert.equal(answer.ok, true, answer.error);
    assert.ok(Date.now() - started >= 10000, 'the readiness wait lasts 10 s');

    const seen = await progressSeen(run.driver);
    assert.deepEqual(seen.map((s) => s.payload), [{
      current: 0, error: 'Formula renderer initialization timeout', state: 'failed', total: 4,
    }]);
    const working = sessionDirectory(run.home);
    assert.equal(existsSync(path.join(working, 'math_images')), false);
    assert.equal(existsSync(path.join(working, 'formulas.json')), false);

    const stillThere = await inPage(run.driver,
      `return await shell.window.getByLabel('formula-renderer') !== null;`);
    assert.deepEqual(stillThere, { ok: true, value: true }, 'the window is left open');

    const book = answer.value.file_path;
    assert.equal(execFileSync(checkEpub, [book], { encoding: 'utf8', stdio: 'pipe' }), '');
    const text = chapters(book);
    assert.ok(!text.includes('formula_'), 'no formula image');
    for (const latex of ['x_i', '\\mathbb{R}', faultyLatex]) {
      assert.ok(text.includes(`$${latex}$`), `${latex} stays LaTeX`);
    }
    assert.ok(text.includes('$$\\int_0^1 x^2'), 'the display formula stays LaTeX');
  });
});

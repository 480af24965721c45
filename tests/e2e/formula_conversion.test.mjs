// Formulas in the direct conversion of the real program: rendered in the renderer window into
// math_images and placed in the book as images, or kept as LaTeX when the renderer page never
// announces itself.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync, readlinkSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { startConversionSession } from './conversion_support.mjs';
import { inPage, invoke } from './harness.mjs';
import { decodePng, drawingDifference, inkSummary } from './png.mjs';

const checkEpub = process.env.TESSARINE_CHECK_EPUB;

const pageTexts = [
  'FIELD NOTES\n\n# Introduction\n\nThe energy $x_i$ of a particle lies in $\\mathbb{R}$.',
  'FIELD NOTES\n\n# Results\n\nThe law\n\n$$\n\\int_0^1 x^2\\,dx = \\frac{1}{3}\n$$\n\n' +
    'A slip of the pen: $\\frac{1}{$ in the text.',
];
const faultyLatex = '\\frac{1}{';

const request = (home, pages = pageTexts.length) => ({
  pdf_path: path.join(home, 'book.pdf'), ebook_title: 'Notes', start_page: 1, end_page: pages,
  render_formulas: true,
});

// Starts the program against a fake maker, with the main window collecting the progress events.
// The working folder of a direct conversion is kept, so the tests can look into it.
async function startConverting(env, pages = pageTexts) {
  const run = await startConversionSession(pages, { env, keepTempFiles: true });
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

// A textbook page whose equations are numbered by chapter, as tags and after the formula, and
// one whose tag is a label.
const horizon = 'd = \\sqrt{2 R h + h^{2}}';
const pythagoras = 'x^2 + y^2 = z^2';
const numberedPages = [
  `# Horizons\n\nThe horizon lies at\n\n$$${horizon} \\tag{1.1}$$\n\nfor a height $h$; ` +
    `written out,\n\n$$${horizon}$$\n\nThe law\n\n$$${pythagoras} \\tag{A}$$\n\nholds, ` +
    `as does\n\n$$${pythagoras}$$\n\nand the energy\n\n$$\nE = m c^2\n$$\n(1.3)\n\nends it.`,
];

describe('equation numbers in the direct conversion', () => {
  let run;
  let answer;

  before(async () => {
    run = await startConverting(undefined, numberedPages);
    answer = await invoke(run.driver, 'convert_pdf_to_epub',
      { request: request(run.home, numberedPages.length) });
  });
  after(async () => {
    await run?.stop();
  });

  it('takes chapter numbers out of the formula and sets them in the centred number block', () => {
    assert.equal(answer.ok, true, answer.error);
    const working = sessionDirectory(run.home);
    const records = JSON.parse(readFileSync(path.join(working, 'formulas.json'), 'utf8'));
    assert.deepEqual(records.map((r) => [r.latex, r.is_block]), [
      [horizon, true], [horizon, true], [`${pythagoras} \\tag{A}`, true], [pythagoras, true],
      ['E = m c^2', true], ['h', false],
    ]);
    // The formula of the numbered equation is the same picture as the unnumbered one.
    assert.equal(records[0].hash, records[1].hash);
    const text = chapters(answer.value.file_path);
    const numbers = [...text.matchAll(/class="equation-numbers"[^>]*>([^<]*)</g)].map((m) => m[1]);
    assert.deepEqual(numbers, ['(1.1)', '(1.3)']);
    assert.ok(!text.includes('\\tag'), 'no tag is left as text');
  });

  it('draws the label that stays in a formula beside it', () => {
    const working = sessionDirectory(run.home);
    const records = JSON.parse(readFileSync(path.join(working, 'formulas.json'), 'utf8'));
    const picture = (latex) => decodePng(readFileSync(path.join(working, 'math_images',
      `formula_${records.find((r) => r.latex === latex).hash}.png`)));
    const tagged = picture(`${pythagoras} \\tag{A}`);
    const untagged = picture(pythagoras);
    assert.ok(tagged.width >= untagged.width + 100,
      `tagged ${tagged.width} px wide, untagged ${untagged.width} px`);
    assert.ok(drawingDifference(untagged, tagged) < 0.03, 'the formula is drawn as without the tag');
  });
});

// A book with many formulas, so that a batch lasts well beyond the renderer's 2 s close delay.
const manyFormulaPages = [1, 2, 3, 4, 5].map((page) => {
  const formulas = Array.from({ length: 40 }, (_, k) => `$x_{${page},${k}} + \\alpha^{${k}}$`);
  return `FIELD NOTES\n\n# Part ${page}\n\n${formulas.join(' and ')} close the part.`;
});
const manyFormulaCount = 200;

// Starts a command in the main window without waiting for its answer.
async function startCommand(driver, name, args) {
  const started = await inPage(driver, `
    const [command, commandArgs] = args;
    window.commandAnswer = null;
    shell.invoke(command, commandArgs).then(
      (value) => { window.commandAnswer = { ok: true, value }; },
      (error) => { window.commandAnswer = { ok: false, error: String(error) }; });`, name, args);
  assert.equal(started.ok, true, started.error);
}

async function waitForProgress(driver, test, timeoutMs = 60000) {
  const until = Date.now() + timeoutMs;
  while (Date.now() < until) {
    const seen = await progressSeen(driver);
    if (seen.some((s) => test(s.payload))) return seen;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  throw new Error('the expected progress never came');
}

// The WebKit page processes of the program running in `home`.
function pageProcesses(home) {
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (!readlinkSync(`/proc/${entry}/exe`).endsWith('/WebKitWebProcess')) continue;
      const environ = readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0');
      if (environ.includes(`HOME=${home}`)) found.push(Number(entry));
    } catch {
      // a process that ended while the list was read
    }
  }
  return found;
}

function previewFormulaRecords(home, sessionId) {
  const file = path.join(home, '.local', 'share', 'Halvenor', 'Tessarine', 'preview_sessions',
    sessionId, 'formulas.json');
  return existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')) : [];
}

describe('two previews prepared back to back', () => {
  let run;

  before(async () => {
    run = await startConversionSession(manyFormulaPages);
    const listening = await inPage(run.driver, `
      window.progressSeen = [];
      await shell.event.listen('formula-progress', (message) => {
        window.progressSeen.push({ at: Date.now(), payload: message.payload });
      });`);
    assert.equal(listening.ok, true, listening.error);
  });
  after(async () => {
    await run?.stop();
  });

  it('renders every formula of both, the second starting within the first one\'s close delay',
    async () => {
      const request = {
        pdf_path: run.pdf, ebook_title: 'Many', start_page: 1, end_page: manyFormulaPages.length,
        render_formulas: true,
      };
      const first = await invoke(run.driver, 'prepare_pdf_preview', { request });
      assert.equal(first.ok, true, first.error);
      const firstDone = Date.now();
      const second = await invoke(run.driver, 'prepare_pdf_preview', { request });
      assert.equal(second.ok, true, second.error);

      const seen = await progressSeen(run.driver);
      const starts = seen.filter((s) => s.payload.state === 'start');
      assert.equal(starts.length, 2);
      assert.ok(starts[1].at - firstDone < 2000, 'the second batch began within the close delay');
      const done = seen.filter((s) => s.payload.state === 'done');
      assert.ok(done[1].at - starts[1].at > 2000, 'and lasted past the first batch\'s close');
      for (const answer of [first, second]) {
        const records = previewFormulaRecords(run.home, answer.value.session_id);
        assert.equal(records.length, manyFormulaCount, 'every formula rendered');
      }
    });
});

// The program's log file in `home`.
function programLog(home) {
  return readFileSync(
    path.join(home, '.local', 'share', 'Halvenor.Tessarine', 'logs', 'Tessarine.log'), 'utf8');
}

describe('a renderer page that ends in the middle of a batch', () => {
  let run;

  before(async () => {
    run = await startConverting(undefined, manyFormulaPages);
  });
  after(async () => {
    await run?.stop();
  });

  it('finishes the batch at once with the remaining formulas as LaTeX', async () => {
    const ownPages = pageProcesses(run.home);
    await startCommand(run.driver, 'convert_pdf_to_epub',
      { request: request(run.home, manyFormulaPages.length) });
    await waitForProgress(run.driver, (p) => p.state === 'update');
    const rendererPages = pageProcesses(run.home).filter((pid) => !ownPages.includes(pid));
    assert.equal(rendererPages.length, 1, 'the renderer window has a page process of its own');
    // WebKit's driver gives up its session when any page ends, so from here on the program is
    // watched through its files and its log.
    process.kill(rendererPages[0], 'SIGKILL');

    // Each remaining formula would otherwise wait out its 60 s.
    const book = path.join(run.home, 'books', 'Notes.epub');
    const until = Date.now() + 30000;
    while (!existsSync(book) && Date.now() < until) {
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    assert.ok(existsSync(book), 'the book is written within 30 s of the page\'s end');
    await new Promise((resolve) => setTimeout(resolve, 500));  // the book is complete
    assert.equal(execFileSync(checkEpub, [book], { encoding: 'utf8', stdio: 'pipe' }), '');

    const log = programLog(run.home);
    assert.match(log, /\[WARN\] The page of window formula-renderer crashed/);
    assert.match(log, /\[WARN\] Formula renderer stopped; failing its open requests/);
    assert.match(log, /\[INFO\] Formula renderer window closed after its page stopped/);
    const [, succeeded, failed] = log.match(/Batch rendering completed: (\d+) succeeded, (\d+) failed/);
    assert.equal(Number(succeeded) + Number(failed), manyFormulaCount);
    assert.ok(Number(failed) > 0);

    const working = sessionDirectory(run.home);
    const recordsFile = path.join(working, 'formulas.json');
    const rendered = existsSync(recordsFile) ? JSON.parse(readFileSync(recordsFile, 'utf8')) : [];
    assert.equal(rendered.length, Number(succeeded));
    const latexLeft = [...chapters(book).matchAll(/\$(x_\{[^$]*)\$/g)].map((m) => m[1]);
    assert.equal(latexLeft.length, Number(failed), 'the rest stay LaTeX');
    for (const latex of latexLeft) {
      assert.ok(!rendered.some((record) => record.latex === latex), latex);
    }
  });
});

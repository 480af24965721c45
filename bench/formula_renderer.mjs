// Renders 300 formulas of mixed size in the real renderer window under Xvfb, twice: by the
// page alone (its own image making, called in the window) and through the whole exchange of a
// direct conversion (events both ways, PNG decode and file write in step 2). Prints formulas
// per second and the share of the time spent outside the page; the main window, which hears
// every request and answer, splits each formula of the batch into the time from request to
// answer (the page's preview and image, the answer's trip) and from answer to next request
// (the back end's round: result, progress, next request).
// Run: bash bench/formula_renderer.sh (after building).
import { readFileSync } from 'node:fs';
import path from 'node:path';

import { startConversionSession } from '../tests/e2e/conversion_support.mjs';
import { inPage, invoke, switchToLabel } from '../tests/e2e/harness.mjs';

const COUNT = 300;
const PER_PAGE = 30;

const templates = [
  (i) => ({ latex: `x_{${i}}`, block: false }),
  (i) => ({ latex: `\\alpha + \\beta^{${i}}`, block: false }),
  (i) => ({ latex: `\\frac{a_${i}}{b}`, block: false }),
  (i) => ({ latex: `\\mathbb{R}^{${i}}`, block: false }),
  (i) => ({ latex: `\\sqrt{x^2 + ${i}}`, block: false }),
  (i) => ({ latex: `\\int_0^{${i}} e^{-x^2}\\,dx = \\frac{\\sqrt{\\pi}}{2}`, block: true }),
  (i) => ({ latex: `\\sum_{k=1}^{${i}} \\frac{1}{k^2} \\le \\frac{\\pi^2}{6}`, block: true }),
  (i) => ({ latex: `\\begin{pmatrix} ${i} & 2 \\\\ 3 & 4 \\end{pmatrix}`, block: true }),
  (i) => ({
    latex: `f(x) = \\begin{cases} x^{${i}} & x \\ge 0 \\\\ -x & x < 0 \\end{cases}`, block: true,
  }),
  (i) => ({
    latex: `\\nabla \\times \\mathbf{E} = -\\frac{\\partial \\mathbf{B}}{\\partial t} + ${i}`,
    block: true,
  }),
];
const formulas = Array.from({ length: COUNT }, (_, i) => templates[i % templates.length](i));

// OCR pages holding the formulas, display ones on lines of their own.
const pageTexts = [];
for (let start = 0; start < COUNT; start += PER_PAGE) {
  const parts = [`# Part ${start / PER_PAGE + 1}`];
  for (const { latex, block } of formulas.slice(start, start + PER_PAGE)) {
    parts.push(block ? `$$\n${latex}\n$$` : `Some text with $${latex}$ inside.`);
  }
  pageTexts.push(parts.join('\n\n'));
}

const run = await startConversionSession(pageTexts, { scriptTimeout: 600000 });
const { driver, home } = run;
try {
  // 1. The page alone, in a renderer window opened as the back end opens it.
  const opened = await inPage(driver, `
    let announced;
    const ready = new Promise((resolve) => { announced = resolve; });
    await shell.event.once('formula-renderer-ready', () => announced());
    await shell.window.create('formula-renderer', {
      url: 'formula-renderer.html', width: 420, height: 260, alwaysOnTop: true, focus: false });
    await ready;`);
  if (!opened.ok) throw new Error(opened.error);
  await switchToLabel(driver, 'formula-renderer');
  const alone = await inPage(driver, `
    const { makeImage } = await import('/formula-renderer/formula-renderer.js');
    const started = performance.now();
    let failed = 0;
    for (const { latex, block } of args[0]) {
      const result = await makeImage(latex, block);
      if (!result.success) failed += 1;
    }
    return { ms: performance.now() - started, failed };`, formulas);
  if (!alone.ok) throw new Error(alone.error);
  await switchToLabel(driver, 'main');
  await inPage(driver, `
    await (await shell.window.getByLabel('formula-renderer')).destroy();`);
  for (let i = 0; i < 50; i += 1) {
    const gone = await inPage(driver, `return await shell.window.getByLabel('formula-renderer') === null;`);
    if (gone.value) break;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }

  // 2. The whole exchange in a direct conversion.
  await inPage(driver, `
    window.progressSeen = [];
    window.exchange = [];
    await shell.event.listen('formula-progress', (message) => {
      window.progressSeen.push({ at: performance.now(), ...message.payload });
    });
    for (const [event, kind] of [['render-formula', 'request'], ['formula-rendered', 'answer']]) {
      await shell.event.listen(event, () => window.exchange.push([kind, performance.now()]));
    }`);
  const answer = await invoke(driver, 'convert_pdf_to_epub', { request: {
    pdf_path: run.pdf, ebook_title: 'Bench', start_page: 1,
    end_page: pageTexts.length, render_formulas: true,
  } });
  if (!answer.ok) throw new Error(answer.error);
  const seen = await driver.executeScript('return window.progressSeen;');
  const exchange = await driver.executeScript('return window.exchange;');
  let answering = 0;
  let answered = 0;
  let nextRequest = 0;
  let followed = 0;
  for (let i = 0; i + 1 < exchange.length; i += 1) {
    const [kind, at] = exchange[i];
    const [nextKind, nextAt] = exchange[i + 1];
    if (kind === 'request' && nextKind === 'answer') {
      answering += nextAt - at;
      answered += 1;
    } else if (kind === 'answer' && nextKind === 'request') {
      nextRequest += nextAt - at;
      followed += 1;
    }
  }
  const batchMs = seen.at(-1).at - seen[0].at;
  const rendered = seen[0].total;

  // Step 2's own milestones: the batch ends, then the PNGs are decoded and written.
  const log = readFileSync(path.join(home, '.local', 'share', 'Halvenor.Tessarine', 'logs',
    'Tessarine.log'), 'utf8');
  const milestone = (name) => {
    const found = [...log.matchAll(new RegExp(`PDF timeline \\+([0-9.]+)s: ${name}`, 'g'))].at(-1);
    return found ? Number(found[1]) * 1000 : NaN;
  };
  const writeMs = milestone('Generated formula PNG assets') -
    milestone('Rendered formulas with isolated service');

  const pageMs = alone.value.ms;
  const exchangeMs = batchMs + writeMs;
  // The conversion renders the formulas its extraction found; the page alone did all COUNT.
  const pageMsPerFormula = pageMs / COUNT;
  const exchangeMsPerFormula = exchangeMs / rendered;
  console.log(`page alone:       ${COUNT} formulas (${alone.value.failed} failed) in ` +
    `${pageMs.toFixed(0)} ms, ${(1000 / pageMsPerFormula).toFixed(1)} formulas/s`);
  console.log(`conversion batch: ${rendered} formulas in ${batchMs.toFixed(0)} ms, ` +
    `${(rendered / batchMs * 1000).toFixed(1)} formulas/s`);
  console.log(`per formula:      request to answer ${(answering / answered).toFixed(1)} ms, ` +
    `answer to next request ${(nextRequest / followed).toFixed(1)} ms`);
  console.log(`PNG decode+write: ${writeMs.toFixed(0)} ms`);
  console.log(`render to files:  ${(1000 / exchangeMsPerFormula).toFixed(1)} formulas/s`);
  console.log(`outside the page: ${(100 * (1 - pageMsPerFormula / exchangeMsPerFormula)).toFixed(1)} % ` +
    `(${(exchangeMsPerFormula - pageMsPerFormula).toFixed(2)} ms per formula)`);
} finally {
  await run.stop();
}

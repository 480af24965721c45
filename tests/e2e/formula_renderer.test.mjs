// The formula renderer page in the real program: the main window opens the renderer window as
// the back end does and exchanges its events with it, so the pictures are those of a batch.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';

import { artifacts, inPage, startSession, switchToLabel } from './harness.mjs';
import { decodePng, drawingDifference, inkSummary } from './png.mjs';

const goldenDir = path.join(path.dirname(fileURLToPath(import.meta.url)), 'golden');
// TESSARINE_UPDATE_GOLDEN=1 writes the pictures of this run as the new golden images.
const updateGolden = process.env.TESSARINE_UPDATE_GOLDEN === '1';

const formulas = [
  { name: 'integral', latex: '\\int_0^\\infty e^{-x^2}\\,dx = \\frac{\\sqrt{\\pi}}{2}', isBlock: true },
  { name: 'fraction', latex: '\\frac{a+b}{c}', isBlock: false },
  { name: 'blackboard', latex: 'x \\in \\mathbb{R}', isBlock: false },
  { name: 'matrix', latex: 'A = \\begin{pmatrix} 1 & 2 \\\\ 3 & 4 \\end{pmatrix}', isBlock: true },
  { name: 'latex-error', latex: '\\frac{1}{', isBlock: true },
];

const isInk = (picture, x, y) => {
  const at = (y * picture.width + x) * 4;
  const [r, g, b, a] = picture.data.subarray(at, at + 4);
  return a > 2 && (r < 250 || g < 250 || b < 250);
};

// How many of the columns [from, to) of the picture hold ink.
function inkColumns(picture, from, to) {
  let count = 0;
  for (let x = from; x < Math.min(to, picture.width); x += 1) {
    let inked = false;
    for (let y = 0; y < picture.height && !inked; y += 1) inked = isInk(picture, x, y);
    if (inked) count += 1;
  }
  return count;
}

// The part of `tagged` where `untagged` would lie: as wide as `untagged`, from the first row
// that holds ink in those columns (a taller tag may start the crop higher up).
function leftPart(tagged, untagged) {
  let top = 0;
  const inkedRow = (y) => {
    for (let x = 0; x < untagged.width; x += 1) if (isInk(tagged, x, y)) return true;
    return false;
  };
  while (top < tagged.height && !inkedRow(top)) top += 1;
  top = Math.max(0, top - 3);
  const width = untagged.width;
  const height = Math.min(untagged.height, tagged.height - top);
  const data = Buffer.alloc(width * height * 4);
  for (let y = 0; y < height; y += 1) {
    tagged.data.copy(data, y * width * 4, ((top + y) * tagged.width) * 4,
      ((top + y) * tagged.width + width) * 4);
  }
  return { width, height, data };
}

// Opens the renderer window from the main page and waits for its announcement.
async function openRenderer(driver) {
  const opened = await inPage(driver, `
    let announced;
    const ready = new Promise((resolve) => { announced = resolve; });
    await shell.event.once('formula-renderer-ready', (message) => announced(message.payload));
    await shell.window.create('formula-renderer', {
      url: 'formula-renderer.html', title: 'Formula Renderer', width: 420, height: 260,
      resizable: false, alwaysOnTop: true, skipTaskbar: true, center: true, focus: false,
    });
    return await ready;`);
  assert.deepEqual(opened, { ok: true, value: { ready: true } }, opened.error);
}

// Sends one render request and answers the page's result.
async function renderInPage(driver, formula) {
  const answer = await inPage(driver, `
    const [latex, isBlock] = args;
    const requestId = crypto.randomUUID();
    let settle;
    const result = new Promise((resolve) => { settle = resolve; });
    const stop = await shell.event.listen('formula-rendered', (message) => {
      if (message.payload && message.payload.request_id === requestId) settle(message.payload);
    });
    await shell.event.emit('render-formula', { request_id: requestId, latex, is_block: isBlock });
    const payload = await result;
    stop();
    return payload;`, formula.latex, formula.isBlock);
  assert.equal(answer.ok, true, answer.error);
  return answer.value;
}

describe('the formula renderer page', () => {
  let session;
  let driver;

  before(async () => {
    session = await startSession();
    driver = session.driver;
    await switchToLabel(driver, 'main');
    await openRenderer(driver);
  });
  after(async () => {
    await session?.stop();
  });

  it('draws each formula with KaTeX fonts, cropped to its ink, like the golden images', async () => {
    mkdirSync(path.join(artifacts, 'formulas'), { recursive: true });
    for (const formula of formulas) {
      const result = await renderInPage(driver, formula);
      assert.equal(result.success, true, `${formula.name}: ${result.error}`);
      const bytes = Buffer.from(result.base64, 'base64');
      writeFileSync(path.join(artifacts, 'formulas', `${formula.name}.png`), bytes);
      const picture = decodePng(bytes);
      assert.equal(picture.width, result.width);
      assert.equal(picture.height, result.height);

      // One CSS pixel (3 canvas pixels) of transparent margin around the ink, none beyond.
      const inkRows = [];
      for (let y = 0; y < picture.height; y += 1) {
        const row = picture.data.subarray(y * picture.width * 4, (y + 1) * picture.width * 4);
        let inked = false;
        for (let x = 0; x < row.length && !inked; x += 4) {
          inked = row[x + 3] > 2 && (row[x] < 250 || row[x + 1] < 250 || row[x + 2] < 250);
        }
        inkRows.push(inked);
      }
      assert.equal(inkRows.indexOf(true), 3, `${formula.name}: top margin`);
      assert.equal(picture.height - 1 - inkRows.lastIndexOf(true), 3, `${formula.name}: bottom`);

      const { redShare } = inkSummary(picture);
      if (formula.name === 'latex-error') {
        assert.ok(redShare > 0.5, `the faulty source is drawn in the error colour (${redShare})`);
      } else {
        assert.ok(redShare < 0.01, `${formula.name} is drawn in the text colour (${redShare})`);
      }

      const goldenFile = path.join(goldenDir, `${formula.name}.png`);
      if (updateGolden || !existsSync(goldenFile)) {
        assert.ok(updateGolden, `no golden image ${goldenFile}; run with TESSARINE_UPDATE_GOLDEN=1`);
        writeFileSync(goldenFile, bytes);
        continue;
      }
      const golden = decodePng(readFileSync(goldenFile));
      assert.ok(Math.abs(golden.width - picture.width) <= 6 &&
                Math.abs(golden.height - picture.height) <= 6,
      `${formula.name}: ${picture.width}x${picture.height}, golden ${golden.width}x${golden.height}`);
      // A changed glyph or font shows; anti-aliasing and sub-pixel placement do not.
      const share = drawingDifference(golden, picture);
      assert.ok(share < 0.03, `${formula.name}: ${(share * 100).toFixed(2)} % of pixels differ`);
    }
  });

  it('draws an equation tag left in a formula beside it, never over it', async () => {
    mkdirSync(path.join(artifacts, 'formulas'), { recursive: true });
    const pairs = [
      ['letter', 'x^2 + y^2 = z^2', '\\tag{A}'],
      ['number-and-letter', 'd = \\sqrt{2 R h + h^{2}}', '\\tag{1a}'],
      ['starred', '\\varphi_{k+1} = \\varphi_k - \\frac{f(\\varphi_k)}{g(\\varphi_k)}',
        '\\tag*{B}'],
    ];
    for (const [name, latex, tag] of pairs) {
      const drawn = {};
      for (const [kind, text] of [['untagged', latex], ['tagged', `${latex} ${tag}`]]) {
        const result = await renderInPage(driver, { latex: text, isBlock: true });
        assert.equal(result.success, true, `${name} ${kind}: ${result.error}`);
        const bytes = Buffer.from(result.base64, 'base64');
        writeFileSync(path.join(artifacts, 'formulas', `tag-${name}-${kind}.png`), bytes);
        drawn[kind] = decodePng(bytes);
      }
      const { untagged, tagged } = drawn;
      // The tag adds its own width, after a gap of about 1em (66 pixels at 22 px and scale 3).
      assert.ok(tagged.width >= untagged.width + 100,
        `${name}: tagged ${tagged.width} px wide, untagged ${untagged.width} px`);
      assert.ok(inkColumns(tagged, untagged.width + 40, tagged.width) > 0,
        `${name}: the tag is drawn right of the formula`);
      assert.equal(inkColumns(tagged, untagged.width, untagged.width + 40), 0,
        `${name}: a gap separates the tag from the formula`);
      // The formula itself is drawn as without its tag: nothing lies over it.
      const formula = leftPart(tagged, untagged);
      const share = drawingDifference(untagged, formula);
      assert.ok(share < 0.03, `${name}: ${(share * 100).toFixed(2)} % of the formula's pixels differ`);
    }
  });

  it('shows the progress of the batch on its status card', async () => {
    const cases = [
      [{ state: 'start', current: 0, total: 0 }, 'Rendering formulas…'],
      [{ state: 'update', current: 2, total: 5 }, 'Rendering formula 2/5'],
      [{ state: 'update' }, 'Rendering formula 2/5'],
      [null, 'Rendering formula 2/5'],
      [{ state: 'update', current: 0, total: 0 }, 'Rendering formulas…'],
      [{ state: 'failed', current: 0, total: 3 }, 'Failed: Unknown error'],
      [{ state: 'failed', error: 'Formula renderer initialization timeout' },
        'Failed: Formula renderer initialization timeout'],
      [{ state: 'done', current: 3, total: 3 }, 'Rendering completed. Window will close.'],
    ];
    for (const [payload, text] of cases) {
      await switchToLabel(driver, 'main');
      const sent = await inPage(driver, `await shell.event.emit('formula-progress', args[0]);`,
        payload);
      assert.equal(sent.ok, true, sent.error);
      await switchToLabel(driver, 'formula-renderer');
      let shown;
      for (let i = 0; i < 50 && shown !== text; i += 1) {
        shown = await driver.executeScript(
          'return document.getElementById("status-text").textContent;');
        if (shown !== text) await new Promise((resolve) => setTimeout(resolve, 20));
      }
      assert.equal(shown, text, JSON.stringify(payload));
    }
    // The page may not close its own window (it may only exchange events).
    await new Promise((resolve) => setTimeout(resolve, 2500));
    await switchToLabel(driver, 'main');
    const exists = await inPage(driver, `return await shell.window.getByLabel('formula-renderer') !== null;`);
    assert.deepEqual(exists, { ok: true, value: true });
  });
});

// The formula renderer window: typesets each requested formula with KaTeX, captures it as a
// tightly cropped PNG at three times its CSS size and answers the back end; shows the batch's
// progress on a small status card. Speaks only through the shell's events.
import katex from '/vendor/katex/katex.mjs';
import { drawPicture, pictureOf, readPageStyles } from '/formula-renderer/capture.js';
import { cropCanvasToInk } from '/formula-renderer/ink-crop.js';

const SCALE = 3;
const CROP_MARGIN = Math.ceil(1 * SCALE);
const CLOSE_DELAY_MS = 2000;
const PNG_PREFIX = 'data:image/png;base64,';
const TYPESETTING = { throwOnError: false, strict: false };

const progress = { total: 0, current: 0 };

console.log('[FormulaRenderer] Service started');
const shell = window.__TESSARINE__;
const events = shell?.event;
const ownWindow = shell?.window?.getCurrent();

const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));

// The style rules and KaTeX's faces every capture draws with, read once; a reading that
// fails is not kept, so the next capture reads them again.
let pageStyles;
const captureStyles = () =>
  (pageStyles ??= readPageStyles(document).catch((error) => {
    pageStyles = undefined;
    throw error;
  }));
// One canvas to draw into and one for the crop, reused by every capture.
const drawing = document.createElement('canvas');
const cropped = document.createElement('canvas');

function setStatus(text) {
  const status = document.getElementById('status-text');
  if (status) status.textContent = text;
}

// The formula the user sees fades and slides into place.
function showPreview(latex, isBlock) {
  const preview = document.getElementById('preview');
  if (!preview) return;
  preview.replaceChildren();
  const formula = document.createElement('div');
  formula.className = 'formula entering';
  try {
    katex.render(latex, formula, { ...TYPESETTING, displayMode: isBlock });
  } catch {
    formula.textContent = latex;
  }
  preview.appendChild(formula);
  requestAnimationFrame(() => formula.classList.remove('entering'));
}

// Exported for the benchmark, which times the page's own work apart from the exchange.
export async function makeImage(latex, isBlock) {
  try {
    const container = document.createElement('div');
    Object.assign(container.style, {
      position: 'absolute',
      left: '0',
      top: '0',
      opacity: '0',
      pointerEvents: 'none',
      overflow: 'hidden',
      fontSize: '22px',
    });
    (document.getElementById('render-root') ?? document.body).appendChild(container);

    const wrapper = document.createElement('div');
    wrapper.className = 'formula-render-wrapper';
    Object.assign(wrapper.style, {
      whiteSpace: 'nowrap',
      maxWidth: 'none',
      display: 'inline-block',
      padding: '24px',
      background: 'transparent',
    });
    container.appendChild(wrapper);
    // A parse error is drawn in KaTeX's error colour and becomes the image.
    katex.render(latex, wrapper, { ...TYPESETTING, displayMode: isBlock });

    await document.fonts.ready;
    // The picture of the laid-out formula loads while the frame passes; it is drawn after it.
    const [picture] = await Promise.all([
      captureStyles().then((styles) => pictureOf(wrapper, styles)),
      nextFrame(),
    ]);
    // Foreign-object rendering through the browser itself, with KaTeX's fonts inside.
    const image = cropCanvasToInk(drawPicture(picture, SCALE, drawing), CROP_MARGIN, cropped);
    container.remove();
    const url = image.toDataURL('image/png');
    return {
      success: true,
      base64: url.startsWith(PNG_PREFIX) ? url.slice(PNG_PREFIX.length) : url,
      width: image.width,
      height: image.height,
    };
  } catch (error) {
    const failure = { success: false };
    if (error?.message) failure.error = error.message;
    return failure;
  }
}

async function onRenderFormula({ payload }) {
  const { request_id: requestId, latex, is_block: isBlock } = payload ?? {};
  console.log('[FormulaRenderer] Received render request:', requestId);
  showPreview(latex, isBlock);
  const result = await makeImage(latex, isBlock);
  console.log(`[FormulaRenderer] Sending result for request ${requestId}`);
  await events.emit('formula-rendered', { request_id: requestId, ...result });
}

function closeLater() {
  setTimeout(async () => {
    try {
      await ownWindow.close();
    } catch (error) {
      // The window may only exchange events; the back end closes it anyway.
      console.error('[FormulaRenderer] Failed to close window', error);
    }
  }, CLOSE_DELAY_MS);
}

function onProgress({ payload }) {
  const update = payload ?? {};
  if (typeof update.total === 'number') progress.total = update.total;
  if (typeof update.current === 'number') progress.current = update.current;
  if (update.state === 'done') {
    setStatus('Rendering completed. Window will close.');
    closeLater();
  } else if (update.state === 'failed') {
    setStatus(`Failed: ${update.error ?? 'Unknown error'}`);
    closeLater();
  } else if (progress.total > 0) {
    setStatus(`Rendering formula ${progress.current}/${progress.total}`);
  } else {
    setStatus('Rendering formulas…');
  }
}

async function start() {
  // Inlining the faces takes a moment; it runs while the first request is on its way. A face
  // that cannot be loaded fails only the captures whose text needs it.
  captureStyles().catch(() => {});
  // Both listeners are in place before the announcement, so no request can be lost.
  await events.listen('render-formula', onRenderFormula);
  await events.listen('formula-progress', onProgress);
  console.log('[FormulaRenderer] Listening for render-formula & formula-progress events...');
  await events.emit('formula-renderer-ready', { ready: true });
  console.log('[FormulaRenderer] Service ready signal sent');
}

if (events) {
  start().catch((error) => console.error('[FormulaRenderer] Start-up failed', error));
} else {
  console.warn('[FormulaRenderer] The shell event interface is missing; not announcing');
}

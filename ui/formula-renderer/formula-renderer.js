// The formula renderer window: typesets each requested formula with KaTeX, captures it as a
// tightly cropped PNG at three times its CSS size and answers the back end; shows the batch's
// progress on a small status card. Speaks only through the shell's events.
import katex from '/vendor/katex/katex.mjs';
import '/vendor/html-to-image/html-to-image.js';
import { cropCanvasToInk } from '/formula-renderer/ink-crop.js';

const { toCanvas } = globalThis.htmlToImage;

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

function dataUrl(blob) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result);
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(blob);
  });
}

// KaTeX's @font-face rules with their woff2 files inlined, by font family, made once. A picture
// drawn through a foreign object cannot load fonts of its own, so each capture carries the
// faces its formula uses; the same text for the same faces every time, so the browser draws
// with the faces themselves rather than a fallback while they load.
let fontFacesByFamily;
function katexFontFaces() {
  fontFacesByFamily ??= (async () => {
    const faces = new Map();
    for (const sheet of document.styleSheets) {
      for (const rule of sheet.cssRules) {
        if (!(rule instanceof CSSFontFaceRule)) continue;
        const family = rule.style.getPropertyValue('font-family').replace(/["']/g, '').trim();
        const woff2 = rule.style.getPropertyValue('src').match(/url\(["']?([^"')]+\.woff2)["']?\)/);
        if (!woff2) continue;
        const response = await fetch(new URL(woff2[1], sheet.href ?? document.baseURI));
        const data = (await dataUrl(await response.blob())).replace(/^data:[^,]*,/, '');
        const face =
          `@font-face{font-family:${family};` +
          `font-style:${rule.style.getPropertyValue('font-style') || 'normal'};` +
          `font-weight:${rule.style.getPropertyValue('font-weight') || 'normal'};` +
          `src:url(data:font/woff2;base64,${data}) format("woff2");}`;
        faces.set(family, (faces.get(family) ?? '') + face);
      }
    }
    return faces;
  })();
  return fontFacesByFamily;
}

// Style properties a capture copies onto its clone: every one the loaded style sheets set
// (KaTeX's among them), and those KaTeX writes on its elements or the wrapper needs. The
// library copies all of them otherwise, which costs about ten times as much per formula.
const ALWAYS_COPIED = [
  'display', 'position', 'top', 'right', 'bottom', 'left', 'width', 'height', 'min-width',
  'max-width', 'min-height', 'vertical-align', 'box-sizing', 'margin-top', 'margin-right',
  'margin-bottom', 'margin-left', 'padding-top', 'padding-right', 'padding-bottom',
  'padding-left', 'border-top-width', 'border-right-width', 'border-bottom-width',
  'border-left-width', 'border-top-style', 'border-right-style', 'border-bottom-style',
  'border-left-style', 'border-top-color', 'border-right-color', 'border-bottom-color',
  'border-left-color', 'color', 'background-color', 'font-family', 'font-size', 'font-style',
  'font-weight', 'font-variant', 'line-height', 'white-space', 'white-space-collapse',
  'text-wrap-mode', 'text-align', 'text-indent', 'letter-spacing', 'word-spacing', 'direction',
  'overflow-x', 'overflow-y', 'fill', 'stroke', 'transform', 'opacity', 'visibility',
];
let copiedProperties;
function captureStyleProperties() {
  if (!copiedProperties) {
    const names = new Set(ALWAYS_COPIED);
    for (const sheet of document.styleSheets) {
      for (const rule of sheet.cssRules) {
        if (!(rule instanceof CSSStyleRule)) continue;
        for (let i = 0; i < rule.style.length; i += 1) names.add(rule.style[i]);
      }
    }
    copiedProperties = [...names];
  }
  return copiedProperties;
}

// The inlined faces of every font family the element and its descendants use.
async function fontFacesFor(element) {
  const faces = await katexFontFaces();
  const used = new Set();
  for (const node of [element, ...element.querySelectorAll('*')]) {
    for (const family of getComputedStyle(node).fontFamily.split(',')) {
      used.add(family.replace(/["']/g, '').trim());
    }
  }
  return [...used].map((family) => faces.get(family) ?? '').join('');
}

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
    await nextFrame();
    // Foreign-object rendering through the browser itself, with KaTeX's fonts inside.
    const canvas = await toCanvas(wrapper, {
      pixelRatio: SCALE,
      fontEmbedCSS: await fontFacesFor(wrapper),
      includeStyleProperties: captureStyleProperties(),
    });
    const cropped = cropCanvasToInk(canvas, CROP_MARGIN);
    container.remove();
    const url = cropped.toDataURL('image/png');
    return {
      success: true,
      base64: url.startsWith(PNG_PREFIX) ? url.slice(PNG_PREFIX.length) : url,
      width: cropped.width,
      height: cropped.height,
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

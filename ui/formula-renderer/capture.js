// Draws an element into a canvas through the browser's own rendering: the element's markup goes
// into an SVG foreign object, and the SVG is drawn as an image. Such a picture is a document of
// its own that may load nothing, so it carries the page's style rules and the font faces its
// text uses. Both are read from the page once, with the faces' woff2 files inlined, and encoded
// once; a capture only serialises the element and picks the rules and faces it needs, because
// every rule and face a picture holds is parsed again each time it is drawn.

const SVG_NS = 'http://www.w3.org/2000/svg';
const XHTML_NS = 'http://www.w3.org/1999/xhtml';
const DATA_URL_PREFIX = 'data:image/svg+xml;charset=utf-8,';
// What the captured element inherits from where it stands in the page.
const INHERITED_PROPERTIES = [
  'color', 'font-family', 'font-size', 'font-style', 'font-weight', 'letter-spacing',
  'line-height', 'word-spacing',
];

// The class names each branch of a selector list needs on some element before it can match.
// Classes inside :not(...) are left out, so a branch is never thought unable to match when it can.
export function selectorClassSets(selectorText) {
  return selectorText.split(',').map((branch) => {
    const classes = branch.replace(/:not\([^)]*\)/g, '').match(/\.[\w-]+/g) ?? [];
    return classes.map((name) => name.slice(1));
  });
}

// Style rules ({classSets, text}, classSets null for rules that are not plain style rules) that
// may match some element carrying only the given classes; the others cannot apply.
export function rulesForClasses(rules, classes) {
  return rules.filter(
    ({ classSets }) =>
      classSets === null || classSets.some((needed) => needed.every((name) => classes.has(name))),
  );
}

const normalWeight = (weight) => ({ normal: '400', bold: '700' })[weight] ?? weight;

// The font faces ({family, weight, style}) that text in the given computed fonts
// ({families, weight, style}) draws with: for each family the page defines, its face of that
// weight and style, or all its faces when it has no such face (the browser then picks the
// nearest one, so faces that could not be loaded are left out while others of the family were).
export function facesForFonts(faces, fonts) {
  const picked = new Set();
  for (const { families, weight, style } of fonts) {
    for (const family of families) {
      const ofFamily = faces.filter((face) => face.family === family);
      const exact = ofFamily.filter(
        (face) => face.weight === normalWeight(weight) && face.style === style,
      );
      const loaded = ofFamily.filter((face) => !face.error);
      const nearest = loaded.length > 0 ? loaded : ofFamily;
      for (const face of exact.length > 0 ? exact : nearest) picked.add(face);
    }
  }
  return [...picked];
}

// The encoded @font-face rules of the faces a picture needs. A face that could not be loaded
// fails only the pictures that need it, with the reason it could not be loaded.
export function encodedFaces(faces) {
  const missing = faces.find((face) => face.error);
  if (missing) throw new Error(missing.error);
  return faces.map((face) => face.encoded).join('');
}

const unquoted = (family) => family.replace(/["']/g, '').trim();

function escapeAttribute(text) {
  return text.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;');
}

function base64Of(buffer) {
  const bytes = new Uint8Array(buffer);
  let text = '';
  for (let at = 0; at < bytes.length; at += 0x8000) {
    text += String.fromCharCode(...bytes.subarray(at, at + 0x8000));
  }
  return btoa(text);
}

// A face with its woff2 file inlined, or with the reason the file could not be loaded.
async function inlinedFace(rule, baseUrl) {
  const woff2 = rule.style.getPropertyValue('src').match(/url\(["']?([^"')]+\.woff2)["']?\)/);
  if (!woff2) return null;
  const family = unquoted(rule.style.getPropertyValue('font-family'));
  const weight = normalWeight(rule.style.getPropertyValue('font-weight') || '400');
  const style = rule.style.getPropertyValue('font-style') || 'normal';
  const unloaded = `Font ${woff2[1]} could not be loaded`;
  try {
    const response = await fetch(new URL(woff2[1], baseUrl));
    if (!response.ok) return { family, weight, style, error: unloaded };
    const text =
      `@font-face{font-family:${family};font-style:${style};font-weight:${weight};` +
      `src:url(data:font/woff2;base64,${base64Of(await response.arrayBuffer())}) format("woff2")}`;
    return { family, weight, style, encoded: encodeURIComponent(text) };
  } catch {
    return { family, weight, style, error: unloaded };
  }
}

// The style rules and inlined font faces of the document's style sheets. A face whose file
// cannot be loaded is kept with its reason ({family, weight, style, error}).
export async function readPageStyles(document) {
  const rules = [];
  const faces = [];
  for (const sheet of document.styleSheets) {
    for (const rule of sheet.cssRules) {
      if (rule instanceof CSSFontFaceRule) {
        const face = await inlinedFace(rule, sheet.href ?? document.baseURI);
        if (face) faces.push(face);
      } else {
        rules.push({
          classSets: rule instanceof CSSStyleRule ? selectorClassSets(rule.selectorText) : null,
          encoded: encodeURIComponent(rule.cssText),
        });
      }
    }
  }
  return { rules, faces };
}

// The computed fonts of the elements that hold visible text. KaTeX's MathML copy is clipped
// to nothing, so its text draws nothing.
function fontsOfText(element) {
  const document = element.ownerDocument;
  const walker = document.createTreeWalker(
    element,
    NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT,
    (node) =>
      node.nodeType === Node.ELEMENT_NODE && node.classList.contains('katex-mathml')
        ? NodeFilter.FILTER_REJECT
        : NodeFilter.FILTER_ACCEPT,
  );
  const seen = new Set();
  const fonts = [];
  while (walker.nextNode()) {
    const node = walker.currentNode;
    if (node.nodeType !== Node.TEXT_NODE || node.data.trim() === '') continue;
    const parent = node.parentElement;
    if (seen.has(parent)) continue;
    seen.add(parent);
    const style = getComputedStyle(parent);
    fonts.push({
      families: style.fontFamily.split(',').map(unquoted),
      weight: style.fontWeight,
      style: style.fontStyle,
    });
  }
  return fonts;
}

function classesIn(element) {
  const classes = new Set(element.classList);
  for (const node of element.querySelectorAll('[class]')) {
    for (const name of node.classList) classes.add(name);
  }
  return classes;
}

function loadImage(url) {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error('The formula picture could not be drawn'));
    image.src = url;
  });
}

// The picture of a laid-out element, ready to be drawn: {image, width, height} in CSS pixels.
export function pictureOf(element, styles) {
  const box = element.getBoundingClientRect();
  const width = Math.max(1, Math.ceil(box.width));
  const height = Math.max(1, Math.ceil(box.height));
  const inherited = getComputedStyle(element.parentElement ?? element);
  const rootStyle = INHERITED_PROPERTIES.map(
    (name) => `${name}:${inherited.getPropertyValue(name)}`,
  ).join(';');
  const faces = encodedFaces(facesForFonts(styles.faces, fontsOfText(element)));
  const rules = rulesForClasses(styles.rules, classesIn(element));
  const head =
    `<svg xmlns="${SVG_NS}" width="${width}" height="${height}" ` +
    `viewBox="0 0 ${width} ${height}"><style><![CDATA[`;
  const tail =
    `]]></style><foreignObject x="0" y="0" width="100%" height="100%">` +
    `<div xmlns="${XHTML_NS}" style="${escapeAttribute(rootStyle)}">` +
    `${new XMLSerializer().serializeToString(element)}</div></foreignObject></svg>`;
  const url =
    DATA_URL_PREFIX +
    encodeURIComponent(head) +
    faces +
    rules.map((rule) => rule.encoded).join('') +
    encodeURIComponent(tail);
  return loadImage(url).then((image) => ({ image, width, height }));
}

// Draws a picture at `scale` canvas pixels per CSS pixel into `canvas`, replacing its content.
export function drawPicture({ image, width, height }, scale, canvas) {
  canvas.width = width * scale;
  canvas.height = height * scale;
  const context = canvas.getContext('2d', { willReadFrequently: true });
  context.clearRect(0, 0, canvas.width, canvas.height);
  context.drawImage(image, 0, 0, canvas.width, canvas.height);
  return canvas;
}

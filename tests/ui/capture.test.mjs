// What a formula picture carries: the style rules that can match its classes and the font faces
// its text draws with. A rule or face left out changes the drawing without any error.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import {
  encodedFaces, facesForFonts, readPageStyles, rulesForClasses, selectorClassSets,
} from '../../ui/formula-renderer/capture.js';

describe('selectorClassSets', () => {
  const cases = [
    ['.katex .mfrac .frac-line', [['katex', 'mfrac', 'frac-line']]],
    ['.katex svg, .katex-display>.katex', [['katex'], ['katex-display', 'katex']]],
    ['.katex .accent-body:not(.accent-full)', [['katex', 'accent-body']]],
    ['.katex .eqn-num::before', [['katex', 'eqn-num']]],
    ['html, body', [[], []]],
  ];
  for (const [selector, sets] of cases) {
    it(selector, () => assert.deepEqual(selectorClassSets(selector), sets));
  }
});

describe('rulesForClasses', () => {
  const rule = (name, selector) => ({
    name, classSets: selector === null ? null : selectorClassSets(selector),
  });
  const rules = [
    rule('fraction line', '.katex .mfrac .frac-line'),
    rule('sizing', '.katex .sizing.reset-size6.size3'),
    rule('either branch', '.katex .overline, .katex .mfrac'),
    rule('negated', '.katex .accent-body:not(.accent-full)'),
    rule('no class', 'svg path'),
    rule('not a style rule', null),
  ];
  const kept = (classes) => rulesForClasses(rules, new Set(classes)).map(({ name }) => name);

  it('keeps a rule only when every class of one branch is present', () => {
    assert.deepEqual(kept(['katex', 'mfrac', 'frac-line']),
      ['fraction line', 'either branch', 'no class', 'not a style rule']);
    assert.deepEqual(kept(['katex', 'sizing', 'size3']), ['no class', 'not a style rule']);
    assert.deepEqual(kept(['katex', 'sizing', 'reset-size6', 'size3']),
      ['sizing', 'no class', 'not a style rule']);
  });

  it('keeps a rule whose negated class is absent', () => {
    assert.deepEqual(kept(['katex', 'accent-body']), ['negated', 'no class', 'not a style rule']);
  });
});

describe('facesForFonts', () => {
  const face = (family, weight, style) => ({ family, weight, style });
  const mainRegular = face('KaTeX_Main', '400', 'normal');
  const mainBold = face('KaTeX_Main', '700', 'normal');
  const mainItalic = face('KaTeX_Main', '400', 'italic');
  const mathItalic = face('KaTeX_Math', '400', 'italic');
  const mathBoldItalic = face('KaTeX_Math', '700', 'italic');
  const faces = [mainRegular, mainBold, mainItalic, mathItalic, mathBoldItalic];
  const font = (families, weight, style) => ({ families, weight, style });

  const cases = [
    ['the face of the weight and style only',
      [font(['KaTeX_Math', 'Times New Roman', 'serif'], '400', 'italic')], [mathItalic]],
    ['bold written as a keyword', [font(['KaTeX_Main'], 'bold', 'normal')], [mainBold]],
    ['each face once', [font(['KaTeX_Main'], '400', 'normal'),
      font(['KaTeX_Main'], '400', 'normal'), font(['KaTeX_Math'], '400', 'italic')],
    [mainRegular, mathItalic]],
    ['every face of a family without that weight and style',
      [font(['KaTeX_Math'], '400', 'normal')], [mathItalic, mathBoldItalic]],
    ['none for families the page does not define',
      [font(['Inter', 'Segoe UI', 'sans-serif'], '400', 'normal')], []],
  ];
  for (const [name, fonts, picked] of cases) {
    it(name, () => assert.deepEqual(facesForFonts(faces, fonts), picked));
  }
});

describe('a font face that cannot be loaded', () => {
  // Just enough of a page's style sheets for readPageStyles: KaTeX's sheet with two faces, one
  // of whose files is missing, and one style rule.
  class FontFaceRule {
    constructor(properties) {
      this.style = { getPropertyValue: (name) => properties[name] ?? '' };
    }
  }
  class StyleRule {
    constructor(selectorText) {
      this.selectorText = selectorText;
      this.cssText = `${selectorText}{color:red}`;
    }
  }
  const faceRule = (family, weight, style, file) => new FontFaceRule({
    'font-family': family, 'font-weight': weight, 'font-style': style,
    src: `url(fonts/${file}) format("woff2")`,
  });
  const document = {
    baseURI: 'tessarine://localhost/formula-renderer.html',
    styleSheets: [{
      href: 'tessarine://localhost/vendor/katex/katex.min.css',
      cssRules: [
        faceRule('KaTeX_Main', '400', 'normal', 'KaTeX_Main-Regular.woff2'),
        faceRule('KaTeX_Math', '400', 'italic', 'KaTeX_Math-Italic.woff2'),
        faceRule('KaTeX_Math', '700', 'italic', 'KaTeX_Math-BoldItalic.woff2'),
        new StyleRule('.katex'),
      ],
    }],
  };
  const font = (families, weight, style) => ({ families, weight, style });
  const saved = {};

  const readStyles = async (fetch) => {
    Object.assign(saved, {
      CSSFontFaceRule: globalThis.CSSFontFaceRule,
      CSSStyleRule: globalThis.CSSStyleRule,
      fetch: globalThis.fetch,
    });
    Object.assign(globalThis, { CSSFontFaceRule: FontFaceRule, CSSStyleRule: StyleRule, fetch });
    try {
      return await readPageStyles(document);
    } finally {
      Object.assign(globalThis, saved);
    }
  };
  const serving = (missing) => async (url) => {
    if (url.pathname.endsWith(missing)) {
      if (missing.includes('Bold')) throw new TypeError('Load failed');
      return { ok: false };
    }
    return { ok: true, arrayBuffer: async () => new Uint8Array([1, 2, 3]).buffer };
  };

  for (const missing of ['KaTeX_Math-Italic.woff2', 'KaTeX_Math-BoldItalic.woff2']) {
    it(`fails only the pictures whose text needs it (${missing})`, async () => {
      const styles = await readStyles(serving(missing));
      assert.equal(styles.rules.length, 1);
      const needing = (fonts) => encodedFaces(facesForFonts(styles.faces, fonts));

      assert.match(decodeURIComponent(needing([font(['KaTeX_Main'], '400', 'normal')])),
        /^@font-face\{font-family:KaTeX_Main;.*base64,AQID\)/);
      const weight = missing.includes('Bold') ? '700' : '400';
      assert.throws(() => needing([font(['KaTeX_Math'], weight, 'italic')]),
        { message: `Font fonts/${missing} could not be loaded` });
      // The browser picks the nearest face of a family that lacks the exact one: a loaded one.
      assert.match(decodeURIComponent(needing([font(['KaTeX_Math'], '400', 'normal')])),
        /font-family:KaTeX_Math;/);
    });
  }
});

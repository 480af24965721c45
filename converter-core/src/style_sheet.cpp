/*
 * Supplies the CSS for an EPUB as two compile-time strings, a base sheet and a block of formula
 * rules, and joins them on request. The accessors return views of the constants without copying
 * them. The builder copies the base sheet first and appends the optional parts after it, so where
 * two rules have equal specificity, the later part wins.
 */
#include "converter/style_sheet.hpp"

namespace tessarine::converter::epub_generator {

namespace {

// p:first-of-type matches the first paragraph within each parent, so a block quote's opening
// paragraph also starts without an indent. The "pre code" rule undoes the padding and background
// that "code" sets, which would otherwise draw a second box inside the block.
constexpr std::string_view kBaseStyleSheet = R"css(/* EPUB Stylesheet */
body {
    font-family: serif;
    line-height: 1.6;
    margin: 1em;
    text-align: justify;
}

h1, h2, h3, h4, h5, h6 {
    font-family: sans-serif;
    margin-top: 1.5em;
    margin-bottom: 0.5em;
    page-break-after: avoid;
}

h1 { font-size: 1.8em; }
h2 { font-size: 1.5em; }
h3 { font-size: 1.3em; }
h4 { font-size: 1.1em; }

p {
    margin: 0.8em 0;
    text-indent: 1.5em;
}

p:first-of-type {
    text-indent: 0;
}

table {
    border-collapse: collapse;
    margin: 1em auto;
    width: 100%;
}

th, td {
    border: 1px solid #ccc;
    padding: 0.5em;
    text-align: left;
}

th {
    background-color: #f5f5f5;
    font-weight: bold;
}

img {
    max-width: 100%;
    height: auto;
}

blockquote {
    margin: 1em 2em;
    padding-left: 1em;
    border-left: 3px solid #ccc;
    font-style: italic;
}

code {
    font-family: monospace;
    background-color: #f5f5f5;
    padding: 0.2em 0.4em;
    border-radius: 3px;
}

pre {
    background-color: #f5f5f5;
    padding: 1em;
    overflow-x: auto;
    border-radius: 5px;
    font-size: 0.9em;
    line-height: 1.4;
    white-space: pre-wrap;
    word-wrap: break-word;
}

pre code {
    background-color: transparent;
    padding: 0;
    font-family: 'Courier New', Consolas, Monaco, monospace;
    display: block;
}

del {
    text-decoration: line-through;
    color: #999;
}

.title-page {
    text-align: center;
    padding-top: 30%;
}

ul.task-list {
    list-style-type: none;
    padding-left: 1em;
}

li.task-list-item {
    margin: 0.3em 0;
}

input[type="checkbox"] {
    margin-right: 0.5em;
}
)css";

// The zero margin inside div.math-block-row has to outrank img.math-display: auto side margins
// would take up the row's free space and push the equation number away from its formula.
constexpr std::string_view kFormulaStyles = R"css(
/* ---- Block-level (display) formulas ---- */
img.math-display {
    display: block;
    margin: 1em auto;
    max-width: 100%;
    height: auto;
}

/* Long formulas: stretch to fill available width */
img.math-display.fill {
    width: 100%;
    height: auto;
}

/* Short formulas: use actual rendered width, centered */
img.math-display.short {
    display: block;
    margin: 1em auto;
}

/* ---- Block formula with equation number ---- */
div.math-block-row {
    display: flex;
    align-items: center;
    justify-content: center;
    margin: 1em 0;
    gap: 0.5em;
}
div.math-block-row img.math-display {
    margin: 0;
}
span.eq-num {
    flex-shrink: 0;
    font-size: 0.9em;
    white-space: nowrap;
}

/* ---- Inline formulas ---- */
img.math-inline {
    display: inline;
    vertical-align: middle;
    margin: 0 0.1em;
    /* height is set via inline style from pdf; fallback to 1em */
    height: 1em;
}
)css";

}  // namespace

// The view points at static storage, so it stays valid for the whole run.
std::string_view base_style_sheet() noexcept {
  return kBaseStyleSheet;
}

std::string_view formula_style_block() noexcept {
  return kFormulaStyles;
}

std::string build_style_sheet(bool include_formula_css,
                              const std::optional<std::string>& custom_css) {
  std::string css(kBaseStyleSheet);
  if (include_formula_css) {
    css += "\n\n/* Math formula styles */\n";
    css += kFormulaStyles;
  }
  // This tests for presence, not for content: an empty string still adds the heading comment,
  // while nullopt adds nothing.
  if (custom_css) {
    css += "\n\n/* Additional styles */\n";
    css += *custom_css;
  }
  return css;
}

}  // namespace tessarine::converter::epub_generator

// The per-page cleaning steps run after running-line removal: LaTeX digit superscripts become
// <sup> markers, then the footnote block at the foot of the page is cut off and every footnote
// marker deleted. Each step returns the page with only its Markdown changed. Code (code_map.hpp)
// is the book's text: the steps change prose only, and a line of code never starts or confirms a
// footnote block. Thread-safe.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "infrastructure/text/regex.hpp"
#include "ocr/mistral_ocr.hpp"
#include "pdf/markdown/code_map.hpp"

namespace tessarine::pdf::preprocessor {

// A page and where code lies in its Markdown: known, or to be found in the Markdown as it stands.
// The steps look for it only on a page where they would change something, and move it along.
struct PageWithCode {
  ocr::mistral_ocr::MistralPage page;
  std::optional<CodeMap> code;
};

// Where code lies in a page's Markdown.
using CodeFinder = std::function<CodeMap(std::string_view markdown)>;

class PagePreprocessor {
 public:
  virtual ~PagePreprocessor() = default;
  virtual PageWithCode process(PageWithCode page, const CodeFinder& find_code) const = 0;
};

// «$^{12}$», «$^3$», «${}^{4}$» and the like in prose become «<sup>12</sup>»; nothing else
// changes.
class InlineFootnoteMarkerPreprocessor final : public PagePreprocessor {
 public:
  InlineFootnoteMarkerPreprocessor();
  PageWithCode process(PageWithCode page, const CodeFinder& find_code) const override;

 private:
  infrastructure::Regex superscript_;
};

// Cuts the page before its first confirmed footnote line ("[^…" confirmed within four lines
// below by a definition, a ":" or a digit), drops blank and rule lines above the cut, then
// removes inline markers.
class FootnotePreprocessor final : public PagePreprocessor {
 public:
  PageWithCode process(PageWithCode page, const CodeFinder& find_code) const override;

  // Deletes every <sup>digits</sup> and every [^digits] outside code, then trims (leaving the
  // indentation of code that opens the text).
  static std::string remove_inline_markers(std::string_view text);
};

}  // namespace tessarine::pdf::preprocessor

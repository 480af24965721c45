// The per-page cleaning steps run after running-line removal: LaTeX digit superscripts become
// <sup> markers, then the footnote block at the foot of the page is cut off and every footnote
// marker deleted. Each step returns a new page with only its Markdown changed. Thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "infrastructure/text/regex.hpp"
#include "ocr/mistral_ocr.hpp"

namespace tessarine::pdf::preprocessor {

class PagePreprocessor {
 public:
  virtual ~PagePreprocessor() = default;
  virtual ocr::mistral_ocr::MistralPage process(
      const ocr::mistral_ocr::MistralPage& page) const = 0;
};

// «$^{12}$», «$^3$», «${}^{4}$» and the like become «<sup>12</sup>»; nothing else changes.
class InlineFootnoteMarkerPreprocessor final : public PagePreprocessor {
 public:
  InlineFootnoteMarkerPreprocessor();
  ocr::mistral_ocr::MistralPage process(const ocr::mistral_ocr::MistralPage& page) const override;

 private:
  infrastructure::Regex superscript_;
};

// Cuts the page before its first confirmed footnote line ("[^…" confirmed within four lines
// below by a definition, a ":" or a digit), drops blank and rule lines above the cut, then
// removes inline markers.
class FootnotePreprocessor final : public PagePreprocessor {
 public:
  ocr::mistral_ocr::MistralPage process(const ocr::mistral_ocr::MistralPage& page) const override;

  // Deletes every <sup>digits</sup> and every [^digits], then trims.
  static std::string remove_inline_markers(std::string_view text);
};

}  // namespace tessarine::pdf::preprocessor

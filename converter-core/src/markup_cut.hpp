// The cutting of without_active_markup_or_open_raw_text (converter/html_markup.hpp), keeping the
// parse of its last pass. Internal to the converter.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <gumbo.h>

#include "gumbo_fragment.hpp"

namespace tessarine::converter {

// `html` with its active markup and open raw-text start tags cut out, and the parse of the result
// when the last pass parsed it and found nothing more to cut, so that a repair can write that
// tree rather than parse the same text again.
class MarkupCut {
 public:
  explicit MarkupCut(std::string_view html);
  MarkupCut(const MarkupCut&) = delete;
  MarkupCut& operator=(const MarkupCut&) = delete;

  const std::string& text() const { return text_; }
  // The parse of text(); null when the cutting stopped at its budget with text left unparsed.
  const GumboNode* parse() const { return parse_ ? &parse_->root() : nullptr; }
  std::string take_text() &&;

 private:
  std::string text_;
  std::optional<BodyFragment> parse_;  // points into text_
};

}  // namespace tessarine::converter

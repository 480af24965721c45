#include "pdf/preprocessor/page_preprocessors.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "infrastructure/text/unicode.hpp"
#include "pdf/preprocessor/page_lines.hpp"

namespace tessarine::pdf::preprocessor {
using infrastructure::Regex;
using infrastructure::trim;
using infrastructure::trim_end;
using infrastructure::trim_start;
using ocr::mistral_ocr::MistralPage;

namespace {

constexpr std::size_t kConfirmWindow = 4;  // lines below a footnote start that may confirm it

const Regex& inline_superscript_regex() {
  static const Regex INLINE_SUPERSCRIPT_REGEX(R"(<sup>(\d+)</sup>)");
  return INLINE_SUPERSCRIPT_REGEX;
}

const Regex& inline_marker_regex() {
  static const Regex INLINE_MARKER_REGEX(R"(\[\^(\d+)\])");
  return INLINE_MARKER_REGEX;
}

bool confirms_footnote(std::string_view line) {
  std::string_view text = trim(line);
  if (text.empty()) {
    return false;
  }
  return (text.starts_with("[^") && text.find("]:") != std::string_view::npos) ||
         text.starts_with(':') || (text.front() >= '0' && text.front() <= '9');
}

std::optional<std::size_t> footnote_block_start(const std::vector<std::string_view>& lines) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view text = trim_start(lines[i]);
    if (text.size() < 2 || !text.starts_with("[^")) {
      continue;
    }
    std::size_t last = std::min(i + kConfirmWindow, lines.size() - 1);
    for (std::size_t j = i; j <= last; ++j) {
      if (confirms_footnote(lines[j])) {
        return i;
      }
    }
  }
  return std::nullopt;
}

bool is_rule_line(std::string_view text) {
  if (text.size() < 3) {
    return false;
  }
  char c = text.front();
  return (c == '-' || c == '*' || c == '_') &&
         std::all_of(text.begin(), text.end(), [c](char x) { return x == c; });
}

}  // namespace

InlineFootnoteMarkerPreprocessor::InlineFootnoteMarkerPreprocessor()
    : superscript_(
          R"(\$\s*(?:\\?\{\s*\\?\}\s*)?\^\s*(?:\{(?P<num>\d+)\}|(?P<num_unboxed>\d+))\s*\$)") {}

MistralPage InlineFootnoteMarkerPreprocessor::process(const MistralPage& page) const {
  std::string markdown = superscript_.replace_all(page.markdown, [](const auto& match) {
    auto digits = match.group("num");
    if (!digits) {
      digits = match.group("num_unboxed");
    }
    return "<sup>" + std::string(digits.value_or("")) + "</sup>";
  });
  return MistralPage{page.index, std::move(markdown), page.images, page.dimensions};
}

MistralPage FootnotePreprocessor::process(const MistralPage& page) const {
  auto lines = split_lines(page.markdown);
  std::string body;
  if (auto start = footnote_block_start(lines)) {
    std::vector<std::string_view> above(lines.begin(), lines.begin() + static_cast<long>(*start));
    while (!above.empty()) {
      std::string_view text = trim(above.back());
      if (!text.empty() && !is_rule_line(text)) {
        break;
      }
      above.pop_back();
    }
    body = std::string(trim_end(join_lines(above)));
  } else {
    body = page.markdown;
  }
  return MistralPage{page.index, remove_inline_markers(body), page.images, page.dimensions};
}

std::string FootnotePreprocessor::remove_inline_markers(std::string_view text) {
  std::string without_sup = inline_superscript_regex().replace_all_literal(text, "");
  std::string without_refs = inline_marker_regex().replace_all_literal(without_sup, "");
  return std::string(trim(without_refs));
}

}  // namespace tessarine::pdf::preprocessor

// A book's Markdown through the post-OCR text passes as the pipeline runs them: one parse finds
// the code, and every later pass carries its map. Fails when a pass changes the text of a piece
// of code, or when the carried map no longer points at it. The text is outside input (OCR output).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "document/markdown/parser.hpp"
#include "finding.hpp"
#include "infrastructure/text/utf8_check.hpp"
#include "pdf/markdown/chapter_markers.hpp"
#include "pdf/markdown/code_map.hpp"
#include "pdf/markdown/formula_extraction.hpp"
#include "pdf/markdown/latex_delimiters.hpp"
#include "pdf/markdown/numbered_formulas.hpp"
#include "pdf/markdown/numbered_paragraphs.hpp"
#include "pdf/markdown/soft_line_breaks.hpp"

namespace {

using tessarine::fuzz::finding;
using tessarine::pdf::BookText;

// The soft-line-break pass may end a line inside a code span with spaces; nothing else may
// change code. Spaces before a line end ("\n", "\r\n") or the text's end are dropped.
std::string without_spaces_before_line_ends(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  auto drop_spaces = [&] {
    while (!out.empty() && out.back() == ' ') {
      out.pop_back();
    }
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool line_end =
        text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] == '\n'));
    if (line_end) {
      drop_spaces();
    }
    out += text[i];
  }
  drop_spaces();
  return out;
}

std::vector<std::string> code_texts(const BookText& book) {
  std::vector<std::string> texts;
  for (const auto& range : book.code.ranges()) {
    if (range.start > range.end || range.end > book.markdown.size()) {
      finding("a code range outside the text");
    }
    texts.push_back(without_spaces_before_line_ends(
        std::string_view(book.markdown).substr(range.start, range.end - range.start)));
  }
  return texts;
}

void check_code_kept(const std::vector<std::string>& code, const BookText& book,
                     std::string_view pass) {
  if (code_texts(book) != code) {
    finding("code changed or lost by " + std::string(pass), book.markdown);
  }
}

template <class Result>
BookText value_of(Result result, std::string_view pass) {
  if (!result) {
    finding("a pass failed: " + std::string(pass));
  }
  return std::move(*result);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = tessarine::fuzz::as_text(data, size);
  // OCR text arrives as decoded JSON. NUL bytes, which the parser reads as U+FFFD, shift its
  // inline offsets (best effort by design), so the map would judge other bytes than the code.
  if (!tessarine::infrastructure::is_valid_utf8(text) || text.find('\0') != std::string_view::npos)
    return -1;

  namespace pdf = tessarine::pdf;
  const auto events = tessarine::markdown::parse(text);
  BookText book{std::string(text), pdf::CodeMap::of_events(events)};
  const std::vector<std::string> code = code_texts(book);

  book = pdf::preserve_numbered_paragraphs(book, events);
  check_code_kept(code, book, "numbered paragraphs");
  book = pdf::enforce_soft_line_breaks(book);
  check_code_kept(code, book, "soft line breaks");
  const std::vector<std::string> pages = {std::string(text)};
  book = pdf::inject_hidden_chapter_markers(book, pdf::collect_page_first_line_headings(pages));
  check_code_kept(code, book, "headings");
  book = value_of(pdf::normalize_latex_delimiters(book), "delimiters");
  check_code_kept(code, book, "delimiters");
  book = value_of(pdf::normalize_tag_numbers(book), "equation tags");
  check_code_kept(code, book, "equation tags");
  book = value_of(pdf::restructure_numbered_formulas(book), "numbered formulas");
  check_code_kept(code, book, "numbered formulas");

  auto extracted = pdf::extract_formulas(book);
  if (!extracted) {
    finding("a pass failed: formula extraction");
  }
  // Placeholders replace prose only: each piece of code is still there, in order.
  std::size_t from = 0;
  const std::string result = without_spaces_before_line_ends(extracted->markdown);
  for (const std::string& piece : code) {
    const std::size_t found = result.find(piece, from);
    if (found == std::string::npos) {
      finding("code changed or lost by formula extraction", extracted->markdown);
    }
    from = found + piece.size();
  }
  return 0;
}

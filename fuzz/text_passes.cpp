// A book's Markdown through the post-OCR text passes as the pipeline runs them: the pages (the
// input split at form feeds) cleaned and joined, whose parse finds the code, and every later
// pass carrying its map. Fails when a pass changes a byte of a piece of code, when the map a pass
// is given is not the code a fresh parse of its input finds, or when a code span's range does
// not run from its opening backticks to its closing ones. The text is outside input (OCR output).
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
#include "pdf/markdown/page_join.hpp"
#include "pdf/markdown/soft_line_breaks.hpp"

namespace {

using tessarine::fuzz::finding;
using tessarine::pdf::BookText;
namespace markdown = tessarine::markdown;

std::vector<std::string> code_texts(const BookText& book) {
  std::vector<std::string> texts;
  for (const auto& range : book.code.ranges()) {
    if (range.start > range.end || range.end > book.markdown.size()) {
      finding("a code range outside the text");
    }
    texts.emplace_back(
        std::string_view(book.markdown).substr(range.start, range.end - range.start));
  }
  return texts;
}

std::size_t backticks_at(std::string_view text, std::size_t at) {
  std::size_t n = 0;
  while (at + n < text.size() && text[at + n] == '`') {
    ++n;
  }
  return n;
}

// The map a pass is given is the code of its input, and every code span's range holds the span
// whole: a run of backticks, content, a run of as many.
void check_map_is_the_code(const BookText& book, std::string_view pass) {
  const auto events = markdown::parse(book.markdown);
  if (tessarine::pdf::CodeMap::of_events(events) != book.code) {
    finding("the code map given to " + std::string(pass) + " is not the code of its input",
            book.markdown);
  }
  const std::string_view text = book.markdown;
  for (const markdown::Event& event : events) {
    if (event.kind != markdown::EventKind::Code) {
      continue;
    }
    const std::size_t ticks = backticks_at(text, event.range.start);
    const std::size_t length = event.range.end - event.range.start;
    if (ticks == 0 || length < 2 * ticks || backticks_at(text, event.range.end - ticks) != ticks) {
      finding("a code span's range does not hold the span, before " + std::string(pass),
              text.substr(event.range.start, length));
    }
  }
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
  std::vector<pdf::MarkedPage> pages;
  std::vector<std::string> page_texts;
  for (std::size_t start = 0;;) {
    const std::size_t feed = text.find('\f', start);
    page_texts.emplace_back(text.substr(start, feed - start));
    pages.push_back(
        {"<!--TESSARINE_PAGE:" + std::to_string(pages.size()) + "-->", page_texts.back()});
    if (feed == std::string_view::npos) {
      break;
    }
    start = feed + 1;
  }
  auto joined = pdf::join_marked_pages(std::move(pages));
  if (!joined) {
    finding("a pass failed: page join");
  }
  BookText book{joined->markdown, pdf::CodeMap::of_events(joined->events)};
  if (joined->events != markdown::parse(joined->markdown)) {
    finding("the join's parse is not the parse of its text", joined->markdown);
  }
  const std::vector<std::string> code = code_texts(book);

  check_map_is_the_code(book, "numbered paragraphs");
  book = pdf::preserve_numbered_paragraphs(book, joined->events);
  check_code_kept(code, book, "numbered paragraphs");
  check_map_is_the_code(book, "soft line breaks");
  book = pdf::enforce_soft_line_breaks(book);
  check_code_kept(code, book, "soft line breaks");
  check_map_is_the_code(book, "headings");
  book =
      pdf::inject_hidden_chapter_markers(book, pdf::collect_page_first_line_headings(page_texts));
  check_code_kept(code, book, "headings");
  check_map_is_the_code(book, "delimiters");
  book = value_of(pdf::normalize_latex_delimiters(book), "delimiters");
  check_code_kept(code, book, "delimiters");
  check_map_is_the_code(book, "equation tags");
  book = value_of(pdf::normalize_tag_numbers(book), "equation tags");
  check_code_kept(code, book, "equation tags");
  check_map_is_the_code(book, "numbered formulas");
  book = value_of(pdf::restructure_numbered_formulas(book), "numbered formulas");
  check_code_kept(code, book, "numbered formulas");

  check_map_is_the_code(book, "formula extraction");
  auto extracted = pdf::extract_formulas(book);
  if (!extracted) {
    finding("a pass failed: formula extraction");
  }
  // Placeholders replace prose only: each piece of code is still there, in order.
  std::size_t from = 0;
  for (const std::string& piece : code) {
    const std::size_t found = extracted->markdown.find(piece, from);
    if (found == std::string::npos) {
      finding("code changed or lost by formula extraction", extracted->markdown);
    }
    from = found + piece.size();
  }
  return 0;
}

// A book's Markdown through the post-OCR text passes as the pipeline runs them: the pages (the
// input split at form feeds) cleaned and joined, whose parse finds the code, and every later
// pass carrying its map. Fails when the join loses, repeats or moves a line of the pages it was
// given (each stays on its own page or goes onto the end of the page before, in order), when a
// pass changes a byte of a piece of code (spaces included),
// when a code span's range does not run from its opening backticks to its closing ones, or when
// a pass that keeps the text's structure carries a range anywhere but onto the code a fresh
// parse of its output finds. The text is outside input (OCR output).
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "document/markdown/parser.hpp"
#include "finding.hpp"
#include "infrastructure/text/utf8_check.hpp"
#include "pdf/markdown/chapter_markers.hpp"
#include "pdf/markdown/code_map.hpp"
#include "pdf/markdown/formula_extraction.hpp"
#include "pdf/markdown/html_cleanup.hpp"
#include "pdf/markdown/latex_delimiters.hpp"
#include "pdf/markdown/numbered_formulas.hpp"
#include "pdf/markdown/numbered_paragraphs.hpp"
#include "pdf/markdown/page_join.hpp"
#include "pdf/markdown/soft_line_breaks.hpp"
#include "support/book_lines.hpp"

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

// The text without white space and container marks, as a code span's content compares.
std::string letters_of(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '>') {
      out += c;
    }
  }
  return out;
}

// Every code span's range holds its code: the content the parser read, with the backticks
// around it (a table cell may leave them out).
void check_spans_held(std::string_view text, std::string_view pass) {
  int cells = 0;
  for (const markdown::Event& event : markdown::parse(text)) {
    if (event.tag.kind == markdown::TagKind::TableCell) {
      cells += event.kind == markdown::EventKind::Start ? 1 : -1;
    }
    // The table extension gives a cell of a row without its outer pipes a start of its own
    // reckoning, and the text it splits off before a table no position at all (an empty
    // range): the parser places spans there as well as it can, which this does not judge.
    if (event.kind != markdown::EventKind::Code || event.range.end == event.range.start ||
        cells > 0) {
      continue;
    }
    std::string_view held = text.substr(event.range.start, event.range.end - event.range.start);
    const std::size_t ticks = backticks_at(held, 0);
    held.remove_prefix(ticks);
    held.remove_suffix(std::min(ticks, held.size()));
    if (letters_of(held) != letters_of(event.text)) {
      finding("a code span's range does not hold its code, before " + std::string(pass),
              "range [" + std::to_string(event.range.start) + ", " +
                  std::to_string(event.range.end) + ") for the code \"" + event.text + "\" in:\n" +
                  std::string(text));
    }
  }
}

// The code ranges of a map that lie outside every table of `events`.
std::vector<markdown::SourceRange> outside_tables(const tessarine::pdf::CodeMap& code,
                                                  std::span<const markdown::Event> events) {
  std::vector<markdown::SourceRange> tables;
  for (const markdown::Event& event : events) {
    if (event.kind == markdown::EventKind::Start && event.tag.kind == markdown::TagKind::Table) {
      tables.push_back(event.range);
    }
  }
  std::vector<markdown::SourceRange> kept;
  for (const markdown::SourceRange& range : code.ranges()) {
    if (std::ranges::none_of(tables, [&](const markdown::SourceRange& table) {
          return range.start < table.end && table.start < range.end;
        })) {
      kept.push_back(range);
    }
  }
  return kept;
}

std::string listed(const std::vector<markdown::SourceRange>& ranges) {
  std::string out;
  for (const auto& range : ranges) {
    out += " [" + std::to_string(range.start) + ", " + std::to_string(range.end) + ")";
  }
  return out;
}

// A pass that leaves the text's structure as it is carries the map of its input, when that map
// is the code, onto the code of its output: each range lands where a fresh parse finds it. (Spans
// in table cells are left out, as above.)
void check_map_carried(const BookText& input, const BookText& output, std::string_view pass) {
  if (tessarine::pdf::CodeMap::find(input.markdown) != input.code) {
    return;
  }
  const auto events = markdown::parse(output.markdown);
  const auto carried = outside_tables(output.code, events);
  const auto found = outside_tables(tessarine::pdf::CodeMap::of_events(events), events);
  if (carried != found) {
    finding(
        "the code map carried by " + std::string(pass) + " is not the code of its output",
        "carried:" + listed(carried) + "\nfound:" + listed(found) + "\nin:\n" + output.markdown);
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
  std::vector<std::string> markers;
  for (std::size_t start = 0;;) {
    const std::size_t feed = text.find('\f', start);
    page_texts.emplace_back(text.substr(start, feed - start));
    markers.push_back("<!--TESSARINE_PAGE:" + std::to_string(pages.size()) + "-->");
    pages.push_back({markers.back(), page_texts.back()});
    if (feed == std::string_view::npos) {
      break;
    }
    start = feed + 1;
  }
  // A page whose lines show no code near the clean-up's marks is cleaned without a parse: the
  // same as with the code the parser finds.
  for (const std::string& page : page_texts) {
    auto quick = pdf::clean_html_tags(page);
    auto parsed =
        pdf::clean_html_tags(BookText{page, pdf::CodeMap::of_events(markdown::parse(page))});
    if (!quick || !parsed || *quick != parsed->markdown) {
      finding("the clean-up without a parse differs from the one with it", page);
    }
  }
  auto joined = pdf::join_marked_pages(std::move(pages));
  if (!joined) {
    finding("a pass failed: page join");
  }
  BookText book{joined->markdown, pdf::CodeMap::of_events(joined->events)};
  if (joined->events != markdown::parse(joined->markdown)) {
    finding("the join's parse is not the parse of its text", joined->markdown);
  }
  // Judged against the pages as given, where the clean-up leaves their lines as they are.
  if (std::ranges::none_of(page_texts, [](const std::string& page) {
        return page.find('<') != std::string::npos;
      })) {
    if (const auto wrong =
            tessarine::testing::lines_out_of_place(page_texts, markers, joined->markdown)) {
      finding("the join lost, repeated or moved a line: " + *wrong, joined->markdown);
    }
  }
  const std::vector<std::string> code = code_texts(book);

  check_spans_held(book.markdown, "numbered paragraphs");
  book = pdf::preserve_numbered_paragraphs(book, joined->events);
  check_code_kept(code, book, "numbered paragraphs");
  check_spans_held(book.markdown, "soft line breaks");
  const BookText before_breaks = book;
  book = pdf::enforce_soft_line_breaks(book);
  check_code_kept(code, book, "soft line breaks");
  check_map_carried(before_breaks, book, "soft line breaks");
  check_spans_held(book.markdown, "headings");
  book = pdf::inject_hidden_chapter_markers(book, pdf::collect_page_first_line_headings(book));
  check_code_kept(code, book, "headings");
  check_spans_held(book.markdown, "delimiters");
  book = value_of(pdf::normalize_latex_delimiters(book), "delimiters");
  check_code_kept(code, book, "delimiters");
  check_spans_held(book.markdown, "equation tags");
  book = value_of(pdf::normalize_tag_numbers(book), "equation tags");
  check_code_kept(code, book, "equation tags");
  check_spans_held(book.markdown, "numbered formulas");
  book = value_of(pdf::restructure_numbered_formulas(book), "numbered formulas");
  check_code_kept(code, book, "numbered formulas");

  check_spans_held(book.markdown, "formula extraction");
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

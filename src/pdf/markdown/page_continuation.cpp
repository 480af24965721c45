#include "pdf/markdown/page_continuation.hpp"

#include <algorithm>
#include <array>

#include "infrastructure/text/unicode.hpp"

namespace tessarine::pdf {

namespace {

using infrastructure::decode_utf8_at;
using markdown::Event;
using markdown::EventKind;
using markdown::TagKind;

constexpr std::string_view kBlanks = " \t\r\n";

// A top-level block: the indices of its first and last events (the same for a leaf).
struct Block {
  std::size_t first = 0;
  std::size_t last = 0;
};

std::vector<Block> top_level_blocks(std::span<const Event> events) {
  std::vector<Block> blocks;
  int depth = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].kind == EventKind::End) {
      if (--depth == 0) {
        blocks.back().last = i;
      }
      continue;
    }
    if (depth == 0) {
      blocks.push_back({i, i});
    }
    if (events[i].kind == EventKind::Start) {
      ++depth;
    }
  }
  return blocks;
}

struct Character {
  char32_t code_point = 0;
  std::size_t start = 0;  // in the text it was read from
};

// The last character of a text that is not empty.
Character last_character(std::string_view text) {
  std::size_t start = text.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 &&
         text.size() - start < 4) {
    --start;
  }
  const auto decoded = decode_utf8_at(text, start);
  // A stray continuation byte reads as a character of its own.
  if (start + decoded.length != text.size()) {
    return {U'\uFFFD', text.size() - 1};
  }
  return {decoded.code_point, start};
}

bool is_one_of(char32_t c, std::u32string_view set) {
  return set.find(c) != std::u32string_view::npos;
}

// Quotes and brackets that close after a sentence's end, in the typographies of several
// languages (German closes with a high opening quote, French with a guillemet either way).
constexpr std::u32string_view kClosers =
    U"\"')]}\u201D\u201C\u2019\u2018\u00BB\u00AB\u203A\u2039\u300D\u300F\uFF09\uFF3D\u3009\u300B";
constexpr std::u32string_view kSentenceEnds =
    U".!?\u2026\u203D\u2047\u2048\u2049\u3002\uFF01\uFF1F\uFF0E";
// A line-end hyphen: hyphen-minus, the hyphen, the soft hyphen.
constexpr std::u32string_view kHyphens = U"-\u2010\u00AD";
// Besides words and numbers, what a sentence goes on after. A colon is not among them: what
// follows it at a page's start is as often a listing, a list or a formula.
constexpr std::u32string_view kMidSentence = U",;-\u2010\u2011\u2013\u2014\u00AD";
// How a note at a page's foot begins.
constexpr std::u32string_view kNoteSigns = U"*\u2020\u2021\u00A7\u00B6^[|";

std::string_view without_closers(std::string_view text) {
  while (!text.empty()) {
    const Character last = last_character(text);
    if (!is_one_of(last.code_point, kClosers)) {
      break;
    }
    text = text.substr(0, last.start);
  }
  return text;
}

// What joins a paragraph whose last text is `text` to the words that go on with it on the next
// page: a space, or nothing after a word broken by a hyphen; nullopt when the paragraph ends
// there (a sentence's end, or a mark that is neither word nor punctuation within a sentence).
std::optional<std::string_view> joint_after(std::string_view text) {
  text = infrastructure::trim_end(text);
  if (text.empty() || ends_a_sentence(text)) {
    return std::nullopt;
  }
  const Character last = last_character(text);
  if (is_one_of(last.code_point, kHyphens) && last.start > 0 &&
      infrastructure::is_alphabetic(last_character(text.substr(0, last.start)).code_point)) {
    return "";
  }
  const std::string_view words = without_closers(text);
  if (words.empty()) {
    return std::nullopt;
  }
  const char32_t c = last_character(words).code_point;
  if (infrastructure::is_alphanumeric(c) || is_one_of(c, kMidSentence)) {
    return " ";
  }
  return std::nullopt;
}

bool is_emphasis(const markdown::Tag& tag) {
  return tag.kind == TagKind::Emphasis || tag.kind == TagKind::Strong ||
         tag.kind == TagKind::Strikethrough;
}

// Whether the paragraph's words begin as a sentence of the body does: with text, a code span or
// emphasis, and not with a number or a note sign (a note at the page's foot).
bool begins_as_body_text(const Event& first_inline) {
  if (first_inline.kind == EventKind::Code) {
    return true;
  }
  if (first_inline.kind == EventKind::Start) {
    return is_emphasis(first_inline.tag);
  }
  if (first_inline.kind != EventKind::Text || first_inline.text.empty()) {
    return false;
  }
  const char32_t c = decode_utf8_at(first_inline.text, 0).code_point;
  return !infrastructure::is_numeric(c) && !is_one_of(c, kNoteSigns);
}

enum class Continued { Nothing, Rows, Sentence };

struct PageEnd {
  Continued by = Continued::Nothing;  // what may go on across the page's end
  std::string_view joint;             // what goes between the page and what goes on
};

std::size_t line_endings(std::string_view blanks) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < blanks.size(); ++i) {
    if (blanks[i] == '\n' ||
        (blanks[i] == '\r' && (i + 1 == blanks.size() || blanks[i + 1] != '\n'))) {
      ++count;
    }
  }
  return count;
}

// Whether only white space holding a blank line lies between two blocks.
bool blank_line_between(std::string_view book, const Event& before, const Event& after) {
  return line_endings(book.substr(before.range.end, after.range.start - before.range.end)) > 1;
}

bool is_start_of(const Event& event, TagKind kind) {
  return event.kind == EventKind::Start && event.tag.kind == kind;
}

// What the page ends with, its last block being `last` and the one before it `before` (either
// null when the page holds none).
PageEnd page_end(std::string_view book, std::span<const Event> events, const Block* before,
                 const Block* last, PageSpan span) {
  const std::string_view text = book.substr(span.start, span.end - span.start);
  const std::size_t content_end = text.find_last_not_of(kBlanks) + 1;  // npos + 1 == 0
  if (last == nullptr || content_end == 0) {
    return {};
  }
  const Event& block = events[last->first];
  if (block.kind != EventKind::Start || block.range.end != span.start + content_end ||
      line_endings(text.substr(content_end)) > 1) {
    return {};
  }
  if (block.tag.kind == TagKind::Table) {
    return {Continued::Rows, "\n"};
  }
  // A word alone (a label, a name, a number) is no sentence to go on with.
  if (block.tag.kind != TagKind::Paragraph || last->last < last->first + 2 ||
      !begins_as_body_text(events[last->first + 1]) ||
      book.substr(block.range.start, block.range.end - block.range.start)
              .find_first_of(" \t\r\n") == std::string_view::npos) {
    return {};
  }
  // Lines right under a listing are more of its code, which the OCR left unfenced.
  if (before != nullptr && is_start_of(events[before->first], TagKind::CodeBlock) &&
      !blank_line_between(book, events[before->first], block)) {
    return {};
  }
  std::size_t i = last->last - 1;
  while (i > last->first + 1 && events[i].kind == EventKind::End && is_emphasis(events[i].tag)) {
    --i;
  }
  if (events[i].kind != EventKind::Text) {
    return {};
  }
  const auto joint = joint_after(events[i].text);
  return joint ? PageEnd{Continued::Sentence, *joint} : PageEnd{};
}

bool is_delimiter_row(std::string_view line) {
  return line.find('-') != std::string_view::npos &&
         line.find_first_not_of("|-: \t") == std::string_view::npos;
}

// The length of the lines at the start of `paragraph` that read as table rows (a pipe after at
// most three spaces), without the last one's line ending; 0 when one of them is a delimiter row,
// which makes a header of the row above.
std::size_t rows_length(std::string_view paragraph) {
  std::size_t length = 0;
  std::size_t line_start = 0;
  while (line_start < paragraph.size()) {
    const std::size_t line_end = std::min(paragraph.find('\n', line_start), paragraph.size());
    std::string_view line = paragraph.substr(line_start, line_end - line_start);
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    const std::size_t indent = std::min(line.find_first_not_of(' '), line.size());
    if (indent > 3 || indent == line.size() || line[indent] != '|') {
      break;
    }
    if (is_delimiter_row(line)) {
      return 0;
    }
    length = line_start + line.size();
    line_start = line_end + 1;
  }
  return length;
}

struct Opening {
  Continued by = Continued::Nothing;  // what the page may go on with
  std::size_t length = 0;             // of the text that goes on
};

// What the page may go on with, its first block being `first` and the one after it `next`
// (either null when the page holds none). What goes on never leaves a heading to open the page,
// where it would start a chapter that the OCR's page does not.
Opening page_opening(std::string_view book, std::span<const Event> events, const Block* first,
                     const Block* next, PageSpan span) {
  if (first == nullptr) {
    return {};
  }
  const Event& block = events[first->first];
  if (!is_start_of(block, TagKind::Paragraph) || block.range.start != span.start) {
    return {};
  }
  const bool heading_next = next != nullptr && is_start_of(events[next->first], TagKind::Heading);
  const std::string_view paragraph = book.substr(span.start, block.range.end - span.start);
  if (paragraph.starts_with('|')) {
    const std::size_t rows = rows_length(paragraph);
    if (rows == 0 || (rows == paragraph.size() && heading_next)) {
      return {};
    }
    return {Continued::Rows, rows};
  }
  // A paragraph that a fence or another block follows at once is the end of a listing or of
  // a block the OCR cut, not a sentence's.
  if (infrastructure::is_lowercase(decode_utf8_at(paragraph, 0).code_point) && !heading_next &&
      (next == nullptr || blank_line_between(book, block, events[next->first]))) {
    return {Continued::Sentence, paragraph.size()};
  }
  return {};
}

// The block elements whose tags the clean-up removes, or turns into a blank line.
constexpr std::array<std::string_view, 7> kBlockElements = {
    "p", "div", "article", "section", "header", "footer", "nav"};

bool is_block_element(std::string_view name) {
  return std::ranges::find(kBlockElements, name) != kBlockElements.end();
}

// The name of the tag that `tag` ("<name" or "</name", up to its ">") holds, when what follows the
// name is white space and attributes, as the clean-up's patterns read them.
std::string_view tag_name(std::string_view tag) {
  const std::size_t name_end = std::min(tag.find_first_of(" \t\r\n\f>"), tag.size());
  const std::string_view rest = tag.substr(name_end);
  if (rest.empty() || (rest.front() != '>' && rest.find('>') != rest.size() - 1)) {
    return {};
  }
  return tag.substr(0, name_end);
}

struct Carry {
  std::size_t onto = 0;  // the page that takes the text
  std::size_t from = 0;  // the page whose start goes on
  std::size_t length = 0;
  std::string_view joint;
};

}  // namespace

BlockTags block_tags_at_ends(std::string_view ocr_text) {
  const std::string_view text = infrastructure::trim(ocr_text);
  BlockTags tags;
  if (text.starts_with('<')) {
    const std::size_t close = text.find('>');
    tags.opens =
        close != std::string_view::npos && is_block_element(tag_name(text.substr(1, close)));
  }
  if (text.ends_with('>')) {
    const std::size_t open = text.rfind("</");
    tags.closes =
        open != std::string_view::npos && is_block_element(tag_name(text.substr(open + 2)));
  }
  return tags;
}

bool ends_a_sentence(std::string_view text) {
  const std::string_view words = without_closers(infrastructure::trim_end(text));
  return !words.empty() && is_one_of(last_character(words).code_point, kSentenceEnds);
}

std::optional<std::vector<std::string>> carry_continuations(std::string_view book,
                                                            std::span<const Event> events,
                                                            std::span<const PageSpan> pages,
                                                            std::span<const BlockTags> tags) {
  if (pages.size() < 2) {
    return std::nullopt;
  }
  const std::vector<Block> blocks = top_level_blocks(events);
  // The first block that starts at or after `position`.
  const auto block_from = [&](std::size_t position) {
    return std::ranges::partition_point(
               blocks, [&](const Block& b) { return events[b.first].range.start < position; }) -
           blocks.begin();
  };
  // The page's blocks, [first, after).
  const auto first_of = [&](std::size_t page) {
    return static_cast<std::size_t>(block_from(pages[page].start));
  };
  const auto after_of = [&](std::size_t page) {
    return static_cast<std::size_t>(block_from(pages[page].end));
  };
  const auto block_at = [&](std::size_t index, std::size_t page) -> const Block* {
    return index >= first_of(page) && index < after_of(page) ? &blocks[index] : nullptr;
  };
  const auto end_of = [&](std::size_t page) {
    if (tags[page].closes) {
      return PageEnd{};
    }
    const std::size_t after = after_of(page);
    return after == 0 ? PageEnd{}
                      : page_end(book, events, after >= 2 ? block_at(after - 2, page) : nullptr,
                                 block_at(after - 1, page), pages[page]);
  };

  std::vector<Carry> carries;
  std::size_t onto = 0;
  PageEnd end = end_of(0);
  for (std::size_t page = 1; page < pages.size(); ++page) {
    const PageSpan span = pages[page];
    const std::size_t first = first_of(page);
    const Opening opening =
        end.by == Continued::Nothing || tags[page].opens
            ? Opening{}
            : page_opening(book, events, block_at(first, page), block_at(first + 1, page), span);
    if (opening.by == Continued::Nothing || opening.by != end.by) {
      onto = page;
      end = end_of(page);
      continue;
    }
    carries.push_back({onto, page, opening.length, end.joint});
    const std::string_view rest =
        book.substr(span.start + opening.length, span.end - span.start - opening.length);
    if (rest.find_first_not_of(kBlanks) == std::string_view::npos) {
      // The whole page went on: the page before now ends as this one did. Rows leave it ending
      // with its table, unless the OCR ended the table on this page; a paragraph ends with this
      // page's last words.
      if (opening.by == Continued::Sentence) {
        end = end_of(page);
      } else if (tags[page].closes || line_endings(rest) > 1) {
        end = {};
      }
      continue;
    }
    onto = page;
    // Rows that run on into lines of prose leave those lines a paragraph that was read with
    // them; it ends nothing that goes on.
    end = after_of(page) == first + 1 && opening.by == Continued::Rows ? PageEnd{} : end_of(page);
  }
  if (carries.empty()) {
    return std::nullopt;
  }

  std::vector<std::string> texts;
  texts.reserve(pages.size());
  for (const PageSpan& span : pages) {
    texts.emplace_back(book.substr(span.start, span.end - span.start));
  }
  for (const Carry& carry : carries) {
    std::string& onto_text = texts[carry.onto];
    onto_text.erase(onto_text.find_last_not_of(kBlanks) + 1);
    onto_text += carry.joint;
    onto_text.append(texts[carry.from], 0, carry.length);
    texts[carry.from].erase(0, carry.length);
  }
  return texts;
}

}  // namespace tessarine::pdf

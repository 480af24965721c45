#include "pdf/markdown/open_blocks.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "document/markdown/parser.hpp"
#include "infrastructure/text/ascii.hpp"
#include "infrastructure/text/unicode.hpp"
#include "pdf/markdown/code_map.hpp"
#include "pdf/markdown/container_marks.hpp"
#include "pdf/markdown/fence_evidence.hpp"
#include "pdf/markdown/fence_lines.hpp"

namespace tessarine::pdf {

namespace {

using infrastructure::is_ascii_letter;
using infrastructure::is_html_space;

using markdown::Event;
using markdown::EventKind;
using markdown::TagKind;

bool is_line_end(char c) {
  return c == '\n' || c == '\r';
}

bool starts_with_ignoring_case(std::string_view text, std::size_t at, std::string_view word) {
  return text.size() - std::min(at, text.size()) >= word.size() &&
         infrastructure::ascii_lower(text.substr(at, word.size())) == word;
}

// The first event of each top-level block, in order.
std::vector<const Event*> top_level_blocks(std::span<const Event> events) {
  std::vector<const Event*> blocks;
  int depth = 0;
  for (const Event& event : events) {
    if (event.kind == EventKind::End) {
      --depth;
      continue;
    }
    if (depth == 0) {
      blocks.push_back(&event);
    }
    if (event.kind == EventKind::Start) {
      ++depth;
    }
  }
  return blocks;
}

// The blocks that the events of one top-level block end in: that block, its last child, that
// child's last child, and so on, outermost first. `first` is the block's first event.
std::vector<const Event*> last_blocks(std::span<const Event> events, std::size_t first) {
  std::vector<const Event*> chain;
  std::size_t depth = 0;
  for (std::size_t i = first; i < events.size(); ++i) {
    const Event& event = events[i];
    if (event.kind == EventKind::End) {
      if (--depth == 0) {
        break;
      }
      continue;
    }
    chain.resize(std::min(chain.size(), depth));
    chain.push_back(&event);
    if (event.kind != EventKind::Start) {
      if (depth == 0) {
        break;
      }
      continue;
    }
    ++depth;
  }
  return chain;
}

bool is_container(const Event& event) {
  return event.kind == EventKind::Start &&
         (event.tag.kind == TagKind::BlockQuote || event.tag.kind == TagKind::List ||
          event.tag.kind == TagKind::Item);
}

std::string line_feed_unless_at_line_start(std::string_view text) {
  return text.empty() || is_line_end(text.back()) ? "" : "\n";
}

OpenEnd open_fence_end(std::string_view page, std::string_view block) {
  const auto fence = fence_line(block.substr(0, block.find_first_of("\r\n")));
  if (!fence) {
    return {};
  }
  const std::size_t line_break = block.find_last_of("\r\n");
  // A block of one line is its opening fence alone, which does not close it.
  if (line_break != std::string_view::npos && closes_fence(block.substr(line_break + 1), *fence)) {
    return {};
  }
  return {line_feed_unless_at_line_start(page) + std::string(fence->length, fence->character),
          fence,
          {}};
}

// The elements whose content HTML reads as raw text, up to their end tag.
constexpr std::array<std::string_view, 5> kRawTextElements = {"script", "style", "textarea",
                                                              "title", "xmp"};

struct HtmlEnd {
  std::string closer;
  bool in_tag = false;  // the construct is a start or end tag
};

// Where an HTML tokenizer stands at the end of `html`, and what ends the construct it is in:
// a tag (">", after the closing quote of an attribute value left open), a comment ("-->"), a
// processing instruction or declaration, or a raw-text element (its end tag). Empty when it
// stands in text.
HtmlEnd html_construct_end(std::string_view html) {
  enum class State { Text, Tag, DoubleQuoted, SingleQuoted, Comment, Bogus, RawText };
  State state = State::Text;
  std::string_view bogus_end;  // what ends the current bogus comment
  std::string tag_name;        // of the start tag being read
  bool reading_name = false;
  bool after_equals = false;
  bool start_tag = false;
  std::string_view raw_text_element;
  for (std::size_t i = 0; i < html.size(); ++i) {
    const char c = html[i];
    switch (state) {
      case State::Text:
        if (c != '<' || i + 1 == html.size()) {
          break;
        }
        if (is_ascii_letter(html[i + 1]) ||
            (html[i + 1] == '/' && i + 2 < html.size() && is_ascii_letter(html[i + 2]))) {
          state = State::Tag;
          start_tag = html[i + 1] != '/';
          tag_name.clear();
          reading_name = true;
          after_equals = false;
          i += start_tag ? 0 : 1;
        } else if (html.compare(i, 4, "<!--") == 0) {
          state = State::Comment;
          i += 3;
          // "<!-->" and "<!--->" are whole (empty) comments.
          if (html.compare(i + 1, 1, ">") == 0 || html.compare(i + 1, 2, "->") == 0) {
            state = State::Text;
          }
        } else if (html.compare(i, 9, "<![CDATA[") == 0) {
          state = State::Bogus;
          bogus_end = "]]>";
        } else if (html[i + 1] == '?') {
          state = State::Bogus;
          bogus_end = "?>";
        } else if (html[i + 1] == '!' || html[i + 1] == '/') {
          state = State::Bogus;
          bogus_end = ">";
        }
        break;
      case State::Tag:
        if (reading_name && !is_html_space(c) && c != '/' && c != '>') {
          tag_name += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
          break;
        }
        reading_name = false;
        if (c == '>') {
          state = State::Text;
          if (start_tag) {
            const auto raw = std::find(kRawTextElements.begin(), kRawTextElements.end(), tag_name);
            if (raw != kRawTextElements.end()) {
              state = State::RawText;
              raw_text_element = *raw;
            }
          }
        } else if (c == '=') {
          after_equals = true;
        } else if (after_equals && c == '"') {
          state = State::DoubleQuoted;
        } else if (after_equals && c == '\'') {
          state = State::SingleQuoted;
        } else if (!is_html_space(c)) {
          after_equals = false;
        }
        break;
      case State::DoubleQuoted:
      case State::SingleQuoted:
        if (c == (state == State::DoubleQuoted ? '"' : '\'')) {
          state = State::Tag;
          after_equals = false;
        }
        break;
      case State::Comment:
        if (html.compare(i, 3, "-->") == 0) {
          state = State::Text;
          i += 2;
        } else if (html.compare(i, 4, "--!>") == 0) {
          state = State::Text;
          i += 3;
        }
        break;
      case State::Bogus:
        if (html.compare(i, bogus_end.size(), bogus_end) == 0) {
          state = State::Text;
          i += bogus_end.size() - 1;
        }
        break;
      case State::RawText:
        if (c == '<' && html.compare(i + 1, 1, "/") == 0 &&
            starts_with_ignoring_case(html, i + 2, raw_text_element)) {
          state = State::Tag;
          start_tag = false;
          reading_name = false;
          after_equals = false;
          i += 1 + raw_text_element.size();
        }
        break;
    }
  }
  switch (state) {
    case State::Text:
      return {};
    case State::Tag:
      return {">", true};
    case State::DoubleQuoted:
      return {"\">", true};
    case State::SingleQuoted:
      return {"'>", true};
    case State::Comment:
      return {"-->"};
    case State::Bogus:
      return {std::string(bogus_end)};
    case State::RawText:
      return {"\n</" + std::string(raw_text_element) + ">"};
  }
  return {};
}

// What CommonMark waits for to end an HTML block of this start, or nothing for blocks that end
// at a blank line (which the page join always puts after a page).
struct BlockEnd {
  std::string text;
  bool on_its_own_line = false;
  bool ignoring_case = false;
};

std::optional<BlockEnd> commonmark_html_block_end(std::string_view block) {
  if (is_html_code_block(block)) {
    const std::size_t name_end = block.find_first_of(" \t\r\n>", 1);
    const std::string name = infrastructure::ascii_lower(block.substr(1, name_end - 1));
    return BlockEnd{"</" + name + ">", true, true};
  }
  if (block.starts_with("<!--")) {
    return BlockEnd{"-->"};
  }
  if (block.starts_with("<?")) {
    return BlockEnd{"?>"};
  }
  if (block.starts_with("<![CDATA[")) {
    return BlockEnd{"]]>"};
  }
  if (block.starts_with("<!") && block.size() > 2 && is_ascii_letter(block[2])) {
    return BlockEnd{">"};
  }
  return std::nullopt;
}

bool holds(std::string_view text, const BlockEnd& end) {
  if (end.ignoring_case) {
    return infrastructure::ascii_lower(text).find(end.text) != std::string::npos;
  }
  return text.find(end.text) != std::string_view::npos;
}

// `block` is the page's last block, which runs to its end.
OpenEnd open_html_end(std::string_view page, std::string_view block) {
  std::string closer = html_construct_end(block).closer;
  if (const auto end = commonmark_html_block_end(block.substr(block.find_first_not_of(' ')))) {
    if (!holds(std::string(block) + closer, *end)) {
      if (end->on_its_own_line) {
        closer += line_feed_unless_at_line_start(std::string(page) + closer);
      }
      closer += end->text;
    }
  }
  return {std::move(closer), std::nullopt, {}};
}

// Past the quote and list item marks that may begin a line at `at`, and the spaces around them.
std::size_t past_container_marks(std::string_view line, std::size_t at) {
  for (;;) {
    at = std::min(line.find_first_not_of(' ', at), line.size());
    std::size_t mark = at;
    while (mark < line.size() && line[mark] >= '0' && line[mark] <= '9') {
      ++mark;
    }
    const bool ordered =
        mark > at && mark < line.size() && (line[mark] == '.' || line[mark] == ')');
    const bool bullet = mark == at && mark < line.size() &&
                        (line[mark] == '-' || line[mark] == '*' || line[mark] == '+');
    if (mark == at && mark < line.size() && line[mark] == '>') {
      at = mark + 1;
    } else if ((ordered || bullet) && mark + 1 < line.size() && line[mark + 1] == ' ') {
      at = mark + 1;
    } else {
      return at;
    }
  }
}

// A fenced or HTML block starts on a line of its own, after quote or list item marks and
// indentation: a page without such a line needs no parse.
bool may_leave_a_block_open(std::string_view page) {
  std::size_t line_start = 0;
  while (line_start < page.size()) {
    const std::size_t line_end = std::min(page.find_first_of("\r\n", line_start), page.size());
    const std::string_view line = page.substr(line_start, line_end - line_start);
    const std::string_view rest = line.substr(past_container_marks(line, 0));
    if (rest.starts_with('<') || rest.starts_with("```") || rest.starts_with("~~~")) {
      return true;
    }
    line_start = line_end + 1;
  }
  return false;
}

// Whether the fenced block `block` (its source, container marks included) ends with a closing
// fence: its last line, past its marks, a run of at least the opening fence's characters.
bool fenced_block_closed(std::string_view block, const FenceLine& fence) {
  const std::size_t line_break = block.find_last_of("\r\n");
  // A block of one line is its opening fence alone, which does not close it.
  if (line_break == std::string_view::npos) {
    return false;
  }
  std::string_view last = block.substr(line_break + 1);
  last.remove_prefix(std::min(last.find_first_not_of(" \t>"), last.size()));
  return closes_fence(last, fence);
}

// What the innermost of the blocks a page ends in leaves open inside its quotes and list items
// (`chain`, outermost first): a fenced block, which goes on only with lines that carry their
// marks and is otherwise ended by the next page's first line, or a tag left unfinished, which
// would take in what follows as attributes.
OpenEnd nested_open_end(std::string_view page, std::span<const Event* const> chain,
                        std::size_t text_end) {
  std::size_t depth = 0;
  while (depth < chain.size() && is_container(*chain[depth])) {
    ++depth;
  }
  if (depth == chain.size()) {
    return {};
  }
  const Event& inner = *chain[depth];
  if (inner.range.end < text_end) {
    return {};
  }
  const std::string_view block =
      page.substr(inner.range.start, inner.range.end - inner.range.start);
  if (inner.kind == EventKind::Html) {
    HtmlEnd end = html_construct_end(block);
    return end.in_tag ? OpenEnd{std::move(end.closer), std::nullopt, {}} : OpenEnd{};
  }
  if (inner.kind != EventKind::Start || inner.tag.kind != TagKind::CodeBlock || !inner.tag.fenced) {
    return {};
  }
  const auto fence = fence_line(block.substr(0, block.find_first_of("\r\n")));
  if (!fence || fenced_block_closed(block, *fence)) {
    return {};
  }
  auto marks = container_marks(page, chain.first(depth));
  if (!marks) {
    return {};
  }
  return {"", fence, std::move(*marks)};
}

// What the blocks a page ends in (`chain`, its last top-level block first) leave open, when
// they run to the end of the text.
OpenEnd open_end_of(std::string_view page, std::span<const Event* const> chain) {
  // Block ranges end before trailing white space, so an open block ends where the text does.
  const std::size_t text_end = page.find_last_not_of(" \t\r\n") + 1;  // npos + 1 == 0
  if (chain.empty() || chain.front()->range.end < text_end ||
      chain.front()->range.end <= chain.front()->range.start) {
    return {};
  }
  const Event& last_block = *chain.front();
  const std::string_view block =
      page.substr(last_block.range.start, last_block.range.end - last_block.range.start);
  if (last_block.kind == EventKind::Start && last_block.tag.kind == TagKind::CodeBlock &&
      last_block.tag.fenced) {
    return open_fence_end(page, block);
  }
  if (last_block.kind == EventKind::Html) {
    return open_html_end(page, block);
  }
  if (is_container(last_block)) {
    return nested_open_end(page, chain, text_end);
  }
  return {};
}

}  // namespace

OpenEnd find_open_end(std::string_view page) {
  if (!may_leave_a_block_open(page)) {
    return {};
  }
  return find_open_end(page, markdown::parse(page));
}

OpenEnd find_open_end(std::string_view page, std::span<const Event> events) {
  const std::vector<const Event*> blocks = top_level_blocks(events);
  if (blocks.empty()) {
    return {};
  }
  return open_end_of(page,
                     last_blocks(events, static_cast<std::size_t>(blocks.back() - events.data())));
}

std::vector<bool> open_seams(std::string_view text, std::span<const Event> events,
                             std::span<const std::size_t> seams) {
  const std::vector<const Event*> blocks = top_level_blocks(events);
  // Whether the page that ends at `seam`, in the top-level block `last`, leaves something open
  // there, as its own parse would show: something to end, or a listing the next page may go on
  // with.
  auto ends_open = [&](std::size_t seam, std::size_t last) {
    const OpenEnd end =
        open_end_of(text.substr(0, seam),
                    last_blocks(events, static_cast<std::size_t>(blocks[last] - events.data())));
    return !end.closer.empty() || (end.fence.has_value() && seam < text.size());
  };
  std::vector<bool> open(seams.size(), false);
  std::size_t next_block = 0;
  for (std::size_t i = 0; i < seams.size(); ++i) {
    const std::size_t seam = seams[i];
    if (seam >= text.size()) {
      open[i] = !blocks.empty() && ends_open(seam, blocks.size() - 1);
      continue;
    }
    // The first block that ends after the seam must be the marker line, starting at it.
    while (next_block < blocks.size() && blocks[next_block]->range.end <= seam) {
      ++next_block;
    }
    if (next_block == blocks.size() || blocks[next_block]->range.start != seam ||
        blocks[next_block]->kind != EventKind::Html) {
      open[i] = true;
      continue;
    }
    if (next_block > 0) {
      const Event& before = *blocks[next_block - 1];
      if (before.kind == EventKind::Html) {
        const std::string_view html =
            text.substr(before.range.start, before.range.end - before.range.start);
        open[i] = !html_construct_end(html).closer.empty();
      } else if (is_container(before)) {
        open[i] = ends_open(seam, next_block - 1);
      }
    }
  }
  return open;
}

std::string end_open_blocks(std::string page) {
  page += find_open_end(page).closer;
  return page;
}

std::size_t listing_continuation(const OpenEnd& open, std::string_view next_page) {
  if (!open.fence) {
    return 0;
  }
  std::vector<PageLine> lines;
  std::vector<std::size_t> line_ends;  // after each line's ending
  for (std::size_t start = 0; start < next_page.size();) {
    const std::size_t ending = std::min(next_page.find_first_of("\r\n", start), next_page.size());
    std::size_t end = ending;
    if (end < next_page.size()) {
      end += next_page.compare(end, 2, "\r\n") == 0 ? 2 : 1;
    }
    const std::string_view line = next_page.substr(start, ending - start);
    const auto inside = text_inside(line, open.containers);
    lines.push_back({inside ? line.substr(*inside) : line, inside.has_value()});
    line_ends.push_back(end);
    start = end;
  }
  const std::size_t finishing = lines_finishing_listing(lines, *open.fence);
  return finishing == 0 ? 0 : line_ends[finishing - 1];
}

}  // namespace tessarine::pdf

#include "pdf/markdown/numbered_paragraphs.hpp"

#include <algorithm>
#include <vector>

#include "document/markdown/parser.hpp"
#include "infrastructure/text/unicode.hpp"
#include "pdf/markdown/text_rewriter.hpp"

namespace tessarine::pdf {

namespace {

using markdown::Event;
using markdown::EventKind;
using markdown::TagKind;

// Splits the prefix at "-", "–" and "—"; every piece 1 to 9 ASCII digits, strictly increasing.
std::optional<std::pair<std::uint64_t, std::uint64_t>> number_range(std::string_view prefix) {
  std::vector<std::uint64_t> numbers;
  std::size_t position = 0;
  while (true) {
    std::size_t digits = 0;
    std::uint64_t value = 0;
    while (position + digits < prefix.size() && prefix[position + digits] >= '0' &&
           prefix[position + digits] <= '9') {
      value = value * 10 + static_cast<std::uint64_t>(prefix[position + digits] - '0');
      ++digits;
    }
    if (digits == 0 || digits > 9) {
      return std::nullopt;
    }
    if (!numbers.empty() && value <= numbers.back()) {
      return std::nullopt;
    }
    numbers.push_back(value);
    position += digits;
    if (position == prefix.size()) {
      break;
    }
    std::string_view rest = prefix.substr(position);
    if (rest.starts_with("-")) {
      position += 1;
    } else if (rest.starts_with("\u2013") || rest.starts_with("\u2014")) {
      position += 3;
    } else {
      return std::nullopt;
    }
  }
  return std::make_pair(numbers.front(), numbers.back());
}

struct Run {
  std::uint64_t last = 0;
  bool has_range = false;
  std::vector<std::size_t> list_periods;
};

bool is_block_tag(TagKind kind) {
  switch (kind) {
    case TagKind::Emphasis:
    case TagKind::Strong:
    case TagKind::Strikethrough:
    case TagKind::Link:
    case TagKind::Image:
      return false;
    default:
      return true;
  }
}

bool has_blank_line(std::string_view text) {
  std::size_t position = 0;
  // The first line is the item's own; blank lines are whole lines after a line feed.
  while ((position = text.find('\n', position)) != std::string_view::npos) {
    ++position;
    std::size_t next = text.find('\n', position);
    std::string_view line = text.substr(
        position, next == std::string_view::npos ? std::string_view::npos : next - position);
    if (next != std::string_view::npos && infrastructure::trim(line).empty()) {
      return true;
    }
  }
  return false;
}

// The number of an ordered list item whose source starts at `text` (its marker): with a period,
// as a numbered paragraph reads it; with a parenthesis ("3) "), its digits, the parenthesis
// standing where the period would.
std::optional<NumberedParagraph> item_number(std::string_view text, std::size_t offset) {
  if (auto number = paragraph_number(text, offset, NumberedKind::ListItem)) {
    return number;
  }
  const std::size_t digits = text.find_first_not_of("0123456789");
  if (digits == 0 || digits > 9 || digits == std::string_view::npos || text[digits] != ')') {
    return std::nullopt;
  }
  const auto range = number_range(text.substr(0, digits));
  if (!range) {
    return std::nullopt;
  }
  return NumberedParagraph{NumberedKind::ListItem, offset + digits, range->first, range->first};
}

// An ordered list whose every item is one paragraph, read item by item.
struct ListReading {
  std::vector<NumberedParagraph> items;
  bool counts_in_runs = true;  // period numbers, written with blank lines between the items

  // Whether a reader, numbering the items on from the first, shows other numbers than these.
  bool renumbered() const {
    for (std::size_t i = 1; i < items.size(); ++i) {
      if (items[i].first != items[i - 1].first + 1) {
        return true;
      }
    }
    return false;
  }
};

// Parses the list's own source again and reads its items; nothing when an item holds anything
// but one paragraph, so that without its marker it would read as another block.
std::optional<ListReading> read_list(std::string_view list_source, std::size_t list_offset) {
  auto events = markdown::parse(list_source);
  ListReading list;
  std::vector<std::size_t> item_starts;
  int depth = 0;
  int paragraphs_in_item = 0;
  for (const Event& event : events) {
    if (event.kind == EventKind::Start) {
      ++depth;
      if (depth == 2 && event.tag.kind == TagKind::Item) {
        std::size_t start = event.range.start;
        auto number = item_number(list_source.substr(start), list_offset + start);
        if (!number) {
          return std::nullopt;
        }
        if (list_source[number->period_offset - list_offset] != '.') {
          list.counts_in_runs = false;
        }
        list.items.push_back(*number);
        item_starts.push_back(start);
        paragraphs_in_item = 0;
      } else if (depth == 3) {
        if (event.tag.kind == TagKind::Paragraph) {
          if (++paragraphs_in_item > 1) {
            return std::nullopt;
          }
        } else if (is_block_tag(event.tag.kind)) {
          return std::nullopt;
        }
      } else if (depth > 3 && is_block_tag(event.tag.kind) &&
                 event.tag.kind != TagKind::Paragraph) {
        return std::nullopt;
      } else if (depth == 1 && event.tag.kind != TagKind::List) {
        return std::nullopt;  // the source holds more than the one list
      }
    } else if (event.kind == EventKind::End) {
      --depth;
    } else if ((event.kind == EventKind::Html || event.kind == EventKind::Rule) && depth >= 2) {
      return std::nullopt;
    }
  }
  if (list.items.empty()) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i + 1 < item_starts.size(); ++i) {
    if (!has_blank_line(list_source.substr(item_starts[i], item_starts[i + 1] - item_starts[i]))) {
      list.counts_in_runs = false;
    }
  }
  return list;
}

}  // namespace

std::optional<NumberedParagraph> paragraph_number(std::string_view text, std::size_t offset,
                                                  NumberedKind kind) {
  std::size_t period = text.find('.');
  if (period == std::string_view::npos || period + 1 >= text.size()) {
    return std::nullopt;
  }
  if (text[period + 1] != ' ' && text[period + 1] != '\t') {
    return std::nullopt;
  }
  if (infrastructure::trim(text.substr(period + 1)).empty()) {
    return std::nullopt;
  }
  auto range = number_range(text.substr(0, period));
  if (!range) {
    return std::nullopt;
  }
  return NumberedParagraph{kind, offset + period, range->first, range->second};
}

namespace {

// The offsets of the list-item periods to escape, in increasing order.
std::vector<std::size_t> periods_to_escape(std::string_view markdown,
                                           std::span<const Event> events) {
  std::optional<Run> run;
  std::vector<std::size_t> escapes;

  auto close_run = [&] {
    if (run && run->has_range) {
      escapes.insert(escapes.end(), run->list_periods.begin(), run->list_periods.end());
    }
    run.reset();
  };
  auto add = [&](const NumberedParagraph& block) {
    if (run && block.first != run->last + 1) {
      close_run();
    }
    if (!run) {
      run.emplace();
    }
    run->has_range = run->has_range || block.first != block.last;
    run->last = block.last;
    if (block.kind == NumberedKind::ListItem) {
      run->list_periods.push_back(block.period_offset);
    }
  };

  int depth = 0;
  for (const Event& event : events) {
    if (event.kind == EventKind::End) {
      --depth;
      continue;
    }
    if (depth > 0) {
      if (event.kind == EventKind::Start) {
        ++depth;
      }
      continue;
    }
    // A top-level block.
    if (event.kind == EventKind::Start) {
      ++depth;
      std::string_view source =
          markdown.substr(event.range.start, event.range.end - event.range.start);
      if (event.tag.kind == TagKind::Paragraph) {
        if (auto number = paragraph_number(source, event.range.start, NumberedKind::Paragraph)) {
          add(*number);
        } else {
          close_run();
        }
      } else if (event.tag.kind == TagKind::List && event.tag.start) {
        auto list = read_list(source, event.range.start);
        // Numbers that a reader would show otherwise stay the printed ones, as in a run with a
        // range: the items become lines of text. Each item being one paragraph, its lines read
        // the same without the marker.
        if (list && list->renumbered()) {
          for (const auto& item : list->items) {
            escapes.push_back(item.period_offset);
          }
        }
        if (list && list->counts_in_runs) {
          for (const auto& item : list->items) {
            add(item);
          }
        } else {
          close_run();
        }
      } else {
        close_run();
      }
    } else if (event.kind == EventKind::Html &&
               infrastructure::trim(event.text).starts_with("<!--TESSARINE_PAGE:")) {
      // Page markers of the join do not interrupt a run.
    } else {
      close_run();
    }
  }
  close_run();
  std::sort(escapes.begin(), escapes.end());
  escapes.erase(std::unique(escapes.begin(), escapes.end()), escapes.end());
  return escapes;
}

// The escapes inserted, and the code map moved along.
BookText with_escaped_periods(std::string_view markdown, const CodeMap& code,
                              std::span<const Event> events) {
  const std::vector<std::size_t> escapes = periods_to_escape(markdown, events);
  TextRewriter rewriter(markdown, code);
  rewriter.reserve(markdown.size() + escapes.size());
  for (std::size_t offset : escapes) {
    rewriter.copy_to(offset);
    rewriter.append("\\");
  }
  return rewriter.finish();
}

}  // namespace

std::string preserve_numbered_paragraphs(std::string_view markdown) {
  return with_escaped_periods(markdown, {}, markdown::parse(markdown)).markdown;
}

BookText preserve_numbered_paragraphs(const BookText& text, std::span<const Event> events) {
  return with_escaped_periods(text.markdown, text.code, events);
}

}  // namespace tessarine::pdf

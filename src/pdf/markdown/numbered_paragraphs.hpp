// Keeps printed paragraph numbers such as "14.", "15–17.", "18." as plain text: in every run
// of consecutively numbered paragraphs that holds a range, the period of each list-item number
// is escaped ("14\.") so that a renderer neither renumbers the items nor restarts the list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "document/markdown/events.hpp"
#include "pdf/markdown/code_map.hpp"

namespace tessarine::pdf {

enum class NumberedKind { Paragraph, ListItem };

struct NumberedParagraph {
  NumberedKind kind = NumberedKind::Paragraph;
  std::size_t period_offset = 0;  // in the whole Markdown text
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // equal to first for a plain number

  bool operator==(const NumberedParagraph&) const = default;
};

// The leading number of a block whose source starts at `text`, found at `offset` in the whole
// Markdown: digits, or increasing digit groups joined by "-", "–" or "—", then ". " and text.
std::optional<NumberedParagraph> paragraph_number(std::string_view text, std::size_t offset,
                                                  NumberedKind kind);

std::string preserve_numbered_paragraphs(std::string_view markdown);
// The same over a parse the caller made of `text.markdown`; the code map moves along (the
// pass escapes list markers only, never code).
BookText preserve_numbered_paragraphs(const BookText& text,
                                      std::span<const markdown::Event> events);

}  // namespace tessarine::pdf

#include "pdf/markdown/open_fence.hpp"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <vector>

#include "document/markdown/parser.hpp"

namespace tessarine::pdf {

namespace {

using markdown::Event;
using markdown::EventKind;
using markdown::TagKind;

// CommonMark's closing fence: up to three spaces, at least `length` fence characters, blanks.
bool is_closing_fence(std::string_view line, char fence, std::size_t length) {
  std::size_t position = 0;
  while (position < line.size() && line[position] == ' ') {
    ++position;
  }
  if (position > 3) {
    return false;
  }
  std::size_t run = 0;
  while (position < line.size() && line[position] == fence) {
    ++position;
    ++run;
  }
  if (run < length) {
    return false;
  }
  return line.find_first_not_of(" \t", position) == std::string_view::npos;
}

}  // namespace

std::string close_open_fence(std::string page) {
  // No fence without three backticks or tildes in a row: most pages need no parse.
  if (page.find("```") == std::string::npos && page.find("~~~") == std::string::npos) {
    return page;
  }
  const std::vector<Event> events = markdown::parse(page);
  const Event* last_block = nullptr;
  int depth = 0;
  for (const Event& event : events) {
    if (event.kind == EventKind::End) {
      --depth;
      continue;
    }
    if (depth == 0) {
      last_block = &event;
    }
    if (event.kind == EventKind::Start) {
      ++depth;
    }
  }
  if (last_block == nullptr || last_block->kind != EventKind::Start ||
      last_block->tag.kind != TagKind::CodeBlock || !last_block->tag.fenced) {
    return page;
  }

  // Block ranges end before trailing white space, so an open block ends where the text does.
  const std::size_t text_end = page.find_last_not_of(" \t\r\n") + 1;  // npos + 1 == 0
  const std::string_view block = std::string_view(page).substr(
      last_block->range.start, last_block->range.end - last_block->range.start);
  if (last_block->range.end < text_end || block.empty()) {
    return page;
  }
  const char fence = block.front();
  const std::size_t length = std::min(block.find_first_not_of(fence), block.size());
  if ((fence != '`' && fence != '~') || length < 3) {
    return page;
  }
  const std::size_t line_break = block.find_last_of("\r\n");
  // A block of one line is its opening fence alone, which does not close it.
  if (line_break != std::string_view::npos &&
      is_closing_fence(block.substr(line_break + 1), fence, length)) {
    return page;
  }

  if (!page.empty() && page.back() != '\n' && page.back() != '\r') {
    page += '\n';
  }
  page.append(length, fence);
  return page;
}

}  // namespace tessarine::pdf

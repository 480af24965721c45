// Whether a book joined from pages holds every line of them once, in order, each on its own page
// or carried onto the end of a page before it. Shared by the page-join tests and the text-pass
// fuzz target, which judge the join against the pages it was given.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessarine::testing {

// The text's lines that hold more than white space, trimmed of it, ended as CommonMark ends them
// (line feed, carriage return and line feed, or a carriage return alone).
inline std::vector<std::string> filled_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find_first_of("\r\n", start), text.size());
    const std::string_view line = text.substr(start, end - start);
    const std::size_t first = line.find_first_not_of(" \t");
    if (first != std::string_view::npos) {
      lines.emplace_back(line.substr(first, line.find_last_not_of(" \t") + 1 - first));
    }
    if (end == text.size()) {
      break;
    }
    start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  return lines;
}

// A line the join may write to end a listing a page leaves open: a run of backticks or tildes.
inline bool is_fence_run(std::string_view line) {
  return line.size() >= 3 && (line.find_first_not_of('`') == std::string_view::npos ||
                              line.find_first_not_of('~') == std::string_view::npos);
}

namespace book_lines_detail {

struct PageLine {
  std::string text;
  std::size_t page = 0;
};

// Adds to `ends` where each reading of `section` from its line `k` on, over the pages' lines
// from `at` on, ends. A section's line is a line of the pages, or a page's last line and the
// first lines of the pages after it joined into one (by a space, or by nothing after a broken
// word), as a sentence that goes on across a page end is; its last line may also be a fence that
// the join wrote. No line goes onto a page after its own.
inline void read_section(const std::vector<PageLine>& lines,
                         const std::vector<std::string>& section, std::size_t page, std::size_t k,
                         std::size_t at, std::set<std::size_t>& ends) {
  if (k == section.size()) {
    ends.insert(at);
    return;
  }
  const std::string& line = section[k];
  if (k + 1 == section.size() && is_fence_run(line)) {
    read_section(lines, section, page, k + 1, at, ends);
  }
  std::string_view rest = line;
  for (std::size_t next = at; next < lines.size() && lines[next].page >= page;) {
    if (!rest.starts_with(lines[next].text)) {
      return;
    }
    rest.remove_prefix(lines[next].text.size());
    ++next;
    if (rest.empty()) {
      read_section(lines, section, page, k + 1, next, ends);
      return;
    }
    if (next == lines.size() || lines[next].page == lines[next - 1].page) {
      return;
    }
    if (rest.starts_with(' ')) {
      rest.remove_prefix(1);
    }
  }
}

}  // namespace book_lines_detail

// Nothing when `book` holds, behind the marker line `markers[i]` of each page, the page's lines
// that no page before it took, then the first lines of the pages after it that this page takes
// (a listing's end, table rows, the rest of a sentence, whose first line joins this page's last),
// then at most a closing fence; else what is wrong. For pages whose lines the HTML clean-up
// leaves as they are (no "<" in any).
inline std::optional<std::string> lines_out_of_place(std::span<const std::string> pages,
                                                     std::span<const std::string> markers,
                                                     std::string_view book) {
  std::vector<std::vector<std::string>> sections;
  std::size_t next_marker = 0;
  for (std::string& line : filled_lines(book)) {
    if (next_marker < markers.size() && line == markers[next_marker]) {
      sections.emplace_back();
      ++next_marker;
    } else if (sections.empty()) {
      return "a line before the first page's marker: " + line;
    } else {
      sections.back().push_back(std::move(line));
    }
  }
  if (sections.size() != pages.size()) {
    return "the book holds " + std::to_string(sections.size()) + " of " +
           std::to_string(pages.size()) + " page markers";
  }
  std::vector<book_lines_detail::PageLine> lines;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    for (std::string& line : filled_lines(pages[i])) {
      lines.push_back({std::move(line), i});
    }
  }
  // The ways the sections seen so far can be read: how many of the pages' lines they hold.
  std::set<std::size_t> read_before = {0};
  for (std::size_t i = 0; i < sections.size(); ++i) {
    std::set<std::size_t> read;
    for (const std::size_t at : read_before) {
      book_lines_detail::read_section(lines, sections[i], i, 0, at, read);
    }
    // Every line of this page is on it or on a page before it.
    std::erase_if(read, [&](std::size_t at) { return at < lines.size() && lines[at].page <= i; });
    if (read.empty()) {
      std::string shown;
      for (const std::string& line : sections[i]) {
        shown += "\n  " + line;
      }
      return "page " + std::to_string(i) + " does not hold its lines in order:" + shown;
    }
    read_before = std::move(read);
  }
  return std::nullopt;
}

}  // namespace tessarine::testing

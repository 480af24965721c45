// Whether a book joined from pages holds every line of them once, in order, each on its own page
// or carried onto the end of the page before it. Shared by the page-join tests and the text-pass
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

// Nothing when `book` holds, behind the marker line `markers[i]` of each page, the page's lines
// that the page before did not take, then the first lines of the next page that this page takes,
// then at most a closing fence; else what is wrong. For pages whose lines the HTML clean-up leaves
// as they are (no "<" in any).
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
  std::vector<std::vector<std::string>> page_lines;
  for (const std::string& page : pages) {
    page_lines.push_back(filled_lines(page));
  }
  // The ways the lines seen so far can be laid out: how many lines of page `i` went before it.
  std::set<std::size_t> taken_before = {0};
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const std::vector<std::string>& own = page_lines[i];
    const std::vector<std::string>& section = sections[i];
    std::set<std::size_t> taken_next;
    for (const std::size_t taken : taken_before) {
      const std::size_t kept = own.size() - taken;
      if (section.size() < kept || !std::equal(own.begin() + static_cast<std::ptrdiff_t>(taken),
                                               own.end(), section.begin())) {
        continue;
      }
      for (const bool closed : {false, true}) {
        std::size_t from_next = section.size() - kept;
        if (closed) {
          if (from_next == 0 || !is_fence_run(section.back())) {
            continue;
          }
          --from_next;
        }
        const bool fits =
            i + 1 < pages.size()
                ? from_next <= page_lines[i + 1].size() &&
                      std::equal(section.begin() + static_cast<std::ptrdiff_t>(kept),
                                 section.begin() + static_cast<std::ptrdiff_t>(kept + from_next),
                                 page_lines[i + 1].begin())
                : from_next == 0;
        if (fits) {
          taken_next.insert(from_next);
        }
      }
    }
    if (taken_next.empty()) {
      std::string shown;
      for (const std::string& line : section) {
        shown += "\n  " + line;
      }
      return "page " + std::to_string(i) + " does not hold its lines in order:" + shown;
    }
    taken_before = std::move(taken_next);
  }
  return std::nullopt;
}

}  // namespace tessarine::testing

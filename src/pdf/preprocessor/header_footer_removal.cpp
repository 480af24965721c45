#include "pdf/preprocessor/header_footer_removal.hpp"

#include <algorithm>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "infrastructure/logging.hpp"
#include "infrastructure/text/ascii.hpp"
#include "infrastructure/text/unicode.hpp"
#include "pdf/markdown/fence_lines.hpp"
#include "pdf/preprocessor/page_lines.hpp"

namespace tessarine::pdf::preprocessor {
using infrastructure::trim;
using ocr::mistral_ocr::MistralPage;

namespace {

constexpr std::size_t kWindow = 5;  // lines at the top and at the bottom that may hold running text

bool has_letter_or_digit(std::string_view text) {
  for (std::size_t offset = 0; offset < text.size();) {
    auto decoded = infrastructure::decode_utf8_at(text, offset);
    if (infrastructure::is_alphanumeric(decoded.code_point)) {
      return true;
    }
    offset += decoded.length;
  }
  return false;
}

// "<name" or "</name" followed by the tag's end, white space or its attributes.
bool starts_with_html_tag(std::string_view text) {
  const std::size_t name_start = text.starts_with("</") ? 2 : 1;
  if (!text.starts_with('<') || name_start >= text.size() ||
      !infrastructure::is_ascii_letter(text[name_start])) {
    return false;
  }
  std::size_t name_end = name_start;
  while (name_end < text.size() &&
         (infrastructure::is_ascii_letter(text[name_end]) ||
          (text[name_end] >= '0' && text[name_end] <= '9') || text[name_end] == '-')) {
    ++name_end;
  }
  return name_end == text.size() || infrastructure::is_html_space(text[name_end]) ||
         text[name_end] == '>' || (name_start == 1 && text[name_end] == '/');
}

// Lines that Markdown or TeX reads as structure recur because of the book's markup, not because
// they are printed at every page's head: the OCR names each page's first picture alike, a table
// repeats its header row on every page it runs over, and fences, display math, TeX environments
// and HTML open pages as often as prose does. Removing them would break what they belong to.
bool reads_as_structure(std::string_view trimmed) {
  return trimmed.starts_with("![") || fence_line(trimmed).has_value() || trimmed.starts_with('|') ||
         trimmed.starts_with("$$") || trimmed.starts_with("\\[") || trimmed.starts_with("\\]") ||
         trimmed.starts_with("\\begin{") || trimmed.starts_with("\\end{") ||
         starts_with_html_tag(trimmed);
}

// Lines of only punctuation ("$$", "\[", "---", "* * *") recur on most pages of a math book
// as formula delimiters and rules; counting them would strip them from every page.
bool is_candidate(std::string_view trimmed) {
  return trimmed.size() >= 2 && !trimmed.starts_with('#') && has_letter_or_digit(trimmed) &&
         !reads_as_structure(trimmed);
}

std::size_t footer_start(std::size_t line_count) {
  return line_count > kWindow ? line_count - kWindow : 0;
}

// Lookups by a line's view, without a copy of it.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept {
    return std::hash<std::string_view>{}(text);
  }
};
using Texts = std::unordered_set<std::string, TextHash, std::equal_to<>>;
using Counts = std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>>;

// Adds one to each distinct candidate text of lines[first, last).
void count_window(const std::vector<std::string_view>& lines, std::size_t first, std::size_t last,
                  Counts& counts) {
  std::unordered_set<std::string_view> seen;
  for (std::size_t i = first; i < last; ++i) {
    std::string_view text = trim(lines[i]);
    if (!is_candidate(text) || !seen.insert(text).second) {
      continue;
    }
    if (auto counted = counts.find(text); counted != counts.end()) {
      ++counted->second;
    } else {
      counts.emplace(text, 1);
    }
  }
}

Texts recurring(const Counts& counts, std::size_t threshold) {
  Texts texts;
  for (const auto& [text, count] : counts) {
    if (count >= threshold) {
      texts.insert(text);
    }
  }
  return texts;
}

using PageLines = std::vector<std::vector<std::string_view>>;

// A running line is never part of a page's body: a text that also stands on some page outside
// its first and last lines is the book's content (the speakers' names of a play), wherever it
// stands.
void drop_body_texts(const PageLines& pages, Texts& headers, Texts& footers) {
  Texts running = headers;
  running.insert(footers.begin(), footers.end());
  for (const auto& lines : pages) {
    for (std::size_t i = kWindow; i < footer_start(lines.size()) && !running.empty(); ++i) {
      const auto found = running.find(trim(lines[i]));
      if (found != running.end()) {
        headers.erase(*found);
        footers.erase(*found);
        running.erase(found);
      }
    }
  }
}

}  // namespace

std::vector<MistralPage> remove_headers_footers(const std::vector<MistralPage>& pages) {
  if (pages.size() <= 2) {
    return pages;
  }
  const std::size_t threshold = (pages.size() + 1) / 2;  // half the pages, rounded up
  Counts header_counts;
  Counts footer_counts;
  PageLines page_lines;
  page_lines.reserve(pages.size());
  for (const MistralPage& page : pages) {
    auto lines = split_lines(page.markdown);
    count_window(lines, 0, std::min(kWindow, lines.size()), header_counts);
    count_window(lines, footer_start(lines.size()), lines.size(), footer_counts);
    page_lines.push_back(std::move(lines));
  }
  Texts headers = recurring(header_counts, threshold);
  Texts footers = recurring(footer_counts, threshold);
  if (!headers.empty() || !footers.empty()) {
    drop_body_texts(page_lines, headers, footers);
  }
  if (headers.empty() && footers.empty()) {
    return pages;
  }
  LOG_INFO("tessarine::pdf::preprocessor",
           "Detected {} header line(s) and {} footer line(s) to remove", headers.size(),
           footers.size());

  std::vector<MistralPage> cleaned;
  cleaned.reserve(pages.size());
  for (std::size_t p = 0; p < pages.size(); ++p) {
    const auto& lines = page_lines[p];
    const std::size_t first_footer_line = footer_start(lines.size());
    std::vector<std::string_view> kept;
    kept.reserve(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const bool in_header = i < kWindow;
      const bool in_footer = i >= first_footer_line;
      if (in_header || in_footer) {
        const std::string_view text = trim(lines[i]);
        if ((in_header && headers.contains(text)) || (in_footer && footers.contains(text))) {
          continue;
        }
      }
      kept.push_back(lines[i]);
    }
    const MistralPage& page = pages[p];
    cleaned.push_back({page.index, std::string(trim_keeping_indentation(join_lines(kept))),
                       page.images, page.dimensions});
  }
  return cleaned;
}

}  // namespace tessarine::pdf::preprocessor

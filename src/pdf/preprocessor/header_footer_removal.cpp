#include "pdf/preprocessor/header_footer_removal.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "infrastructure/logging.hpp"
#include "infrastructure/text/unicode.hpp"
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

// Lines of only punctuation ("$$", "\[", "---", "* * *") recur on most pages of a math book
// as formula delimiters and rules; counting them would strip them from every page.
bool is_candidate(std::string_view trimmed) {
  return trimmed.size() >= 2 && !trimmed.starts_with('#') && has_letter_or_digit(trimmed);
}

std::size_t footer_start(std::size_t line_count) {
  return line_count > kWindow ? line_count - kWindow : 0;
}

using Counts = std::unordered_map<std::string, std::size_t>;

// Adds one to each distinct candidate text of lines[first, last).
void count_window(const std::vector<std::string_view>& lines, std::size_t first, std::size_t last,
                  Counts& counts) {
  std::unordered_set<std::string_view> seen;
  for (std::size_t i = first; i < last; ++i) {
    std::string_view text = trim(lines[i]);
    if (is_candidate(text) && seen.insert(text).second) {
      ++counts[std::string(text)];
    }
  }
}

std::unordered_set<std::string> recurring(const Counts& counts, std::size_t threshold) {
  std::unordered_set<std::string> texts;
  for (const auto& [text, count] : counts) {
    if (count >= threshold) {
      texts.insert(text);
    }
  }
  return texts;
}

}  // namespace

std::vector<MistralPage> remove_headers_footers(const std::vector<MistralPage>& pages) {
  if (pages.size() <= 2) {
    return pages;
  }
  const std::size_t threshold = (pages.size() + 1) / 2;  // half the pages, rounded up
  Counts header_counts;
  Counts footer_counts;
  for (const MistralPage& page : pages) {
    auto lines = split_lines(page.markdown);
    count_window(lines, 0, std::min(kWindow, lines.size()), header_counts);
    count_window(lines, footer_start(lines.size()), lines.size(), footer_counts);
  }
  auto headers = recurring(header_counts, threshold);
  auto footers = recurring(footer_counts, threshold);
  if (headers.empty() && footers.empty()) {
    return pages;
  }
  LOG_INFO("tessarine::pdf::preprocessor",
           "Detected {} header line(s) and {} footer line(s) to remove", headers.size(),
           footers.size());

  std::vector<MistralPage> cleaned;
  cleaned.reserve(pages.size());
  for (const MistralPage& page : pages) {
    auto lines = split_lines(page.markdown);
    const std::size_t first_footer_line = footer_start(lines.size());
    std::vector<std::string_view> kept;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      std::string text(trim(lines[i]));
      bool running = (i < kWindow && headers.contains(text)) ||
                     (i >= first_footer_line && footers.contains(text));
      if (!running) {
        kept.push_back(lines[i]);
      }
    }
    MistralPage out{page.index, std::string(trim(join_lines(kept))), page.images, page.dimensions};
    cleaned.push_back(std::move(out));
  }
  return cleaned;
}

}  // namespace tessarine::pdf::preprocessor

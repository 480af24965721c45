/*
 * Finds a query in a preview session by scanning its stored pages line by line, ignoring letter
 * case. The manifest gives the page count, each page file is then loaded in turn, and each block's
 * plain text is cut into lines that are searched in lower-cased form. Hits gathered before a
 * failing page are dropped with the error.
 */
#include "pdf/preview/search.hpp"

#include "infrastructure/text/unicode.hpp"
#include "pdf/preview/session_files.hpp"

namespace tessarine::pdf::preview {

nlohmann::ordered_json to_json(const PreviewSearchResult& result) {
  nlohmann::ordered_json out;
  out["page_index"] = result.page_index;
  out["source_page_number"] = result.source_page_number;
  out["block_id"] = result.block_id;
  out["block_order"] = result.block_order;
  out["line"] = result.line;
  out["match_start"] = result.match_start;
  out["match_length"] = result.match_length;
  return out;
}

infrastructure::Result<std::vector<PreviewSearchResult>> search_preview(std::string_view session_id,
                                                                        std::string_view query) {
  auto manifest = load_manifest(session_id);
  if (!manifest) {
    return infrastructure::fail(std::move(manifest.error()));
  }
  const std::string needle = infrastructure::to_lower(infrastructure::trim(query));
  std::vector<PreviewSearchResult> results;
  // An empty needle would match at every position and the search step below would be zero, so the
  // loop over hits would not end.
  if (needle.empty()) {
    return results;
  }
  for (std::uint64_t index = 0; index < manifest->page_count; ++index) {
    auto page = load_page_canonical(session_id, index);
    if (!page) {
      return infrastructure::fail(std::move(page.error()));
    }
    if (page->excluded) {
      continue;
    }
    for (const PreviewBlock& block : page->blocks) {
      std::string_view rest = block.plain_text;
      while (!rest.empty()) {
        const std::size_t feed = rest.find('\n');
        std::string_view line = rest.substr(0, feed);
        // The last line has no line feed; npos + 1 would wrap to 0 and scan the same text again
        // without end.
        rest = feed == std::string_view::npos ? std::string_view() : rest.substr(feed + 1);
        if (line.ends_with('\r')) {
          line.remove_suffix(1);
        }
        const std::string lower = infrastructure::to_lower(line);
        // Hits do not overlap, since the search resumes behind the last one: "aa" in "aaaa" is
        // found at 0 and 2, in "aaa" just at 0.
        for (std::size_t at = lower.find(needle); at != std::string::npos;
             at = lower.find(needle, at + needle.size())) {
          results.push_back({
              .page_index = index,
              .source_page_number = page->source_page_number,
              .block_id = block.id,
              .block_order = block.order,
              .line = std::string(infrastructure::trim(line)),
              .match_start = at,
              .match_length = needle.size(),
          });
        }
      }
    }
  }
  return results;
}

}  // namespace tessarine::pdf::preview

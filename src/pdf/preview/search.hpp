// The editor's find box: every occurrence of a query in the plain text of the pages that are
// not excluded, with the line it stands in. Reads every page file per call; nothing indexed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "infrastructure/error.hpp"

namespace tessarine::pdf::preview {

// One hit. Invariant: `match_start` is a byte offset into the lower-cased line before it was
// trimmed, so it indexes `line` only when lower-casing kept the byte lengths and the line had
// no leading white space; `match_length` is the byte length of the lower-cased query.
struct PreviewSearchResult {
  std::uint64_t page_index = 0;
  std::uint32_t source_page_number = 0;
  std::string block_id;
  std::uint64_t block_order = 0;
  std::string line;  // trimmed, in its own letter case
  std::uint64_t match_start = 0;
  std::uint64_t match_length = 0;

  bool operator==(const PreviewSearchResult&) const = default;
};

nlohmann::ordered_json to_json(const PreviewSearchResult& result);

// Hits in page, block, line and position order; an empty (trimmed) query finds nothing and
// reads no page. Errors: the store's (a page that cannot be read ends the search).
infrastructure::Result<std::vector<PreviewSearchResult>> search_preview(std::string_view session_id,
                                                                        std::string_view query);

}  // namespace tessarine::pdf::preview

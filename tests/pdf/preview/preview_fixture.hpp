// Builds preview sessions on disk for the preview store's tests, inside a fresh data home.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "pdf/preview/records.hpp"
#include "support/fresh_data_home.hpp"

namespace tessarine::pdf::preview::testing {

// A block "page-{page}-block-{order}" holding `text` as a paragraph.
PreviewBlock paragraph(std::uint64_t page, std::uint64_t order, const std::string& text);

// A "ready" manifest for `page_count` pages of a book titled "Book".
PreviewSessionManifest ready_manifest(const std::string& session_id, std::uint64_t page_count);

class PreviewStoreTest {
 public:
  // Writes the manifest and one page file per entry of `pages` (their page_index is set).
  std::string write_session(std::vector<PreviewPage> pages,
                            const std::string& session_id = "4b0ed4a4-8d6f-4f43-9a8e-3c6f0a1b2c3d");
  std::filesystem::path session_dir(const std::string& session_id) const;

  tessarine::testing::FreshDataHome home;
};

// A raw checkpoint (no page copy beside it) for session `session_id` of pages `start` to `end`.
void write_raw_checkpoint(const std::string& session_id, const std::string& history_id,
                          const std::string& title, std::uint32_t start = 1, std::uint32_t end = 1);

// Pages of one paragraph each whose text is given.
std::vector<PreviewPage> pages_of(const std::vector<std::string>& texts);

}  // namespace tessarine::pdf::preview::testing

// Turns the resolved Markdown of a finished conversion into an editable preview session: the
// Markdown kept as resolved_content.md, one page per page marker comment, CommonMark blocks
// with sanitised HTML, one automatic chapter per page that opens with a heading, the manifest
// and the committed snapshot. The checkpoint and the page copy go once the session is whole.
// Blocking file work; no state. Safe on any thread, one call per session at a time.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "document/markdown/events.hpp"
#include "infrastructure/error.hpp"
#include "pdf/conversion_records.hpp"
#include "pdf/preview/records.hpp"
#include "pdf/preview/session_summary.hpp"
#include "pdf/preview/snapshots.hpp"

namespace tessarine::pdf::preview {

struct SplitPage {
  std::uint32_t source_page_number = 0;  // 1-based
  std::string markdown;

  bool operator==(const SplitPage&) const = default;
};

// Pages at each "<!--TESSARINE_PAGE:{n}-->" that starts a line, numbered n + 1, texts trimmed;
// text before the first marker is dropped. A marker whose number is not an unsigned 32-bit
// ASCII decimal yields no page (its text is dropped too). Without any marker: one page
// numbered `start_page` holding the whole text as it is.
std::vector<SplitPage> split_pages(std::string_view markdown, std::uint32_t start_page);

// True when a page marker comment starts a line of `markdown`.
bool has_page_marker(std::string_view markdown);

// One block from the events of one top-level Markdown element (or one loose leaf event). Its raw
// HTML that is text, as the book reads it, is its text (converter/tag_like_text.hpp); its HTML
// is sanitised until one more pass changes nothing; the sanitiser's error passes through.
infrastructure::Result<PreviewBlock> render_events_to_block(std::span<const markdown::Event> events,
                                                            std::uint64_t page_index,
                                                            std::uint64_t order);

// The blocks of one page's Markdown, in document order; the first block's error ends it.
infrastructure::Result<std::vector<PreviewBlock>> page_blocks(std::string_view markdown,
                                                              std::uint64_t page_index);

// Writes the session of `resolved` (its conversion_id is the session id) and answers its
// summary with the cover. Errors: the session id check; FileOperation "Failed to create preview
// pages: {}"; the sanitiser's; those of the store's writers and of the committed snapshot. What was
// written before a failure stays, and so does the checkpoint, so the preparation can run again.
// `observe` is told "session written" once the manifest is saved.
infrastructure::Result<PreviewSessionSummary> create_preview_session(
    PendingConversion resolved, std::string history_id, const SnapshotStepObserver& observe = {});

}  // namespace tessarine::pdf::preview

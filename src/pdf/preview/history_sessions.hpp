// The preview sessions as the conversion-history list sees them: each prepared session by its
// committed snapshot, each session still being prepared by its checkpoint; and the probe for a
// recovery checkpoint under a history id. Blocking file work; may create a missing committed
// snapshot. Safe on any thread (distinct staging names keep concurrent snapshot work apart).
#pragma once

#include <string_view>
#include <vector>

#include "infrastructure/error.hpp"
#include "pdf/preview/session_summary.hpp"

namespace tessarine::pdf::preview {

// Summaries without covers, most recently updated first (stable). Sessions that cannot be read
// are left out; a missing root gives an empty list. Errors: FileOperation "Failed to list
// preview sessions: {}" when the root cannot be listed.
infrastructure::Result<std::vector<PreviewSessionSummary>> list_history_preview_sessions();

// True when the id is a session id and <root>/<id>/pending_conversion.json is a regular file.
bool has_history_recovery_checkpoint(std::string_view history_id);

}  // namespace tessarine::pdf::preview

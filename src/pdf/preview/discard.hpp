// Discarding a preview session: its whole directory goes (snapshots, page images, checkpoint,
// content.md), whatever state it is in; a book exported earlier lies outside and stays.
// The directory is first renamed to a trash name that no list shows, so an interrupted
// removal never leaves half a session behind. Blocking file work; holds the session's lock and
// waits for an export of the session that runs in this process to finish first.
#pragma once

#include <string_view>

#include "infrastructure/error.hpp"
#include "pdf/preview/records.hpp"

namespace tessarine::pdf::preview {

// The session's manifest as it was; for a session without a readable manifest, a substitute
// whose `history_id` is the checkpoint's or, without a readable checkpoint either, the session
// id (sessions are named by their history row). Errors: BadRequest "Invalid preview session
// ID"; the checkpoint loader's error when there is no such session directory; FileOperation
// "Failed to discard preview draft: {}" when it cannot be moved away.
infrastructure::Result<PreviewSessionManifest> discard_preview(std::string_view session_id);

}  // namespace tessarine::pdf::preview

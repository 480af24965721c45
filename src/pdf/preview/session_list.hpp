// The convert view's list of preview sessions: every prepared session that is not in the middle
// of an export, and every session still being prepared. An export that a process end
// interrupted is finished here by committing its working copy (snapshots.hpp), unless the
// export still runs in this process (session_lock.hpp). Blocking file work; may write the
// sessions it repairs. Safe on any thread.
#pragma once

#include <vector>

#include "infrastructure/error.hpp"
#include "pdf/preview/session_summary.hpp"

namespace tessarine::pdf::preview {

// Summaries without covers, most recently updated first (stable). A session whose working
// manifest is damaged is listed by a snapshot's; one that opening could not open (no copy of
// the book with a readable manifest and all its page files, or one found damaged when it was
// last opened) is listed as "corrupt", by its directory name alone when no manifest is left;
// directories without any trace of a book are left out; a missing root gives an empty list. Errors:
// FileOperation "Failed to list preview sessions: {}" when the root cannot be listed.
infrastructure::Result<std::vector<PreviewSessionSummary>> list_preview_sessions();

}  // namespace tessarine::pdf::preview

// Snapshots of a session's working copy (session.json, pages/, cover/): `committed` (as last
// prepared or exported) and `draft` (as last saved as a draft), and the session operations
// built on them.
//
// Crash safety. A snapshot is replaced by building a complete copy in ".{name}-next-{owner}"
// ({owner}: the process id and a UUID, "{pid}-{uuid}") and swapping it into place with
// renameat2(RENAME_EXCHANGE), so the name always holds a complete snapshot, old or new; the
// old one then sits under the staging name and is removed. Where the file system cannot
// exchange, the old snapshot is first moved to ".{name}-previous-{owner}"; a kill between
// that rename and the next leaves both complete copies, and opening the session
// (begin_preview_editing) rolls the new one forward. A restore copies the snapshot to
// ".working-next-{owner}" and exchanges `pages` and `cover` with the working ones, then
// writes the manifest durably; a kill part-way leaves the snapshot intact and the next open
// restores again. Opening a session also removes staging directories left
// by a failure or a kill, but not those of another process that still runs; a copy that fails
// removes its own.
//
// The session operations hold the session's lock (session_lock.hpp); distinct UUIDs keep the
// staging names of other processes apart.
// Errors are AppErrors (texts beside each function); the store's errors pass through.
#pragma once

#include <functional>
#include <string_view>

#include "infrastructure/error.hpp"
#include "pdf/preview/session_summary.hpp"

namespace tessarine::pdf::preview {

// Called with the name of each step a snapshot operation has completed ("staging copied",
// "old snapshot moved aside", "snapshot swapped", "old snapshot removed", "pages swapped",
// "cover swapped", "manifest restored"). Lets tests stop the process at each point.
using SnapshotStepObserver = std::function<void(std::string_view step)>;

// Tells `observe`, when there is one, that `step` is done.
void notify_step(const SnapshotStepObserver& observe, std::string_view step);

// Makes `committed` from the working copy unless its session.json is a regular file; the copy's
// manifest and page count are checked, its pages only when it is restored.
infrastructure::Result<void> ensure_committed_snapshot(std::string_view session_id);

// `draft` false: `committed`; true: `draft`. Only a copy that opens (load_openable_copy: its
// manifest, page count, every page and its chapters) becomes the snapshot: a working copy that
// would not open fails with that judgement's error and leaves the old snapshot in place.
// Errors: FileOperation "Failed to create preview state: {}", "Failed to snapshot preview
// manifest: {}", "Failed to rotate preview snapshot: {}", "Failed to commit preview snapshot:
// {}", "Failed to clean previous preview snapshot: {}", and the copier's.
infrastructure::Result<void> replace_snapshot_from_working(
    std::string_view session_id, bool draft, const SnapshotStepObserver& observe = {});

// The snapshot is copied and judged as opening judges it (load_openable_copy) before anything of
// the working copy changes; one that would not open fails with that error and changes nothing.
// Opening a session and discarding its working copy restore the draft, else the committed
// snapshot, else (neither opens) keep the working copy as it is; a missing or damaged
// `committed` is then made again from the result. Opening fails only when no copy of the book
// opens, and then marks the working manifest "corrupt".
// Errors: NotFound "Preview snapshot was not found"; FileOperation "Failed to reset preview
// pages: {}", "Failed to restore preview pages: {}", "Failed to reset preview cover: {}",
// "Failed to restore preview cover: {}", "Failed to restore preview manifest: {}", "Failed to
// clean preview staging: {}", and the copier's and writer's.
infrastructure::Result<void> restore_snapshot_to_working(std::string_view session_id, bool draft,
                                                         const SnapshotStepObserver& observe = {});

// Opening a session: clears staging left-overs, commits the working copy of an export that
// never finished (it may already be in a book), ensures `committed`, restores the draft (or
// the committed snapshot), marks the session "ready" with its chapters validated. Errors also:
// BadRequest "Preview session is not editable" while an export of it runs in this process.
infrastructure::Result<PreviewSessionSummary> begin_preview_editing(std::string_view session_id);

// Errors: BadRequest "Preview session is not editable" unless "ready"; a working copy that would
// not open fails with that judgement's error and the old draft stays.
infrastructure::Result<PreviewSessionSummary> save_preview_draft(
    std::string_view session_id, const SnapshotStepObserver& observe = {});

// Errors also: BadRequest "Preview session is not editable" while an export of it runs in this
// process.
infrastructure::Result<void> discard_preview_working(std::string_view session_id);

// After a successful export: committed = working copy, no draft, then "ready" (also in the
// committed copy; steps "draft cleared", "manifest saved"). Until the working manifest is saved
// the export's status stays, so an interrupted commit is redone on the next open. Errors also:
// FileOperation "Failed to clear preview draft: {}". `working_read_whole`: the export being
// committed has just read every page of the working copy, so the copy is not read back again
// (only its manifest and page count are checked); any other commit reads it back whole.
infrastructure::Result<PreviewSessionSummary> commit_generated_preview(
    std::string_view session_id, const SnapshotStepObserver& observe = {},
    bool working_read_whole = false);

// "finalizing" or "exported": an export holds the session, or one ended with the process.
bool is_export_status(PreviewStatus status) noexcept;

// After a failed history or library update: "ready" again, nothing else changes.
infrastructure::Result<void> restore_preview_after_export_failure(std::string_view session_id);

}  // namespace tessarine::pdf::preview

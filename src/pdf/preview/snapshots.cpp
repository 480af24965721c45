#include "pdf/preview/snapshots.hpp"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "infrastructure/atomic_file.hpp"
#include "infrastructure/leftovers.hpp"
#include "infrastructure/text/uuid.hpp"
#include "pdf/preview/openable_copy.hpp"
#include "pdf/preview/session_files.hpp"
#include "pdf/preview/session_lock.hpp"
#include "pdf/preview/store_files.hpp"

namespace tessarine::pdf::preview {
namespace {

namespace fs = std::filesystem;
using infrastructure::AppError;
using infrastructure::fail;
using infrastructure::Result;

constexpr std::string_view kStagingPrefixes[] = {".committed-next-", ".committed-previous-",
                                                 ".draft-next-", ".draft-previous-",
                                                 ".working-next-"};

// What follows the prefix of a staging name is "<pid>-<uuid>": the process that stages there.
// Entries of a process that still runs belong to its operation in progress; this process's own
// are left-overs, since the session's lock keeps its operations on a session apart. A bare
// UUID is left by a version that did not name the owner.
bool abandoned_staging(std::string_view owner_and_uuid) {
  if (const auto owned = infrastructure::owned_name_parts(owner_and_uuid, "")) {
    return owned->first == ::getpid() || !infrastructure::process_is_alive(owned->first);
  }
  return is_session_id(owner_and_uuid);
}

// ".{name}-next-{pid}-{uuid}" and the like.
std::string staging_name(std::string_view prefix, std::string_view uuid) {
  return infrastructure::owned_name_prefix(prefix) + std::string(uuid);
}

std::string_view snapshot_name(bool draft) {
  return draft ? kDraftDirName : kCommittedDirName;
}

bool exists_no_follow(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

// The entry itself, a link not followed: a link planted in a session is neither.
bool file_exists(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(fs::symlink_status(path, error));
}

bool directory_exists(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(fs::symlink_status(path, error));
}

// A snapshot counts as present when its session.json is a regular file.
bool snapshot_present(const fs::path& dir, bool draft) {
  return file_exists(dir / snapshot_name(draft) / kManifestFileName);
}

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

// Flushes the copied snapshot to disk before it replaces the old one: one syncfs instead of
// one fsync per page file. Best effort.
void sync_file_system(const fs::path& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::syncfs(fd);
    ::close(fd);
  }
}

enum class Exchange { Done, Unsupported, Failed };

// Atomically swaps two existing entries of the same file system.
Exchange exchange(const fs::path& a, const fs::path& b, int* error) {
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) {
    return Exchange::Done;
  }
  *error = errno;
  return errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ? Exchange::Unsupported
                                                                   : Exchange::Failed;
}

Result<void> file_error(std::string_view message, int error) {
  return fail(AppError::file_operation(fmt::format(fmt::runtime(message), std::strerror(error))));
}

Result<void> file_error(std::string_view message, const std::error_code& error) {
  return fail(AppError::file_operation(fmt::format(fmt::runtime(message), error.message())));
}

// Puts `staged` where `working` is (the working entry may be missing). The old working entry
// ends up inside `staged`'s name or is removed.
Result<void> swap_into_working(const fs::path& staged, const fs::path& working,
                               std::string_view reset_message, std::string_view restore_message) {
  if (exists_no_follow(working)) {
    int error = 0;
    switch (exchange(staged, working, &error)) {
      case Exchange::Done:
        return {};
      case Exchange::Failed:
        return file_error(restore_message, error);
      case Exchange::Unsupported:
        break;
    }
    std::error_code removed;
    fs::remove_all(working, removed);
    if (removed) {
      return file_error(reset_message, removed);
    }
  }
  if (::rename(staged.c_str(), working.c_str()) != 0) {
    return file_error(restore_message, errno);
  }
  return {};
}

// Left-overs of an interrupted snapshot operation: a snapshot whose name is missing while both
// complete copies of an interrupted two-step replacement exist is rolled forward (or back when
// only the old one is left); then every staging directory is removed.
void tidy_snapshot_staging(const fs::path& dir) {
  std::map<std::string, fs::path> staging;
  std::error_code error;
  for (fs::directory_iterator entries(dir, error); !error && entries != fs::directory_iterator();
       entries.increment(error)) {
    const std::string name = entries->path().filename().string();
    for (std::string_view prefix : kStagingPrefixes) {
      if (name.starts_with(prefix) &&
          abandoned_staging(std::string_view(name).substr(prefix.size()))) {
        staging.emplace(name, entries->path());
      }
    }
  }
  if (staging.empty()) {
    return;
  }
  for (bool draft : {false, true}) {
    const std::string name(snapshot_name(draft));
    if (exists_no_follow(dir / name)) {
      continue;
    }
    const std::string previous_prefix = fmt::format(".{}-previous-", name);
    for (const auto& [entry, path] : staging) {
      if (!entry.starts_with(previous_prefix)) {
        continue;
      }
      const std::string owner_and_uuid = entry.substr(previous_prefix.size());
      const fs::path next = dir / fmt::format(".{}-next-{}", name, owner_and_uuid);
      const fs::path& chosen = exists_no_follow(next) ? next : path;
      if (::rename(chosen.c_str(), (dir / name).c_str()) == 0) {
        (void)infrastructure::sync_directory(dir);
        break;
      }
    }
  }
  for (const auto& [entry, path] : staging) {
    remove_quietly(path);
  }
}

Result<void> restore_snapshot(std::string_view session_id, bool draft,
                              const SnapshotStepObserver& observe, OpenableCopy* restored,
                              bool* untouched);
Result<void> replace_snapshot(std::string_view session_id, bool draft,
                              const SnapshotStepObserver& observe, bool read_back);

// What the working copy is made of when the editor opens or the working copy is discarded: the
// draft, else the committed snapshot, each only when it opens (load_openable_copy); when neither
// does, the working copy itself if it opens. A committed snapshot that is missing is first made
// from the working copy, and one found damaged is made again from the result. Answers the book as
// it now stands, its manifest marked "ready" but not yet saved. `nothing_sound` tells a failure
// because no copy of the book opens from one of the file system.
Result<OpenableCopy> restore_latest_snapshot(std::string_view session_id, const fs::path& dir,
                                             bool* nothing_sound = nullptr) {
  std::optional<AppError> first_error;
  if (!snapshot_present(dir, false)) {
    if (auto ensured = ensure_committed_snapshot(session_id); !ensured) {
      first_error = std::move(ensured.error());
    }
  }
  bool committed_damaged = false;
  std::optional<OpenableCopy> restored;
  for (const bool draft : {true, false}) {
    if (!snapshot_present(dir, draft)) {
      continue;
    }
    OpenableCopy book;
    bool untouched = true;
    auto done = restore_snapshot(session_id, draft, {}, &book, &untouched);
    if (done) {
      restored = std::move(book);
      break;
    }
    if (!untouched) {
      return fail(std::move(done.error()));
    }
    committed_damaged = !draft;
    if (!first_error) {
      first_error = std::move(done.error());
    }
  }
  if (!restored) {
    auto working = load_openable_copy(session_id, {});
    if (!working) {
      if (nothing_sound != nullptr) {
        *nothing_sound = true;
      }
      return fail(first_error ? std::move(*first_error) : std::move(working.error()));
    }
    restored = std::move(*working);
  }
  if (committed_damaged) {
    // Best effort: the session opens either way, and the next open tries again.
    (void)replace_snapshot_from_working(session_id, false);
  }
  restored->book.manifest.status = PreviewStatus::Ready;
  return std::move(*restored);
}

}  // namespace

void notify_step(const SnapshotStepObserver& observe, std::string_view step) {
  if (observe) {
    observe(step);
  }
}

bool is_export_status(PreviewStatus status) noexcept {
  return status == PreviewStatus::Finalizing || status == PreviewStatus::Exported;
}

Result<void> ensure_committed_snapshot(std::string_view session_id) {
  auto dir = validated_session_dir(session_id);
  if (!dir) {
    return fail(std::move(dir.error()));
  }
  const SessionLock lock(session_id);
  if (file_exists(*dir / kCommittedDirName / kManifestFileName)) {
    return {};
  }
  // Nothing is replaced, so nothing sound can be lost: the manifest and the page count are
  // checked, and the pages are read back when the snapshot is restored (a new session's pages
  // have only just been written).
  return replace_snapshot(session_id, false, {}, false);
}

Result<void> replace_snapshot_from_working(std::string_view session_id, bool draft,
                                           const SnapshotStepObserver& observe) {
  return replace_snapshot(session_id, draft, observe, true);
}

namespace {

// `read_back`: every page of the copy is read back before it becomes the snapshot; without it
// only its manifest and the number of its page files are checked (the caller has just read
// every page of the working copy itself).
Result<void> replace_snapshot(std::string_view session_id, bool draft,
                              const SnapshotStepObserver& observe, bool read_back) {
  auto dir = validated_session_dir(session_id);
  if (!dir) {
    return fail(std::move(dir.error()));
  }
  const std::string_view name = snapshot_name(draft);
  const std::string uuid = infrastructure::new_uuid_v4();
  const fs::path next = *dir / staging_name(fmt::format(".{}-next-", name), uuid);
  const fs::path previous = *dir / staging_name(fmt::format(".{}-previous-", name), uuid);
  const fs::path target = *dir / name;

  // Until the new snapshot is in place, a failure removes the partial copy.
  auto staged = [&]() -> Result<void> {
    std::error_code error;
    fs::create_directories(next, error);
    if (error) {
      return file_error("Failed to create preview state: {}", error);
    }
    auto manifest = read_session_file(*dir, kManifestFileName);
    if (!manifest) {
      return file_error("Failed to snapshot preview manifest: {}", manifest.error());
    }
    if (auto written = infrastructure::write_file_atomic(
            next / kManifestFileName, *manifest,
            {.sync_file = false, .sync_directory = infrastructure::DirectorySync::None});
        !written) {
      return file_error("Failed to snapshot preview manifest: {}", written.error().code);
    }
    if (auto copied = copy_directory(*dir / kPagesDirName, next / kPagesDirName); !copied) {
      return copied;
    }
    if (directory_exists(*dir / kCoverDirName)) {
      if (auto copied = copy_directory(*dir / kCoverDirName, next / kCoverDirName); !copied) {
        return copied;
      }
    }
    // Only a copy that opens becomes a snapshot: a damaged working copy must not replace a sound
    // draft or committed state.
    if (read_back) {
      if (auto checked = load_openable_copy(session_id, next.filename()); !checked) {
        return fail(std::move(checked.error()));
      }
    } else if (auto manifest = load_tree_manifest(session_id, next.filename()); !manifest) {
      return fail(std::move(manifest.error()));
    } else if (auto counted = check_page_count(session_id, next.filename(), manifest->page_count);
               !counted) {
      return fail(std::move(counted.error()));
    }
    sync_file_system(*dir);
    return {};
  }();
  if (!staged) {
    remove_quietly(next);
    return staged;
  }
  notify_step(observe, "staging copied");

  bool moved_aside = false;
  if (exists_no_follow(target)) {
    int error = 0;
    switch (exchange(next, target, &error)) {
      case Exchange::Done: {
        notify_step(observe, "snapshot swapped");
        (void)infrastructure::sync_directory(*dir);
        std::error_code removed;
        fs::remove_all(next, removed);  // now the old snapshot
        if (removed) {
          return file_error("Failed to clean previous preview snapshot: {}", removed);
        }
        notify_step(observe, "old snapshot removed");
        return {};
      }
      case Exchange::Failed:
        remove_quietly(next);
        return file_error("Failed to rotate preview snapshot: {}", error);
      case Exchange::Unsupported:
        break;
    }
    if (::rename(target.c_str(), previous.c_str()) != 0) {
      const int rename_error = errno;
      remove_quietly(next);
      return file_error("Failed to rotate preview snapshot: {}", rename_error);
    }
    moved_aside = true;
    notify_step(observe, "old snapshot moved aside");
  }
  if (::rename(next.c_str(), target.c_str()) != 0) {
    const int rename_error = errno;
    if (moved_aside) {
      ::rename(previous.c_str(), target.c_str());
    }
    remove_quietly(next);
    return file_error("Failed to commit preview snapshot: {}", rename_error);
  }
  notify_step(observe, "snapshot swapped");
  (void)infrastructure::sync_directory(*dir);
  if (moved_aside) {
    std::error_code removed;
    fs::remove_all(previous, removed);
    if (removed) {
      return file_error("Failed to clean previous preview snapshot: {}", removed);
    }
  }
  notify_step(observe, "old snapshot removed");
  return {};
}

// Restores the snapshot; `restored` receives the book as it was read back from the copy.
// `untouched` stays true when the failure left the working copy as it was: the snapshot is
// missing, does not open, or could not be copied.
Result<void> restore_snapshot(std::string_view session_id, bool draft,
                              const SnapshotStepObserver& observe, OpenableCopy* restored,
                              bool* untouched) {
  auto dir = validated_session_dir(session_id);
  if (!dir) {
    return fail(std::move(dir.error()));
  }
  const fs::path source = *dir / snapshot_name(draft);
  if (!file_exists(source / kManifestFileName) || !directory_exists(source / kPagesDirName)) {
    return fail(AppError::not_found("Preview snapshot was not found"));
  }
  const fs::path staging = *dir / staging_name(".working-next-", infrastructure::new_uuid_v4());
  if (auto copied = copy_directory(source, staging); !copied) {
    remove_quietly(staging);
    return copied;
  }
  // Only a copy that opens is put in place of the working copy.
  auto book = load_openable_copy(session_id, staging.filename());
  if (!book) {
    remove_quietly(staging);
    return fail(std::move(book.error()));
  }
  *restored = std::move(*book);
  *untouched = false;
  notify_step(observe, "staging copied");

  if (auto pages = swap_into_working(staging / kPagesDirName, *dir / kPagesDirName,
                                     "Failed to reset preview pages: {}",
                                     "Failed to restore preview pages: {}");
      !pages) {
    return pages;
  }
  notify_step(observe, "pages swapped");

  const fs::path working_cover = *dir / kCoverDirName;
  if (directory_exists(staging / kCoverDirName)) {
    if (auto cover = swap_into_working(staging / kCoverDirName, working_cover,
                                       "Failed to reset preview cover: {}",
                                       "Failed to restore preview cover: {}");
        !cover) {
      return cover;
    }
  } else if (exists_no_follow(working_cover)) {
    std::error_code removed;
    fs::remove_all(working_cover, removed);
    if (removed) {
      return file_error("Failed to reset preview cover: {}", removed);
    }
  }
  (void)infrastructure::sync_directory(*dir);
  notify_step(observe, "cover swapped");

  auto manifest = infrastructure::read_file(staging / kManifestFileName);
  if (!manifest) {
    return file_error("Failed to restore preview manifest: {}", manifest.error());
  }
  // A directory under the manifest's name would refuse the rename over it.
  if (directory_exists(*dir / kManifestFileName)) {
    remove_quietly(*dir / kManifestFileName);
  }
  if (auto written = write_bytes_atomic(*dir / kManifestFileName, *manifest); !written) {
    return written;
  }
  notify_step(observe, "manifest restored");

  std::error_code removed;
  fs::remove_all(staging, removed);
  if (removed) {
    return file_error("Failed to clean preview staging: {}", removed);
  }
  return {};
}

}  // namespace

Result<void> restore_snapshot_to_working(std::string_view session_id, bool draft,
                                         const SnapshotStepObserver& observe) {
  OpenableCopy restored;
  bool untouched = true;
  return restore_snapshot(session_id, draft, observe, &restored, &untouched);
}

Result<PreviewSessionSummary> begin_preview_editing(std::string_view session_id) {
  auto dir = validated_session_dir(session_id);
  if (!dir) {
    return fail(std::move(dir.error()));
  }
  const SessionLock lock(session_id);
  if (lock.export_running()) {
    // Restoring a snapshot now would take the pages away from the book being built.
    return fail(AppError::bad_request("Preview session is not editable"));
  }
  tidy_snapshot_staging(*dir);
  auto current = load_manifest(session_id);
  if (current && is_export_status(current->status) && load_openable_copy(session_id, {})) {
    // An export that ended with the process may already have put the working copy into a book:
    // it becomes the committed state instead of being replaced by an older snapshot. A damaged
    // working copy cannot be committed; the snapshots stand instead. The copy was just read
    // whole under this lock, so the commit need not read it back again.
    if (auto committed = commit_generated_preview(session_id, {}, true); !committed) {
      return fail(std::move(committed.error()));
    }
  }
  bool nothing_sound = false;
  auto book = restore_latest_snapshot(session_id, *dir, &nothing_sound);
  if (!book) {
    // Nothing sound to open: the session is listed as "corrupt" from now on, as far as its
    // working manifest can still say so.
    if (nothing_sound && current && current->status != PreviewStatus::Corrupt) {
      current->status = PreviewStatus::Corrupt;
      (void)save_manifest(*current);
    }
    return fail(std::move(book.error()));
  }
  PreviewSessionManifest& manifest = book->book.manifest;
  manifest.chapters = std::move(book->chapters);
  manifest.updated_at = unix_now();
  if (auto saved = save_manifest(manifest); !saved) {
    return fail(std::move(saved.error()));
  }
  return summary_from_manifest(manifest, true);
}

Result<PreviewSessionSummary> save_preview_draft(std::string_view session_id,
                                                 const SnapshotStepObserver& observe) {
  const SessionLock lock(session_id);
  auto manifest = load_manifest(session_id);
  if (!manifest) {
    return fail(std::move(manifest.error()));
  }
  if (manifest->status != PreviewStatus::Ready) {
    return fail(AppError::bad_request("Preview session is not editable"));
  }
  if (auto ensured = ensure_committed_snapshot(session_id); !ensured) {
    return fail(std::move(ensured.error()));
  }
  if (auto replaced = replace_snapshot_from_working(session_id, true, observe); !replaced) {
    return fail(std::move(replaced.error()));
  }
  return summary_from_manifest(*manifest, true);
}

Result<void> discard_preview_working(std::string_view session_id) {
  auto dir = validated_session_dir(session_id);
  if (!dir) {
    return fail(std::move(dir.error()));
  }
  const SessionLock lock(session_id);
  if (lock.export_running()) {
    // The export commits the working copy once the book is written.
    return fail(AppError::bad_request("Preview session is not editable"));
  }
  auto restored = restore_latest_snapshot(session_id, *dir);
  if (!restored) {
    return fail(std::move(restored.error()));
  }
  return save_manifest(restored->book.manifest);
}

Result<PreviewSessionSummary> commit_generated_preview(std::string_view session_id,
                                                       const SnapshotStepObserver& observe,
                                                       bool working_read_whole) {
  auto dir = validated_session_dir(session_id);
  if (!dir) {
    return fail(std::move(dir.error()));
  }
  const SessionLock lock(session_id);
  auto manifest = load_manifest(session_id);
  if (!manifest) {
    return fail(std::move(manifest.error()));
  }
  // The exported working copy is committed before the status says "ready": a process that ends
  // in between leaves the export's status behind, and opening the session commits again.
  if (auto replaced = replace_snapshot(session_id, false, observe, !working_read_whole);
      !replaced) {
    return fail(std::move(replaced.error()));
  }
  if (exists_no_follow(*dir / kDraftDirName)) {
    std::error_code removed;
    fs::remove_all(*dir / kDraftDirName, removed);
    if (removed) {
      return fail(AppError::file_operation(
          fmt::format("Failed to clear preview draft: {}", removed.message())));
    }
  }
  notify_step(observe, "draft cleared");
  manifest->status = PreviewStatus::Ready;
  manifest->updated_at = unix_now();
  if (auto saved = save_manifest(*manifest); !saved) {
    return fail(std::move(saved.error()));
  }
  notify_step(observe, "manifest saved");
  // The snapshot's copy still carries the export's status.
  if (auto saved =
          write_json_atomic(*dir / kCommittedDirName / kManifestFileName, to_json(*manifest));
      !saved) {
    return fail(std::move(saved.error()));
  }
  return summary_from_manifest(*manifest, true);
}

Result<void> restore_preview_after_export_failure(std::string_view session_id) {
  const SessionLock lock(session_id);
  auto manifest = load_manifest(session_id);
  if (!manifest) {
    return fail(std::move(manifest.error()));
  }
  manifest->status = PreviewStatus::Ready;
  manifest->updated_at = unix_now();
  return save_manifest(*manifest);
}

}  // namespace tessarine::pdf::preview

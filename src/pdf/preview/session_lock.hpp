// One lock per preview session within the process. Every read-check-write of a session's
// manifest holds it (a page save, a settings change, a draft, a discard of the working copy,
// opening, the export's status changes, the discard of the session, the lists' repairs), so no
// command writes back a manifest that another one changed in between.
//
// An export holds the lock while it reads the pages and marks the session "finalizing", then
// builds the book without it; its ExportMark says meanwhile that the export runs, until the
// command has recorded and committed the book. Saves see "finalizing" and are refused; opening
// refuses while the mark stands; a discard waits for the mark to go, so that the export never
// writes into a session that was removed under it.
//
// Keyed by the session id as given (each spelling names its own directory). The lock is
// recursive: an operation that calls another one of the same session (opening commits an
// interrupted export) takes it again. Other processes are not kept out. Thread-safe.
#pragma once

#include <memory>
#include <mutex>
#include <string_view>

namespace tessarine::pdf::preview {

namespace detail {
struct SessionEntry;
}

// Says that an export of the session runs, until it goes. Ending it wakes the discards that
// wait for it.
class ExportMark {
 public:
  ExportMark() = default;  // marks nothing
  ExportMark(ExportMark&& other) noexcept = default;
  ExportMark& operator=(ExportMark&& other) noexcept;
  ExportMark(const ExportMark&) = delete;
  ExportMark& operator=(const ExportMark&) = delete;
  ~ExportMark();

 private:
  friend class SessionLock;
  explicit ExportMark(std::shared_ptr<detail::SessionEntry> entry) : entry_(std::move(entry)) {}
  void end() noexcept;
  std::shared_ptr<detail::SessionEntry> entry_;
};

class SessionLock {
 public:
  // Blocks until no other thread holds the session's lock.
  explicit SessionLock(std::string_view session_id);
  SessionLock(const SessionLock&) = delete;
  SessionLock& operator=(const SessionLock&) = delete;
  ~SessionLock();

  // True while an ExportMark of this session exists.
  bool export_running() const;
  // Lets the lock go until no export of the session runs, then holds it again. Only for a
  // thread that holds the lock once (not nested), and never from inside an export.
  void wait_for_export();
  // Marks the session as being exported; an export runs at most once per session at a time.
  ExportMark mark_export();

 private:
  std::shared_ptr<detail::SessionEntry> entry_;
  std::unique_lock<std::recursive_mutex> lock_;
};

}  // namespace tessarine::pdf::preview

#include "pdf/preview/session_lock.hpp"

#include <condition_variable>
#include <map>
#include <string>

namespace tessarine::pdf::preview {

namespace detail {

struct SessionEntry {
  explicit SessionEntry(std::string_view id) : session_id(id) {}
  const std::string session_id;
  std::recursive_mutex mutex;
  std::condition_variable_any export_ended;
  bool exporting = false;  // guarded by `mutex`
};

}  // namespace detail

namespace {

using detail::SessionEntry;

// The entries of the sessions that some lock or mark holds; an entry goes with its last holder.
class Registry {
 public:
  std::shared_ptr<SessionEntry> acquire(std::string_view session_id) {
    const std::lock_guard lock(mutex_);
    auto found = entries_.find(session_id);
    if (found != entries_.end()) {
      if (auto entry = found->second.lock()) {
        return entry;
      }
      entries_.erase(found);
    }
    auto entry = std::make_shared<SessionEntry>(session_id);
    entries_.emplace(entry->session_id, entry);
    return entry;
  }

  // Copies of an entry are only made here or by a holder, so the last holder sees a count of 1.
  void release(std::shared_ptr<SessionEntry>& entry) noexcept {
    const std::lock_guard lock(mutex_);
    if (entry.use_count() == 1) {
      entries_.erase(entry->session_id);
    }
    entry.reset();
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::weak_ptr<SessionEntry>, std::less<>> entries_;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

}  // namespace

ExportMark& ExportMark::operator=(ExportMark&& other) noexcept {
  if (this != &other) {
    end();
    entry_ = std::move(other.entry_);
  }
  return *this;
}

ExportMark::~ExportMark() {
  end();
}

void ExportMark::end() noexcept {
  if (!entry_) {
    return;
  }
  {
    const std::lock_guard lock(entry_->mutex);
    entry_->exporting = false;
  }
  entry_->export_ended.notify_all();
  registry().release(entry_);
}

SessionLock::SessionLock(std::string_view session_id)
    : entry_(registry().acquire(session_id)), lock_(entry_->mutex) {}

SessionLock::~SessionLock() {
  lock_.unlock();
  registry().release(entry_);
}

bool SessionLock::export_running() const {
  return entry_->exporting;
}

void SessionLock::wait_for_export() {
  entry_->export_ended.wait(lock_, [this] { return !entry_->exporting; });
}

ExportMark SessionLock::mark_export() {
  entry_->exporting = true;
  return ExportMark(entry_);
}

}  // namespace tessarine::pdf::preview

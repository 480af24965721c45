/*
 * Keeps a mutex-guarded set of session ids, filled by begin and emptied by the Registration it
 * hands out, which points back here and must not outlive this object.
 */
#include "pdf/preview/running_exports.hpp"

namespace tessarine::pdf::preview {

RunningExports::Registration::~Registration() {
  // begin moves a temporary into its optional while holding the mutex; the null owner left behind
  // keeps that temporary from locking again.
  if (owner_ != nullptr) {
    const std::lock_guard lock(owner_->mutex_);
    owner_->sessions_.erase(session_id_);
  }
}

std::optional<RunningExports::Registration> RunningExports::begin(std::string_view session_id) {
  const std::lock_guard lock(mutex_);
  if (!sessions_.emplace(session_id).second) {
    return std::nullopt;
  }
  return Registration(this, std::string(session_id));
}

bool RunningExports::contains(std::string_view session_id) const {
  const std::lock_guard lock(mutex_);
  return sessions_.contains(session_id);
}

}  // namespace tessarine::pdf::preview

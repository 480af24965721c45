// The preview exports running in this process, by session id. The export command registers its
// session for as long as it runs; the session list asks before it treats a "finalizing" or
// "exported" status as the left-over of an export that a process end interrupted. One instance
// is made by the command layer and handed to both; thread-safe.
#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace tessarine::pdf::preview {

class RunningExports {
 public:
  // Unregisters its session when it goes.
  class Registration {
   public:
    Registration(Registration&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), session_id_(std::move(other.session_id_)) {}
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    Registration& operator=(Registration&&) = delete;
    ~Registration();

   private:
    friend class RunningExports;
    Registration(RunningExports* owner, std::string session_id)
        : owner_(owner), session_id_(std::move(session_id)) {}
    RunningExports* owner_;
    std::string session_id_;
  };

  // Nothing when an export of this session already runs.
  std::optional<Registration> begin(std::string_view session_id);
  bool contains(std::string_view session_id) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> sessions_;
};

}  // namespace tessarine::pdf::preview

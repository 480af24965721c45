// A preparation that a process end cut short before the OCR reading was saved leaves a session
// directory holding at most the page copy: no checkpoint to resume from, no manifest to open,
// so nothing lists or removes it. Step 1 holds the directory (an advisory lock on it) while it
// works there, so that such a directory can be told from one whose preparation still runs,
// also in another instance of the program. Blocking file work; thread-safe.
#pragma once

#include <filesystem>
#include <string_view>

namespace tessarine::pdf::preview {

// Holds a session directory for the preparation working in it, until it goes. Best effort: a
// directory that cannot be opened is not held.
class PreparationHold {
 public:
  explicit PreparationHold(const std::filesystem::path& session_dir);
  PreparationHold(const PreparationHold&) = delete;
  PreparationHold& operator=(const PreparationHold&) = delete;
  ~PreparationHold();

 private:
  int fd_ = -1;
};

// Removes the directory of `session_id` when it is a directory (not a link), no preparation
// holds it, and it has neither a checkpoint nor a manifest. True when it was removed.
bool remove_abandoned_preparation(std::string_view session_id);

}  // namespace tessarine::pdf::preview

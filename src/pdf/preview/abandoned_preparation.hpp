// The working folders that conversions make under the sessions root, once nothing can use them.
// Step 1 makes one per conversion and holds it (an advisory lock on it) while the conversion
// works there, so that a folder whose conversion still runs, also in another instance of the
// program, is told from one that a failure, a cancel or a process end left behind. A preview's
// folder becomes its session once the OCR reading is saved; before that, and a direct
// conversion's always, it holds only working files that nothing lists, resumes or reads again.
// Blocking file work; thread-safe. Removal never follows a link: a link is removed as itself.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tessarine::pdf::preview {

// Holds a conversion's working folder until it goes. Best effort: a folder that cannot be
// opened or locked is not held (and remove() leaves it).
class FolderHold {
 public:
  explicit FolderHold(std::filesystem::path folder);
  FolderHold(FolderHold&& other) noexcept;
  FolderHold& operator=(FolderHold&&) = delete;
  FolderHold(const FolderHold&) = delete;
  FolderHold& operator=(const FolderHold&) = delete;
  ~FolderHold();

  // Removes the held folder with everything in it and ends the hold; a failure is logged. For
  // the conversion that made the folder, once it is done with it.
  void remove();

 private:
  std::filesystem::path folder_;
  int fd_ = -1;
};

// Removes the folder of `session_id` when nothing can use it: a directory (not a link) that no
// conversion holds and that holds nothing but the working files of a conversion (the page copy,
// the raw reading, content.md, page and formula images, formulas.json, temporary files of the
// atomic writer). A checkpoint, a manifest, a snapshot or anything else keeps it. A failure to
// remove is logged.
void remove_abandoned_working_folder(std::string_view session_id);

// The names of the folders under the sessions root that nothing can use (as above); with
// `remove`, each is removed as it is found (a failure is logged, the name still given).
std::vector<std::string> abandoned_working_folders(bool remove);

}  // namespace tessarine::pdf::preview

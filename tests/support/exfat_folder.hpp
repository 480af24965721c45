// An exFAT file system, as on a memory card or an e-reader, mounted through FUSE (exfat-fuse)
// from an image on a loop device, for tests of a folder that folds the case of names:
// "notes.epub" and "Notes.epub" name one file there, though each name shows its own inode
// number. Needs root, /dev/fuse, a free loop device, mkfs.exfat and mount.exfat-fuse.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace tessarine::testing {

class ExfatFolder {
 public:
  // Writes a small exFAT image to `image` and mounts it at `folder` (created). Fails with the
  // reason when this machine cannot, so that a test can skip.
  static std::expected<std::unique_ptr<ExfatFolder>, std::string> mount(
      const std::filesystem::path& image, const std::filesystem::path& folder);

  // Unmounts the folder (which must not be in use) and frees the loop device.
  ~ExfatFolder();
  ExfatFolder(const ExfatFolder&) = delete;
  ExfatFolder& operator=(const ExfatFolder&) = delete;

  const std::filesystem::path& path() const { return folder_; }

 private:
  ExfatFolder(std::filesystem::path device, std::filesystem::path folder)
      : device_(std::move(device)), folder_(std::move(folder)) {}

  std::filesystem::path device_;  // the loop device holding the image
  std::filesystem::path folder_;  // empty while not mounted
};

}  // namespace tessarine::testing

// Release archives and installation layouts for the updater's tests: ZIP files written with
// libzip as a release build would write them, and a versioned installation in a temporary
// directory whose "program" is a small script.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tessarine::testing {

struct ArchiveEntry {
  std::string name;
  std::string data;
  mode_t mode = 0100644;  // file type and permissions as Unix stores them
};

// The bytes of a ZIP archive holding `entries` in order.
std::string make_archive(const std::vector<ArchiveEntry>& entries);

// A release of version `version`: the program "tessarine" and a resource beside it.
std::vector<ArchiveEntry> release_entries(const std::string& version);

// <root>/1.0.0/tessarine with <root>/current -> 1.0.0; answers the program's path.
std::filesystem::path make_installation(const std::filesystem::path& root,
                                        const std::string& version = "1.0.0");

// Every entry under `root` with its link target or file contents, to compare before and after.
std::vector<std::string> snapshot_tree(const std::filesystem::path& root);

}  // namespace tessarine::testing

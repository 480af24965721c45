// The versioned installation the program updates itself in:
//
//   <root>/current -> 1.0.0        a symbolic link, the installation users start
//   <root>/1.0.0/tessarine         the running version, with its resources beside it
//   <root>/1.1.0/...               a newer version, unpacked next to it
//
// An update is unpacked from its (already verified) ZIP archive into a hidden staging
// directory, moved to its version's name and then made current by renaming a new link over
// `current`, so the switch is atomic and a failed update leaves the installation as it was.
// Archive entries are checked before anything is written: no absolute paths, no "..", no
// links, no more bytes than declared. Functions block on the file system; errors are display
// texts.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "updater/release_version.hpp"

namespace tessarine::updater {

struct Installation {
  std::filesystem::path root;         // holds the version directories and `current`
  std::filesystem::path version_dir;  // the running version's directory
  std::string program_name;           // the program's file name inside a version directory
};

inline constexpr std::string_view kCurrentLink = "current";
// Prefix of the staging directories and downloads of an update in progress.
inline constexpr std::string_view kWorkPrefix = ".update-";

// The installation that `program` (the resolved path of the running executable) belongs to,
// or why the program cannot update itself in place.
std::expected<Installation, std::string> find_installation(const std::filesystem::path& program);

// Removes what earlier updates of ended processes left in the installation's root.
void remove_stale_update_files(const Installation& installation);

// At start, after an update: removes the folders of versions older than `running`, which the
// switch to a newer version left for the process that still ran from them. The running version's
// folder and the one `current` names are never touched, nor anything not named as a version.
// Best effort; answers the names of the folders removed.
std::vector<std::string> remove_replaced_versions(const Installation& installation,
                                                  const ReleaseVersion& running);

// A fresh path in the root for a download, owned by this process.
std::filesystem::path download_path(const Installation& installation);

// Unpacks `archive` as version `version` and makes it current. The archive must hold the
// program under its own name at its top level. The folder `current` names is never replaced.
std::expected<void, std::string> install_archive(const Installation& installation,
                                                 const std::filesystem::path& archive,
                                                 std::string_view version,
                                                 std::uint64_t max_unpacked_size);

}  // namespace tessarine::updater

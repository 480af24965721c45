// Small helpers shared by the conversion commands: EPUB file names and the free-space check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "infrastructure/error.hpp"

namespace tessarine::infrastructure {

inline constexpr std::size_t kMaxFilenameBytes = 255;

// A file name from a book title: letters and numbers of any script, " ", "-" and "_" stay;
// every other character becomes one "_"; plain spaces at either end are removed. Cut at a
// character boundary so that it fits kMaxFilenameBytes with ".epub" after it. May be empty.
std::string sanitize_filename(std::string_view title);

inline constexpr std::uintmax_t kRequiredFreeSpace = 1'073'741'824;  // 1 GiB

// Succeeds when `directory` is an existing directory whose file system has at least 1 GiB
// available to unprivileged users. Creates nothing. Fails with AppError::FileOperation.
Result<void> verify_free_disk_space(const std::filesystem::path& directory);

}  // namespace tessarine::infrastructure

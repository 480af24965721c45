// The installation identifier: 32 hexadecimal digits kept in `.device_id` in the product's
// data directory, read from the file at every use, created on first use or taken over from
// the maker's older product. It names the installation to the maker's web API and is the
// key material of the local encryption of the OCR key.
// Thread-safe: creation of a missing identifier is serialised within the process, so
// concurrent first uses agree on one identifier. All errors are AppError::Internal.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "infrastructure/error.hpp"

namespace tessarine::infrastructure {

// The current identifier, creating or importing it when the file holds none. Blocks on
// file-system calls. Errors: "Cannot determine application data directory", "Failed to
// create data directory: {}", "Cannot determine legacy Morrowleaf data directory", and those
// of save_device_id.
Result<std::string> get_device_fingerprint();

// The identifier held by `path` (trimmed, case kept), or nothing when the file is missing,
// unreadable or invalid (the last two are logged as warnings). Never fails.
std::optional<std::string> read_valid_device_id(const std::filesystem::path& path);

// Writes `device_id` alone (no line break) to `path`, creating the directory first. The file
// is replaced atomically and gets the default permissions for new files.
// Errors: "Failed to create device ID directory: {}", "Failed to write device ID: {}".
Result<void> save_device_id(const std::filesystem::path& path, std::string_view device_id);

}  // namespace tessarine::infrastructure

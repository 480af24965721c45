/*
 * Finds or makes the identifier of this installation and keeps it in a file. A request works out
 * the product directory, creates it if missing and then, under one mutex, tries the current file,
 * next the older product's file, and last a fresh random UUID. An imported or generated identifier
 * is saved before it is returned, so the next request finds it in the current file. The identifier
 * is not cached in memory; the state shared between calls is the mutex and the flag that limits
 * the prefix message to one.
 */
#include "infrastructure/device_id.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <system_error>

#include "infrastructure/atomic_file.hpp"
#include "infrastructure/logging.hpp"
#include "infrastructure/paths.hpp"
#include "infrastructure/text/unicode.hpp"
#include "infrastructure/text/utf8_check.hpp"
#include "infrastructure/text/uuid.hpp"

namespace tessarine::infrastructure {
namespace fs = std::filesystem;

namespace {

constexpr const char* kLogTarget = "tessarine::infrastructure::device_fingerprint";
constexpr std::size_t kDeviceIdLength = 32;
// The identifier with generous room for white space around it.
constexpr std::size_t kMaxDeviceIdFileBytes = 4096;

// Serialises the read-or-create sequence so that threads of this process never create two
// different identifiers (the later one would make a stored OCR key undecryptable).
std::mutex& creation_mutex() {
  static std::mutex mutex;
  return mutex;
}

// DEVICE_ID_LOGGED: the prefix is logged once per process, at the first identifier obtained.
void log_prefix_once(std::string_view prefix) {
  static std::once_flag logged;
  std::call_once(logged, [&] { LOG_INFO(kLogTarget, "Current device ID prefix: {}...", prefix); });
}

// The ranges are spelled out, so the result does not depend on the locale and bytes above 127 are
// simply refused.
bool is_device_id(std::string_view text) {
  return text.size() == kDeviceIdLength && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// Changing either path would hide the stored identifier of existing installations, and a new one
// cannot decrypt what was encrypted with the old.
std::optional<fs::path> product_directory() {
  if (auto data = data_dir()) {
    return *data / "Halvenor" / "Tessarine";
  }
  if (auto home = home_dir()) {
    return *home / ".local" / "share" / "tessarine";
  }
  return std::nullopt;
}

// With a data directory of /d this is /d/Halvenor/.device_id, one level above the current
// /d/Halvenor/Tessarine/.device_id. The file is only read here, never moved or deleted.
std::optional<fs::path> legacy_file() {
  if (auto data = data_dir()) {
    return *data / "Halvenor" / ".device_id";
  }
  if (auto home = home_dir()) {
    return *home / ".local" / "share" / "morrowleaf" / ".device_id";
  }
  return std::nullopt;
}

// False for a missing path as well as for one that cannot be examined, since status reports both
// through the error code.
bool metadata_readable(const fs::path& path) {
  std::error_code error;
  static_cast<void>(fs::status(path, error));
  return !error;
}

// Only 8 of the 32 digits go to the log, as the whole identifier serves as key material. The
// result points into `device_id` and must not outlive it.
std::string_view prefix_of(std::string_view device_id) {
  return device_id.substr(0, 8);
}

}  // namespace

std::optional<std::string> read_valid_device_id(const fs::path& path) {
  if (!metadata_readable(path)) {
    return std::nullopt;  // usually: no such file
  }
  auto contents = read_file(path, kMaxDeviceIdFileBytes);
  if (!contents || !is_valid_utf8(*contents)) {
    LOG_WARN(kLogTarget, "Failed to read device ID file at {}: {}", path.string(),
             contents ? "stream did not contain valid UTF-8" : contents.error().message());
    return std::nullopt;
  }
  std::string_view trimmed = trim(*contents);
  if (!is_device_id(trimmed)) {
    LOG_WARN(kLogTarget, "Ignoring invalid device ID file at {}", path.string());
    return std::nullopt;
  }
  // `trimmed` is a view into the local `contents`, so the digits are copied out before it goes.
  return std::string(trimmed);
}

Result<void> save_device_id(const fs::path& path, std::string_view device_id) {
  // A bare file name has no parent part, so there is no directory to create.
  if (path.has_parent_path()) {
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    if (error) {
      return fail(AppError::internal(
          fmt::format("Failed to create device ID directory: {}", error.message())));
    }
  }
  // Written beside the target and renamed over it, so a torn write never replaces a good
  // identifier. The file keeps the default permissions for new files.
  if (auto written = write_file_atomic(path, device_id); !written) {
    return fail(AppError::internal(
        fmt::format("Failed to write device ID: {}", written.error().code.message())));
  }
  LOG_INFO(kLogTarget, "Device ID saved to: {}", path.string());
  return {};
}

Result<std::string> get_device_fingerprint() {
  auto directory = product_directory();
  if (!directory) {
    return fail(AppError::internal("Cannot determine application data directory"));
  }
  if (!metadata_readable(*directory)) {
    std::error_code create_error;
    fs::create_directories(*directory, create_error);
    if (create_error) {
      return fail(AppError::internal(
          fmt::format("Failed to create data directory: {}", create_error.message())));
    }
  }
  fs::path current = *directory / ".device_id";
  auto legacy = legacy_file();
  if (!legacy) {
    return fail(AppError::internal("Cannot determine legacy Morrowleaf data directory"));
  }

  std::string device_id;
  {
    // Covers both the look and the save: a thread that waited here finds the identifier the first
    // one stored. Other processes are not held back by it.
    std::lock_guard lock(creation_mutex());
    if (auto existing = read_valid_device_id(current)) {
      device_id = std::move(*existing);
      LOG_INFO(kLogTarget, "Loaded existing Tessarine device ID: {}...", prefix_of(device_id));
    } else if (auto imported = read_valid_device_id(*legacy)) {
      // A failed save fails the whole request, so no caller gets an identifier that the next call
      // could not find again.
      if (auto saved = save_device_id(current, *imported); !saved) {
        return fail(saved.error());
      }
      device_id = std::move(*imported);
      LOG_INFO(kLogTarget, "Imported legacy Morrowleaf device ID: {}...", prefix_of(device_id));
    } else {
      std::string generated = new_uuid_v4();
      // A UUID's text has 36 characters, 4 of them dashes; without these the 32 hexadecimal digits
      // that is_device_id demands remain.
      std::erase(generated, '-');
      if (auto saved = save_device_id(current, generated); !saved) {
        return fail(saved.error());
      }
      device_id = std::move(generated);
      LOG_INFO(kLogTarget, "Generated new Tessarine device ID: {}...", prefix_of(device_id));
    }
  }
  log_prefix_once(prefix_of(device_id));
  return device_id;
}

}  // namespace tessarine::infrastructure

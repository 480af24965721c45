#include "pdf/preview/session_files.hpp"

#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "infrastructure/atomic_file.hpp"
#include "infrastructure/text/unicode.hpp"
#include "infrastructure/text/utf8_check.hpp"
#include "infrastructure/text/uuid.hpp"
#include "pdf/preview/checkpoint.hpp"
#include "pdf/preview/store_files.hpp"

namespace tessarine::pdf::preview {
namespace {

namespace fs = std::filesystem;
using infrastructure::AppError;
using infrastructure::fail;
using infrastructure::Result;

bool is_hex(char c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool ascii_iequals(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool is_session_id(std::string_view id) noexcept {
  if (id.size() == 32) {
    for (char c : id) {
      if (!is_hex(c)) {
        return false;
      }
    }
    return true;
  }
  if (id.size() == 38) {
    return id.front() == '{' && id.back() == '}' && infrastructure::is_uuid(id.substr(1, 36));
  }
  if (id.size() == 45) {
    return ascii_iequals(id.substr(0, 9), "urn:uuid:") && infrastructure::is_uuid(id.substr(9));
  }
  return infrastructure::is_uuid(id);
}

Result<fs::path> validated_session_dir(std::string_view session_id) {
  if (!is_session_id(session_id)) {
    return fail(AppError::bad_request("Invalid preview session ID"));
  }
  return preview_sessions_dir() / fs::path(std::string(session_id));
}

Result<fs::path> page_path(std::string_view session_id, std::uint64_t page_index) {
  auto dir = validated_session_dir(session_id);
  if (!dir) {
    return fail(std::move(dir.error()));
  }
  return *dir / kPagesDirName / fmt::format("page_{:05}.json", page_index);
}

Result<fs::path> checkpoint_path(std::string_view session_id) {
  auto dir = validated_session_dir(session_id);
  if (!dir) {
    return fail(std::move(dir.error()));
  }
  return *dir / kCheckpointFileName;
}

Result<PreviewSessionManifest> load_manifest(std::string_view session_id) {
  auto dir = validated_session_dir(session_id);
  if (!dir) {
    return fail(std::move(dir.error()));
  }
  auto text = infrastructure::read_file(*dir / kManifestFileName);
  if (!text) {
    return fail(AppError::file_operation(
        fmt::format("Failed to read preview session: {}", text.error().message())));
  }
  return parse_manifest(*text, session_id);
}

Result<PreviewSessionManifest> parse_manifest(std::string_view text, std::string_view session_id) {
  auto manifest = manifest_from_text(text);
  if (!manifest) {
    return fail(AppError::parse(fmt::format("Invalid preview session: {}", manifest.error())));
  }
  if (manifest->schema_version != kManifestSchemaVersion) {
    return fail(AppError::processing(
        fmt::format("Unsupported preview session version {}", manifest->schema_version)));
  }
  if (manifest->session_id != session_id) {
    return fail(AppError::processing("Preview session identity mismatch"));
  }
  return std::move(*manifest);
}

Result<void> save_manifest(const PreviewSessionManifest& manifest) {
  auto dir = validated_session_dir(manifest.session_id);
  if (!dir) {
    return fail(std::move(dir.error()));
  }
  return write_json_atomic(*dir / kManifestFileName, to_json(manifest));
}

Result<PreviewPage> load_page_canonical(std::string_view session_id, std::uint64_t page_index) {
  auto path = page_path(session_id, page_index);
  if (!path) {
    return fail(std::move(path.error()));
  }
  auto text = infrastructure::read_file(*path);
  if (!text) {
    return fail(AppError::file_operation(
        fmt::format("Failed to read preview page: {}", text.error().message())));
  }
  auto page = page_from_text(*text);
  if (!page) {
    return fail(AppError::parse(fmt::format("Invalid preview page: {}", page.error())));
  }
  return std::move(*page);
}

Result<void> save_page_canonical(std::string_view session_id, const PreviewPage& page) {
  auto path = page_path(session_id, page.page_index);
  if (!path) {
    return fail(std::move(path.error()));
  }
  return write_json_atomic(*path, to_json(page));
}

Result<void> copy_directory(const fs::path& source, const fs::path& destination) {
  std::error_code error;
  fs::create_directories(destination, error);
  if (error) {
    return fail(AppError::file_operation(
        fmt::format("Failed to create preview snapshot: {}", error.message())));
  }
  fs::directory_iterator entries(source, error);
  if (error) {
    return fail(
        AppError::file_operation(fmt::format("Failed to read preview state: {}", error.message())));
  }
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error) {
      break;
    }
    const fs::directory_entry& entry = *entries;
    const fs::file_status status = entry.symlink_status(error);
    if (error) {
      return fail(AppError::file_operation(
          fmt::format("Failed to inspect preview file: {}", error.message())));
    }
    const fs::path target = destination / entry.path().filename();
    if (fs::is_regular_file(status)) {
      fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing, error);
      if (error) {
        return fail(AppError::file_operation(
            fmt::format("Failed to copy preview file: {}", error.message())));
      }
    } else if (fs::is_directory(status)) {
      if (auto copied = copy_directory(entry.path(), target); !copied) {
        return copied;
      }
    }
  }
  if (error) {
    return fail(AppError::file_operation(
        fmt::format("Failed to inspect preview state: {}", error.message())));
  }
  return {};
}

std::string lower_extension(const fs::path& path) {
  const std::string extension = path.extension().string();
  if (extension.size() < 2 || !infrastructure::is_valid_utf8(extension)) {
    return {};
  }
  return infrastructure::ascii_lower(std::string_view(extension).substr(1));
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace tessarine::pdf::preview

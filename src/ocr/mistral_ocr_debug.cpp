/*
 * Writes OCR results to disk as debug copies, either the JSON of a whole reading or a given text.
 * Both save functions take the same path: make sure the directory exists, build a file name from
 * the cleaned title and the UTC time, write the bytes, log the path and return it. The first step
 * that fails ends the save with an error that names that step.
 */
#include "ocr/mistral_ocr_debug.hpp"

#include <chrono>
#include <ctime>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "infrastructure/logging.hpp"
#include "infrastructure/paths.hpp"
#include "infrastructure/text/debug_quote.hpp"
#include "infrastructure/text/unicode.hpp"

namespace tessarine::ocr::mistral_ocr {
namespace fs = std::filesystem;
using infrastructure::AppError;
using infrastructure::fail;
using infrastructure::Result;

namespace {

constexpr const char* kLogTarget = "tessarine::pdf::mistral_ocr";

// Gives, for example, "20250301_090500": 15 characters and a terminator, well inside the buffer.
// The stamp counts whole seconds, so two copies with the same cleaned name and ending made within
// one second get the same path, and the later replaces the earlier.
std::string utc_stamp() {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&now, &utc);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y%m%d_%H%M%S", &utc);
  return buffer;
}

Result<fs::path> ensure_directory() {
  fs::path directory = debug_copy_directory();
  std::error_code error;
  fs::create_directories(directory, error);
  if (error) {
    return fail(AppError::file_operation(
        fmt::format("Failed to create debug directory: {}", error.message())));
  }
  return directory;
}

// Creates or truncates `path` with `bytes`; the system's message on failure.
std::expected<void, std::string> write_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    return std::unexpected(std::error_code(errno, std::generic_category()).message());
  }
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes what the stream still buffers, so the check below also catches a write that
  // fails only then, as on a full disk; the destructor would drop that error.
  out.close();
  if (!out) {
    return std::unexpected(std::error_code(errno, std::generic_category()).message());
  }
  return {};
}

}  // namespace

fs::path debug_copy_directory() {
  fs::path base;
  if (auto product = infrastructure::product_data_dir()) {
    base = *product;
  } else if (auto home = infrastructure::home_dir()) {
    base = *home / ".tessarine";
  } else {
    std::error_code error;
    base = fs::current_path(error);
    if (error) {
      base = ".";
    }
  }
  return base / "debug" / "mistral_ocr";
}

std::string sanitize_debug_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  // Walks by character, not by byte, so a multi-byte character that is not kept leaves a single
  // "_". "Mr. Fox-2" becomes "Mr__Fox-2"; slashes become "_" too, so a title cannot add a
  // directory level.
  for (std::size_t offset = 0; offset < name.size();) {
    auto decoded = infrastructure::decode_utf8_at(name, offset);
    bool keep = decoded.code_point == '-' || (decoded.code_point != 0xFFFD &&
                                              infrastructure::is_alphanumeric(decoded.code_point));
    if (keep) {
      out.append(name, offset, decoded.length);
    } else {
      out += '_';
    }
    offset += decoded.length;
  }
  return out;
}

Result<fs::path> save_mistral_json_response(const MistralOcrResponse& response,
                                            std::string_view name) {
  auto directory = ensure_directory();
  if (!directory) {
    return fail(directory.error());
  }
  fs::path path =
      *directory / fmt::format("{}_{}_response.json", sanitize_debug_name(name), utc_stamp());
  // Serialized in full before the file is opened, so a reading that cannot be written as JSON
  // leaves no empty file behind.
  auto json = write_mistral_ocr_response(response);
  if (!json) {
    return fail(
        AppError::internal(fmt::format("Failed to serialize OCR response: {}", json.error())));
  }
  if (auto written = write_bytes(path, *json); !written) {
    return fail(AppError::file_operation(
        fmt::format("Failed to write JSON debug file: {}", written.error())));
  }
  LOG_INFO(kLogTarget, "Saved Mistral OCR JSON response to: {}",
           infrastructure::debug_quoted(path.native()));
  return path;
}

Result<fs::path> save_mistral_debug_output(std::string_view content, std::string_view name) {
  auto directory = ensure_directory();
  if (!directory) {
    return fail(directory.error());
  }
  fs::path path = *directory / fmt::format("{}_{}.md", sanitize_debug_name(name), utc_stamp());
  if (auto written = write_bytes(path, content); !written) {
    return fail(
        AppError::file_operation(fmt::format("Failed to write debug file: {}", written.error())));
  }
  LOG_INFO(kLogTarget, "Saved Mistral OCR debug output to: {}",
           infrastructure::debug_quoted(path.native()));
  return path;
}

}  // namespace tessarine::ocr::mistral_ocr

/*
 * Writes the preview store's files so that a reader finds either the old content or the new, and
 * works out the directory that holds the sessions. The three public writers differ only in how
 * they split the path, produce the bytes and report a failed write; one shared routine does the
 * rest. Its temporary files follow a single name pattern, which the name test here also uses, so
 * left-over files can be told from real ones.
 */
#include "pdf/preview/store_files.hpp"

#include <string>
#include <system_error>

#include <fmt/format.h>

#include "infrastructure/atomic_file.hpp"
#include "infrastructure/contained_files.hpp"
#include "infrastructure/leftovers.hpp"
#include "infrastructure/paths.hpp"

namespace tessarine::pdf::preview {

namespace {

// The store's temporary files: this prefix, then six random letters and digits.
constexpr std::string_view kTempName = ".tmpXXXXXX";
// Derived from the pattern so the two cannot drift apart: 10 characters less the 6 placeholders
// leaves ".tmp".
constexpr std::string_view kTempPrefix = kTempName.substr(0, kTempName.size() - 6);

}  // namespace

bool is_store_temporary_file(std::string_view name) {
  // The prefix is tested before substr, which would throw on a name shorter than 4 characters. A
  // name such as ".tmpA1b2C" fails already on its length, 9 instead of 10.
  return name.size() == kTempName.size() && name.starts_with(kTempPrefix) &&
         infrastructure::is_random_suffix(name.substr(kTempPrefix.size()));
}
namespace {

using infrastructure::AppError;
using infrastructure::fail;
using infrastructure::Result;

// The shared body of both writers: the directory of `relative` below `top` (made when missing;
// no link below `top` is followed), an exclusive temporary file in it, the bytes from
// `produce`, fsync, rename, directory fsync. `write_failed` builds the error of a failed write
// (the two writers report it differently).
template <class Produce, class WriteFailed>
Result<void> replace_atomically(const std::filesystem::path& top,
                                const std::filesystem::path& relative, Produce produce,
                                WriteFailed write_failed) {
  // A bare file name given to write_json_atomic or write_bytes_atomic has an empty parent path, so
  // it is refused here rather than written to the current directory. A path ending in a slash has
  // no file name and is refused too.
  if (top.empty() || !relative.has_filename()) {
    return fail(AppError::file_operation("Invalid preview output path"));
  }
  auto directory = infrastructure::open_directory_below(top, relative.parent_path(), true);
  if (!directory) {
    return fail(AppError::file_operation(
        fmt::format("Failed to create preview directory: {}", directory.error().message())));
  }
  auto writer = infrastructure::AtomicFileWriter::create_in(
      directory->get(), relative.filename(),
      {.mode = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
       .temp_name = std::string(kTempName)});
  if (!writer) {
    return fail(AppError::file_operation(
        fmt::format("Failed to create preview temp file: {}", writer.error().code.message())));
  }
  // A value that cannot be serialized returns here, before the commit, so the target keeps its old
  // content.
  Result<std::string> bytes = produce();
  if (!bytes) {
    return fail(std::move(bytes.error()));
  }
  if (auto written = writer->write(*bytes); !written) {
    return fail(write_failed(written.error().code.message()));
  }
  if (auto committed = writer->commit(); !committed) {
    const std::string reason = committed.error().code.message();
    // A failed rename means the target was not replaced. The other commit errors give no such
    // assurance, since the directory fsync comes after the rename.
    if (committed.error().step == infrastructure::AtomicWriteStep::Rename) {
      return fail(
          AppError::file_operation(fmt::format("Failed to persist preview data: {}", reason)));
    }
    return fail(AppError::file_operation(fmt::format("Failed to sync preview data: {}", reason)));
  }
  return {};
}

Result<std::string> pretty_json(const nlohmann::ordered_json& value) {
  try {
    // dump throws on a string that is not valid UTF-8; the exception becomes an error result here,
    // so callers only have to check the Result.
    return value.dump(2);
  } catch (const nlohmann::json::exception& failure) {
    return fail(
        AppError::internal(fmt::format("Failed to serialize preview data: {}", failure.what())));
  }
}

// Gives a failed write of JSON the same error kind and text as a failed serialization, so callers
// cannot tell the two apart.
AppError serialize_failed(const std::string& reason) {
  return AppError::internal(fmt::format("Failed to serialize preview data: {}", reason));
}

AppError write_failed(const std::string& reason) {
  return AppError::file_operation(fmt::format("Failed to write preview data: {}", reason));
}

}  // namespace

std::filesystem::path preview_sessions_dir() {
  std::filesystem::path base;
  if (const auto data = infrastructure::data_dir()) {
    base = *data / "Halvenor" / "Tessarine";
  } else if (const auto home = infrastructure::home_dir()) {
    base = *home / ".tessarine";
  } else {
    // With the error_code overload a deleted working directory does not throw; the result is then
    // the relative path "./preview_sessions".
    std::error_code error;
    base = std::filesystem::current_path(error);
    if (error || base.empty()) {
      base = ".";
    }
  }
  return base / "preview_sessions";
}

Result<void> write_json_atomic(const std::filesystem::path& path,
                               const nlohmann::ordered_json& value) {
  return replace_atomically(
      path.parent_path(), path.filename(), [&] { return pretty_json(value); }, serialize_failed);
}

Result<void> write_bytes_atomic(const std::filesystem::path& path, std::string_view bytes) {
  return replace_atomically(
      path.parent_path(), path.filename(),
      [&]() -> Result<std::string> { return std::string(bytes); }, write_failed);
}

// Unlike write_json_atomic, which passes the whole parent path as `top`, this keeps the
// directories in `relative` under the no-link rule: for "a/b.json", `a` is created if missing but
// not followed if it is a link.
Result<void> write_json_atomic_below(const std::filesystem::path& top,
                                     const std::filesystem::path& relative,
                                     const nlohmann::ordered_json& value) {
  return replace_atomically(
      top, relative, [&] { return pretty_json(value); }, serialize_failed);
}

}  // namespace tessarine::pdf::preview

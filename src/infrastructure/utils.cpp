/*
 * Turns titles into file names and checks a directory's free space before a conversion. The name
 * is built by mapping characters first, then trimming, then cutting to length; the space check
 * reports each failure as a file-operation error.
 */
#include "infrastructure/utils.hpp"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "infrastructure/text/unicode.hpp"
#include "infrastructure/text/utf8_check.hpp"

namespace tessarine::infrastructure {

std::string sanitize_filename(std::string_view title) {
  std::string mapped;
  mapped.reserve(title.size());
  for (std::size_t offset = 0; offset < title.size();) {
    // An invalid byte decodes to U+FFFD, which is not alphanumeric, so each one becomes its own
    // "_".
    auto [c, length] = decode_utf8_at(title, offset);
    if (is_alphanumeric(c) || c == U' ' || c == U'-' || c == U'_') {
      mapped.append(title.substr(offset, length));
    } else {
      mapped += '_';
    }
    offset += length;
  }
  // Only U+0020 can remain as white space after the mapping.
  std::size_t first = mapped.find_first_not_of(' ');
  if (first == std::string::npos) {
    return {};
  }
  std::size_t last = mapped.find_last_not_of(' ');
  // Trimmed before the cut, so that leading spaces do not use up the 250 bytes left for the name.
  std::string_view name = std::string_view(mapped).substr(first, last - first + 1);
  // File systems take at most 255 bytes per name, and ".epub" follows; a plain space left at
  // the cut goes as at the ends.
  name = trim_end(utf8_prefix(name, kMaxFilenameBytes - std::string_view(".epub").size()));
  return std::string(name);
}

Result<void> verify_free_disk_space(const std::filesystem::path& directory) {
  // With the error code overload, a path that cannot be examined counts as no directory instead of
  // throwing.
  std::error_code error;
  if (!std::filesystem::is_directory(directory, error)) {
    return fail(AppError::file_operation("Conversion directory does not exist"));
  }
  struct statvfs info {};
  if (::statvfs(directory.c_str(), &info) != 0) {
    return fail(AppError::file_operation(
        fmt::format("Unable to check available disk space: {}", std::strerror(errno))));
  }
  // The 128-bit product cannot wrap. 262144 blocks of 4096 bytes are exactly 1 GiB, which passes.
  unsigned __int128 available =
      static_cast<unsigned __int128>(info.f_bavail) * static_cast<unsigned __int128>(info.f_frsize);
  if (available < kRequiredFreeSpace) {
    return fail(AppError::file_operation(
        "Not enough disk space. Free at least 1 GiB on the conversion drive and try again."));
  }
  return {};
}

}  // namespace tessarine::infrastructure

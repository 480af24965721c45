/*
 * Ties a signature to one release: the file name is taken from the download address, and the
 * signed comment is split into fields and compared with that name and the version. The caller must
 * have verified the signature over the comment beforehand, since nothing here looks at keys.
 */
#include "updater/signed_release.hpp"

#include <optional>

#include <fmt/format.h>

#include "infrastructure/loopback_url.hpp"
#include "infrastructure/text/debug_quote.hpp"

namespace tessarine::updater {
namespace {

using infrastructure::debug_quoted;

struct NamedRelease {
  std::optional<std::string_view> file;
  std::optional<std::string_view> version;
  bool repeated = false;
};

// The returned views point into the comment and are valid only as long as its text.
NamedRelease read_fields(std::string_view comment) {
  NamedRelease named;
  while (!comment.empty()) {
    const auto end = comment.find_first_of(" \t");
    const std::string_view field = comment.substr(0, end);
    comment.remove_prefix(end == std::string_view::npos ? comment.size() : end + 1);
    // The first colon splits, so a value may contain more of them: file:a:b names a:b. An empty
    // field between two separators has no colon and is skipped.
    const auto colon = field.find(':');
    if (colon == std::string_view::npos)
      continue;
    const std::string_view key = field.substr(0, colon);
    std::optional<std::string_view>* slot = key == "file"      ? &named.file
                                            : key == "version" ? &named.version
                                                               : nullptr;
    if (slot == nullptr)
      continue;
    if (slot->has_value())
      named.repeated = true;
    *slot = field.substr(colon + 1);
  }
  return named;
}

}  // namespace

std::expected<std::string, std::string> archive_file_name(const std::string& download_url) {
  const auto origin = infrastructure::url_origin(download_url);
  const std::string_view path = origin ? std::string_view(origin->path) : std::string_view();
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Also reached when the address does not parse and when its path ends in a slash.
  if (name.empty())
    return std::unexpected(std::string("The update's download address names no file"));
  return std::string(name);
}

std::expected<void, std::string> check_signed_release(std::string_view trusted_comment,
                                                      std::string_view file_name,
                                                      std::string_view version) {
  const NamedRelease named = read_fields(trusted_comment);
  // An absent field is an empty optional, which equals no string, so it is refused like a wrong
  // one.
  if (named.repeated || named.file != file_name || named.version != version) {
    return std::unexpected(fmt::format(
        "The update's signature is not for this release: its trusted comment does not name the "
        "file {} and the version {}",
        debug_quoted(file_name), debug_quoted(version)));
  }
  return {};
}

}  // namespace tessarine::updater

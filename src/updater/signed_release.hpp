// What a release's signature vouches for besides the archive's bytes: its trusted comment names
// the archive's file name and the release's version, so that a signed archive cannot be offered
// under another version or another name. The comment is "key:value" fields separated by tabs or
// blanks, as minisign writes its default comment:
//
//   timestamp:1740819900<TAB>file:tessarine-1.1.0-linux-x86_64.zip<TAB>version:1.1.0
//
// `file` and `version` must each appear exactly once; other fields (minisign's timestamp, its
// "hashed" marker) are ignored. Pure functions; errors are display texts.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tessarine::updater {

// The last segment of the download address's path, percent-decoded: the archive's file name.
std::expected<std::string, std::string> archive_file_name(const std::string& download_url);

// Whether the trusted comment names exactly this file name and version.
std::expected<void, std::string> check_signed_release(std::string_view trusted_comment,
                                                      std::string_view file_name,
                                                      std::string_view version);

}  // namespace tessarine::updater

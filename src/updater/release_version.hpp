// Release versions as the update manifest names them: MAJOR.MINOR.PATCH with an optional
// pre-release ("-beta.2") and build part ("+linux"), ordered as semantic versions are (the
// build part does not count). Pure functions.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessarine::updater {

struct ReleaseVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers, empty for a release
  std::string build;
};

// nullopt for anything that is not such a version (leading zeros, empty identifiers, other
// characters). The text is then also a safe directory name.
std::optional<ReleaseVersion> parse_release_version(std::string_view text);

std::strong_ordering compare_versions(const ReleaseVersion& a, const ReleaseVersion& b);

}  // namespace tessarine::updater

// The update manifest: one JSON object that describes the newest release.
//
//   {"version": "1.1.0", "notes": "...", "pub_date": "2025-03-01T09:05:00Z", "required": false,
//    "release_page": "https://.../releases/1.1.0",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<minisign text>",
//                                   "size": 12345678}}}
//
// `notes`, `pub_date`, `required` and `release_page` may be missing; other keys are ignored. Pure
// functions; errors are display texts.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "app/updater.hpp"
#include "updater/release_version.hpp"

namespace tessarine::updater {

// An RFC 3339 time ("2025-03-01T09:05:00.25+02:00"), kept in the zone it names.
std::expected<app::ReleaseTime, std::string> parse_release_time(std::string_view text);

struct ManifestLimits {
  std::string platform;        // the key under "platforms", e.g. "linux-x86_64"
  std::uint64_t max_size = 0;  // the largest download a release may declare
};

// The manifest's version alone, so that an older release needs no entry for this platform.
std::expected<ReleaseVersion, std::string> manifest_version(const nlohmann::json& manifest);

// The release the manifest describes for `limits.platform`. The addresses are not checked here.
std::expected<app::UpdateRelease, std::string> read_manifest(const nlohmann::json& manifest,
                                                             const ManifestLimits& limits);

}  // namespace tessarine::updater

/*
 * Checks how an update manifest becomes a release and how its publication time is parsed. The
 * manifest tests start from one valid document and patch it, so each outcome traces back to the
 * fields a case changes. Refusals are compared by their full message, so rewording an error means
 * changing the table here as well.
 */
#include <gtest/gtest.h>

#include "updater/manifest.hpp"

namespace tessarine::updater {
namespace {

// The platform whose entry is read, and the largest size a release may declare: 1001 is refused
// below.
const ManifestLimits kLimits{"linux-x86_64", 1000};

// merge_patch merges nested objects and deletes a key whose new value is null. So {"size", -5}
// under the platform leaves its url and signature in place, and {"version", nullptr} gives a
// manifest without a version.
nlohmann::json manifest_with(nlohmann::json changes) {
  nlohmann::json manifest = {
      {"version", "1.1.0"},
      {"notes", "Faster exports"},
      {"pub_date", "2025-03-01T09:05:00Z"},
      {"platforms",
       {{"linux-x86_64", {{"url", "https://x.test/a.zip"}, {"signature", "sig"}, {"size", 10}}}}}};
  manifest.merge_patch(changes);
  return manifest;
}

TEST(ManifestTest, ReadsTheReleaseForThisPlatform) {
  const auto release = read_manifest(manifest_with({{"required", true}}), kLimits);
  ASSERT_TRUE(release.has_value()) << release.error();
  EXPECT_EQ(release->version, "1.1.0");
  EXPECT_EQ(release->notes, "Faster exports");
  ASSERT_TRUE(release->date.has_value());
  EXPECT_EQ(release->date->hour, 9u);
  EXPECT_EQ(release->download_url, "https://x.test/a.zip");
  EXPECT_EQ(release->size, 10u);
  // A key with no field of its own in the release can still be read from `raw`.
  EXPECT_EQ(release->raw["required"], true);

  // The nulls delete both keys, so this reads a manifest that lacks them, not one that holds
  // nulls.
  const auto bare =
      read_manifest(manifest_with({{"notes", nullptr}, {"pub_date", nullptr}}), kLimits);
  ASSERT_TRUE(bare.has_value());
  EXPECT_FALSE(bare->notes.has_value());
  EXPECT_FALSE(bare->date.has_value());
}

TEST(ManifestTest, RefusesWhatCannotBeInstalledHere) {
  // The first case removes this platform but leaves another, so an offer for a different system
  // does not count. The array at the end skips the helper, since patching would give an object
  // again.
  const std::pair<nlohmann::json, const char*> cases[] = {
      {manifest_with(
           {{"platforms", {{"linux-x86_64", nullptr}, {"windows-x86_64", {{"url", "x"}}}}}}),
       "The update manifest offers no release for linux-x86_64"},
      {manifest_with({{"platforms", nullptr}}),
       "The update manifest offers no release for linux-x86_64"},
      {manifest_with({{"platforms", {{"linux-x86_64", {{"size", nullptr}}}}}}),
       "The update manifest's release for linux-x86_64 needs a url, a signature and a size"},
      {manifest_with({{"platforms", {{"linux-x86_64", {{"size", -5}}}}}}),
       "The update manifest's release for linux-x86_64 needs a url, a signature and a size"},
      {manifest_with({{"platforms", {{"linux-x86_64", {{"size", 1001}}}}}}),
       "The update's declared size of 1001 bytes is not allowed"},
      {manifest_with({{"platforms", {{"linux-x86_64", {{"size", 0}}}}}}),
       "The update's declared size of 0 bytes is not allowed"},
      {manifest_with({{"version", "1.1"}}), "The update manifest's version \"1.1\" is not valid"},
      {manifest_with({{"version", nullptr}}), "The update manifest names no version"},
      {manifest_with({{"notes", 3}}), "The update manifest's notes are not text"},
      {manifest_with({{"pub_date", "yesterday"}}),
       "The release date \"yesterday\" is not a valid time"},
      {nlohmann::json::array(), "The update manifest is not a JSON object"},
  };
  for (const auto& [manifest, error] : cases) {
    const auto release = read_manifest(manifest, kLimits);
    ASSERT_FALSE(release.has_value()) << manifest.dump();
    EXPECT_EQ(release.error(), error) << manifest.dump();
  }
}

TEST(ManifestTest, ReleaseTimesKeepTheirZoneAndFraction) {
  struct Case {
    const char* text;
    unsigned hour;
    std::uint32_t nanosecond;
    int offset_seconds;
  };
  // The hour stays as written and is not converted to UTC; the offset is kept beside it in
  // seconds. +02:00 gives 7200, and -05:30 gives -(5 * 3600 + 30 * 60) = -19800. A fraction is
  // scaled to nanoseconds, so .25 becomes 250000000.
  const Case good[] = {
      {"2025-03-01T09:05:00Z", 9, 0, 0},
      {"2025-03-01t09:05:00.25+02:00", 9, 250000000, 7200},
      {"2025-03-01 23:59:59.123456789-05:30", 23, 123456789, -19800},
      {"2024-02-29T00:00:00z", 0, 0, 0},
  };
  for (const auto& [text, hour, nanosecond, offset] : good) {
    const auto time = parse_release_time(text);
    ASSERT_TRUE(time.has_value()) << text;
    EXPECT_EQ(time->hour, hour) << text;
    EXPECT_EQ(time->nanosecond, nanosecond) << text;
    EXPECT_EQ(time->offset_seconds, offset) << text;
  }
  // In order: no time, no zone, 29 February outside a leap year, month 13, hour 24, a fraction
  // without digits, one with ten digits, a one-digit offset hour, and text after the zone.
  for (const char* bad :
       {"2025-03-01", "2025-03-01T09:05:00", "2025-02-29T00:00:00Z", "2025-13-01T00:00:00Z",
        "2025-03-01T24:00:00Z", "2025-03-01T09:05:00.Z", "2025-03-01T09:05:00.1234567890Z",
        "2025-03-01T09:05:00+2:00", "2025-03-01T09:05:00Zjunk"}) {
    EXPECT_FALSE(parse_release_time(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace tessarine::updater

/*
 * Parses version texts with parse_release_version and passes the results to compare_versions,
 * holding both to the rules of Semantic Versioning.
 */
#include <gtest/gtest.h>

#include "updater/release_version.hpp"

namespace tessarine::updater {
namespace {

TEST(ReleaseVersionTest, ReadsOnlySemanticVersions) {
  // Hyphens inside an identifier are legal, and so is build metadata without a prerelease.
  for (const char* good :
       {"1.0.0", "0.0.1", "10.20.30", "1.1.0-beta.2", "1.0.0-rc-1+linux.5", "2.0.0+20250301"}) {
    EXPECT_TRUE(parse_release_version(good).has_value()) << good;
  }
  // Leading zeros are refused in numeric prerelease parts too. The last text has a major number of
  // twenty digits, more than 64 bits can hold, and must fail instead of wrapping round.
  for (const char* bad :
       {"", "1", "1.0", "1.0.0.0", "v1.0.0", "01.0.0", "1.0.0-", "1.0.0-01", "1.0.0-a..b", "1.0.0+",
        "1.0.0/../x", "../1.0.0", "1.0.0 ", "a.b.c", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(parse_release_version(bad).has_value()) << bad;
  }
}

TEST(ReleaseVersionTest, OrdersAsSemanticVersions) {
  // Each is older than the next.
  const char* ascending[] = {"0.9.9",      "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta",
                             "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
                             "1.0.0",      "1.0.1",        "1.2.0",         "1.10.0",
                             "2.0.0"};
  // Checking neighbours in both directions covers the whole chain. Numeric parts compare as
  // numbers, so beta.2 comes before beta.11.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    const auto older = parse_release_version(ascending[i]).value();
    const auto newer = parse_release_version(ascending[i + 1]).value();
    EXPECT_EQ(compare_versions(older, newer), std::strong_ordering::less)
        << ascending[i] << " < " << ascending[i + 1];
    EXPECT_EQ(compare_versions(newer, older), std::strong_ordering::greater);
  }
  // Build metadata has no say in the order.
  EXPECT_EQ(compare_versions(parse_release_version("1.0.0+a").value(),
                             parse_release_version("1.0.0+b").value()),
            std::strong_ordering::equal);
}

}  // namespace
}  // namespace tessarine::updater

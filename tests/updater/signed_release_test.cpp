// The release a signature's trusted comment names, against the manifest's archive and version.
#include <gtest/gtest.h>

#include "updater/signed_release.hpp"

namespace tessarine::updater {
namespace {

TEST(SignedReleaseTest, TheArchiveNameIsTheDecodedLastPathSegment) {
  // The second address has a slash and a file name inside its query. Taking the last segment
  // before cutting the query off would give "b.zip", and "%20" has to come back as a blank.
  const struct {
    const char* url;
    const char* name;
  } cases[] = {
      {"https://download.example.test/tessarine/1.1.0/tessarine-1.1.0.zip", "tessarine-1.1.0.zip"},
      {"https://download.example.test/get/tessarine%201.1.0.zip?token=a/b.zip#x",
       "tessarine 1.1.0.zip"},
      {"http://127.0.0.1:8080/tessarine.zip", "tessarine.zip"},
  };
  for (const auto& [url, name] : cases)
    EXPECT_EQ(archive_file_name(url).value(), name) << url;
  // A path ending in a slash, a bare host and a text that is no address all end in the same error.
  for (const char* nameless : {"https://download.example.test/releases/", "https://h", "nonsense"})
    EXPECT_EQ(archive_file_name(nameless).error(), "The update's download address names no file")
        << nameless;
}

TEST(SignedReleaseTest, TheCommentMustNameTheFileAndVersionOnceEach) {
  // Neither the order of the fields nor unknown ones such as "hashed" matter.
  const char* accepted[] = {
      "timestamp:1740819900\tfile:tessarine-1.1.0.zip\tversion:1.1.0",
      "timestamp:1740819900\tfile:tessarine-1.1.0.zip\tversion:1.1.0\thashed",
      "version:1.1.0 file:tessarine-1.1.0.zip",
  };
  for (const char* comment : accepted)
    EXPECT_TRUE(check_signed_release(comment, "tessarine-1.1.0.zip", "1.1.0").has_value())
        << comment;
  // Values are compared whole, so "1.1.0-beta.1" does not pass for "1.1.0". A repeated field is
  // refused even when both values agree, as in the fifth comment, and field names are
  // case-sensitive.
  const char* refused[] = {
      "timestamp:1740819900\tfile:tessarine-1.1.0.zip",
      "timestamp:1740819900\tfile:tessarine-1.0.0.zip\tversion:1.1.0",
      "file:tessarine-1.1.0.zip\tversion:1.1.0-beta.1",
      "file:tessarine-1.1.0.zip\tversion:1.1.0\tfile:tessarine-1.0.0.zip",
      "file:tessarine-1.1.0.zip\tversion:1.1.0 version:1.1.0",
      "file:tessarine-1.1.0.zip\tVersion:1.1.0",
      "",
  };
  for (const char* comment : refused) {
    const auto checked = check_signed_release(comment, "tessarine-1.1.0.zip", "1.1.0");
    ASSERT_FALSE(checked.has_value()) << comment;
    // The message quotes the expected name and version, not what the comment held, so it is the
    // same for each case.
    EXPECT_EQ(checked.error(),
              "The update's signature is not for this release: its trusted comment does not "
              "name the file \"tessarine-1.1.0.zip\" and the version \"1.1.0\"");
  }
}

}  // namespace
}  // namespace tessarine::updater

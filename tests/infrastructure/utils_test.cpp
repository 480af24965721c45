/*
 * Checks how a book title becomes a file name and how a conversion folder is vetted for free
 * space. Titles go through character mapping, trimming of plain spaces and a cut to 250 bytes, and
 * the tables fix how these steps combine. The disk tests use a temporary directory and compare the
 * full error text.
 */
#include <gtest/gtest.h>

#include "infrastructure/utils.hpp"
#include "support/temp_dir.hpp"

namespace tessarine::infrastructure {
namespace {

TEST(SanitizeFilenameTest, MapsEveryCharacterAndTrimsPlainSpaces) {
  struct Case {
    std::string_view title;
    std::string_view expected;
  };
  // A title of spaces alone gives an empty name, not a placeholder, so callers have to cope with
  // that. Dots and slashes are replaced like other punctuation, which leaves no path parts in the
  // result.
  const Case cases[] = {
      {"  My Book: Vol. 2  ", "My Book_ Vol_ 2"},
      {"\tTitle\n", "_Title_"},
      {"   ", ""},
      {"", ""},
      {"../etc/passwd", "___etc_passwd"},
      {"Ça été 第一章", "Ça été 第一章"},
      {"Price €5 😀", "Price _5 _"},
      {"x² ½ Ⅻ ٣", "x² ½ Ⅻ ٣"},  // No, No, Nl, Nd
      {"a-b_c", "a-b_c"},
      {"\u00A0nbsp\u00A0", "_nbsp_"},  // other spaces become underscores and are not trimmed
      {"C:\\dir\\f?.pdf", "C__dir_f__pdf"},
      {"Ωμέγα ὀδός", "Ωμέγα ὀδός"},
      {"e\u0301", "e_"},                // a combining mark is neither alphabetic nor numeric
      {"👨‍👩‍👧", "_____"},  // each scalar value of a sequence is one character
      {" _ ", "_"},
      {"\xff", "_"},  // a stray byte counts as one character
  };
  for (const auto& [title, expected] : cases) {
    EXPECT_EQ(sanitize_filename(title), expected) << title;
  }
}

TEST(SanitizeFilenameTest, CutsLongNamesToFitWithTheExtensionAtACharacterBoundary) {
  struct Case {
    std::string title;
    std::string expected;
  };
  const std::string two_byte = "é";   // 250 bytes hold 125 of them
  const std::string four_byte = "𝔸";  // 250 bytes hold 62 of them
  auto times = [](const std::string& text, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
      out += text;
    }
    return out;
  };
  // "x" and 125 two-byte letters make 251 bytes; a cut at 250 would halve the last letter, so the
  // name stops at 249. With 249 letters and " y", the cut leaves a trailing space, which is
  // trimmed afterwards. Leading spaces go before the cut, or the last case would keep just 248
  // letters.
  const Case cases[] = {
      {std::string(250, 'x'), std::string(250, 'x')},
      {std::string(251, 'x'), std::string(250, 'x')},
      {"x" + times(two_byte, 125), "x" + times(two_byte, 124)},
      {times(four_byte, 63), times(four_byte, 62)},
      {std::string(249, 'x') + " y", std::string(249, 'x')},
      {"  " + std::string(260, 'x'), std::string(250, 'x')},
  };
  for (const auto& [title, expected] : cases) {
    EXPECT_EQ(sanitize_filename(title), expected) << title;
  }
}

TEST(VerifyFreeDiskSpaceTest, RefusesWhatIsNotADirectory) {
  testing::TempDir dir;
  testing::write_text_file(dir / "file", "x");
  // A plain file gets the same answer as a missing path.
  for (const auto& path : {dir / "missing", dir / "file"}) {
    auto result = verify_free_disk_space(path);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), AppErrorKind::FileOperation);
    EXPECT_EQ(result.error().display(),
              "File operation error: Conversion directory does not exist");
    EXPECT_FALSE(std::filesystem::exists(dir / "missing")) << "creates nothing";
  }
}

TEST(VerifyFreeDiskSpaceTest, ADirectoryPassesOrNamesTheShortage) {
  testing::TempDir dir;
  auto result = verify_free_disk_space(dir.path());
  // Free space depends on the machine running the test, so success is accepted as it is and a
  // refusal must carry exactly this message.
  if (!result) {
    EXPECT_EQ(result.error().display(),
              "File operation error: Not enough disk space. Free at least 1 GiB on the "
              "conversion drive and try again.");
  }
}

}  // namespace
}  // namespace tessarine::infrastructure

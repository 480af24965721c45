// The opener's decisions that need no desktop: which folder a reveal opens, and what a mail
// link keeps before it is handed to the mail program.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform.hpp"
#include "support/temp_dir.hpp"

namespace tessarine::shell {
namespace {

namespace fs = std::filesystem;

TEST(RevealTarget, OpensTheFolderThatHoldsAnExistingEntryAndNothingElse) {
  tessarine::testing::TempDir dir;
  tessarine::testing::write_text_file(dir / "shelf/book.epub", "PK");
  tessarine::testing::write_text_file(dir / "shelf/payload.sh", "#!/bin/sh\n");
  tessarine::testing::write_text_file(dir / "elsewhere/real.epub", "PK");
  fs::create_directories(dir / "shelf/inner");
  fs::create_symlink(dir / "elsewhere/real.epub", dir / "shelf/link.epub");
  fs::create_symlink(dir / "shelf/gone.epub", dir / "shelf/dangling.epub");

  struct Case {
    std::string requested;            // below the fixture's directory
    std::optional<std::string> item;  // none: refused
    std::string folder;
  };
  const Case cases[] = {
      {"shelf/book.epub", "shelf/book.epub", "shelf"},
      // A file named as if it were a folder is not opened in its place.
      {"shelf/payload.sh/", std::nullopt, ""},
      {"shelf/payload.sh/x", std::nullopt, ""},
      {"shelf/book.epub/.", std::nullopt, ""},
      {"shelf/inner", "shelf/inner", "shelf"},
      {"shelf/inner/", "shelf/inner", "shelf"},
      {"shelf/missing.epub", std::nullopt, ""},
      {"shelf/dangling.epub", std::nullopt, ""},
      // A link shows the book it points to, in that book's folder.
      {"shelf/link.epub", "elsewhere/real.epub", "elsewhere"},
      {"shelf/inner/../book.epub", "shelf/book.epub", "shelf"},
      {"shelf/inner/../../elsewhere/real.epub", "elsewhere/real.epub", "elsewhere"},
      // Segments are resolved on disk, not by dropping the name before a `..`.
      {"shelf/missing/../book.epub", std::nullopt, ""},
  };
  const fs::path root = fs::canonical(dir.path());
  for (const Case& c : cases) {
    const auto target = reveal_target(dir.path().string() + "/" + c.requested);
    if (!c.item) {
      ASSERT_FALSE(target.has_value()) << c.requested << " -> " << target->folder;
      EXPECT_EQ(target.error(), "FILE_NOT_FOUND") << c.requested;
      continue;
    }
    ASSERT_TRUE(target.has_value()) << c.requested << ": " << target.error();
    EXPECT_EQ(target->item, root / *c.item) << c.requested;
    EXPECT_EQ(target->folder, root / c.folder) << c.requested;
    EXPECT_TRUE(fs::is_directory(target->folder)) << c.requested;
  }
  const auto empty = reveal_target("");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(), "FILE_NOT_FOUND");
}

TEST(RevealTarget, TakesRelativePathsFromTheCurrentDirectory) {
  tessarine::testing::TempDir dir;
  tessarine::testing::write_text_file(dir / "book.epub", "PK");
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  const auto target = reveal_target("book.epub");
  fs::current_path(before);
  ASSERT_TRUE(target.has_value()) << target.error();
  EXPECT_EQ(target->folder, fs::canonical(dir.path()));
}

TEST(MailAttachments, AreRemovedFromMailtoAddressesWhateverTheirSpelling) {
  struct Case {
    const char* given;
    const char* handed_on;
  };
  const Case cases[] = {
      {"mailto:a@b.invalid?attach=/etc/passwd&subject=x", "mailto:a@b.invalid?subject=x"},
      {"mailto:a@b.invalid?subject=x&ATTACHMENT=/etc/passwd", "mailto:a@b.invalid?subject=x"},
      {"MAILTO:a@b.invalid?Attach=/x&subject=y", "MAILTO:a@b.invalid?subject=y"},
      // Names a mail program would decode, or trim, before it compares them.
      {"mailto:a@b.invalid?%41ttach=/etc/passwd", "mailto:a@b.invalid"},
      {"mailto:a@b.invalid?att%61chment=/etc/passwd&body=hi", "mailto:a@b.invalid?body=hi"},
      {"mailto:a@b.invalid?%2561ttach=/etc/passwd&body=hi", "mailto:a@b.invalid?body=hi"},
      {"mailto:a@b.invalid?attach%3D/etc/passwd&body=hi", "mailto:a@b.invalid?body=hi"},
      {"mailto:a@b.invalid?+attach%20=/etc/passwd&body=hi", "mailto:a@b.invalid?body=hi"},
      {"mailto:a@b.invalid?attach", "mailto:a@b.invalid"},
      {"mailto:?attach=/etc/passwd&to=a@b.invalid", "mailto:?to=a@b.invalid"},
      // Several fields; the others keep their order and their spelling.
      {"mailto:a@b.invalid?cc=c@b.invalid&attach=/a&subject=S%20s&Attachment=/b&body=t",
       "mailto:a@b.invalid?cc=c@b.invalid&subject=S%20s&body=t"},
      {"mailto:a@b.invalid?attach=/a&attachment=/b", "mailto:a@b.invalid"},
      {"mailto:a@b.invalid?subject=x;attach=/etc/passwd", "mailto:a@b.invalid?subject=x"},
      // Nothing to remove: the address goes out as it came.
      {"mailto:a@b.invalid", "mailto:a@b.invalid"},
      {"mailto:a@b.invalid?subject=attach%20me&body=attachment=x",
       "mailto:a@b.invalid?subject=attach%20me&body=attachment=x"},
      {"mailto:a@b.invalid?attachments=x&attached=y",
       "mailto:a@b.invalid?attachments=x&attached=y"},
      {"mailto:a@b.invalid?subject=x&&body=y", "mailto:a@b.invalid?subject=x&&body=y"},
      // A fragment stays; fields after it are looked at too.
      {"mailto:a@b.invalid?subject=x#frag", "mailto:a@b.invalid?subject=x#frag"},
      {"mailto:a@b.invalid?subject=x&attach=/etc/passwd#frag", "mailto:a@b.invalid?subject=x#frag"},
      {"mailto:a@b.invalid?attach=/etc/passwd#frag", "mailto:a@b.invalid#frag"},
      {"mailto:a@b.invalid?subject=x#frag&attach=/etc/passwd", "mailto:a@b.invalid?subject=x#frag"},
      {"mailto:a@b.invalid#?attach=/etc/passwd", "mailto:a@b.invalid#"},
      {"mailto:a@b.invalid?s=x#attach=/etc/passwd&b=y", "mailto:a@b.invalid?s=x#&b=y"},
      // Only mail links are changed.
      {"https://example.invalid/?attach=/etc/passwd",
       "https://example.invalid/?attach=/etc/passwd"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(without_mail_attachments(c.given), c.handed_on) << c.given;
  }
}

}  // namespace
}  // namespace tessarine::shell

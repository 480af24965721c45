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
      // A fragment stays; fields after it are looked at too.
      {"mailto:a@b.invalid?subject=x&attach=/etc/passwd#frag", "mailto:a@b.invalid?subject=x#frag"},
      {"mailto:a@b.invalid?attach=/etc/passwd#frag", "mailto:a@b.invalid#frag"},
      {"mailto:a@b.invalid?subject=x#frag&attach=/etc/passwd", "mailto:a@b.invalid?subject=x#frag"},
      {"mailto:a@b.invalid#?attach=/etc/passwd", "mailto:a@b.invalid#"},
      {"mailto:a@b.invalid?s=x#attach=/etc/passwd&b=y", "mailto:a@b.invalid?s=x#&b=y"},
      // Escapes that hide a separator: a mail program that decodes the whole address, as often
      // as it can, before it splits it finds a field there. The field, or the address, that
      // hides one goes whole.
      {"mailto:a@b.invalid?subject=x%26attach=/etc/passwd", "mailto:a@b.invalid"},
      {"mailto:a@b.invalid%3Fattach=/etc/passwd", "mailto:"},
      {"mailto:a@b.invalid?subject=x%2526attachment=/etc/passwd", "mailto:a@b.invalid"},
      {"mailto:a@b.invalid?body=y%3Battach%3D/etc/passwd", "mailto:a@b.invalid"},
      // The other fields, and the addresses that hide nothing, stay as they were written.
      {"mailto:a@b.invalid?cc=c@b.invalid&subject=x%26attach=/p&body=S%20s",
       "mailto:a@b.invalid?cc=c@b.invalid&body=S%20s"},
      {"mailto:a@b.invalid%3fattach=/p?subject=s", "mailto:?subject=s"},
      {"mailto:a@b.invalid,c@b.invalid%3Fattach=/p?subject=s", "mailto:a@b.invalid?subject=s"},
      {"mailto:?to=a@b.invalid%3Fattach=/p&subject=s", "mailto:?subject=s"},
      // Any hex case, any separator, any spelling of the name.
      {"mailto:a@b.invalid?subject=x%3battach=/p&body=hi", "mailto:a@b.invalid?body=hi"},
      {"mailto:a@b.invalid?subject=x%3Fattach=/p&body=hi", "mailto:a@b.invalid?body=hi"},
      {"mailto:a@b.invalid?subject=x%23attach=/p&body=hi", "mailto:a@b.invalid?body=hi"},
      {"mailto:a@b.invalid?subject=x%26Attach=/p&body=hi", "mailto:a@b.invalid?body=hi"},
      {"mailto:a@b.invalid?subject=x%26%61ttach=/p&body=hi", "mailto:a@b.invalid?body=hi"},
      {"mailto:a@b.invalid?subject=x%26+attach+=/p&body=hi", "mailto:a@b.invalid?body=hi"},
      {"mailto:a@b.invalid?subject=x%26%09ATTACHMENT%00=/p&body=hi", "mailto:a@b.invalid?body=hi"},
      {"mailto:a@b.invalid?subject=x%2526%2561ttach%253D/p&body=hi", "mailto:a@b.invalid?body=hi"},
      // However deep the escapes are nested.
      {"mailto:a@b.invalid?%25252525252561ttach=/p&body=hi", "mailto:a@b.invalid?body=hi"},
      {"mailto:a@b.invalid?subject=x%252525252526attach=/p&body=hi", "mailto:a@b.invalid?body=hi"},
      // After the fragment too; the fragment mark stays.
      {"mailto:a@b.invalid?s=x#b=y%26attach=/p", "mailto:a@b.invalid?s=x#"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(without_mail_attachments(c.given), c.handed_on) << c.given;
  }
}

TEST(MailAttachments, OrdinaryLinksGoOutAsTheyCame) {
  const char* const links[] = {
      "mailto:a@b.invalid",
      "mailto:a@b.invalid?subject=Hello%20World&body=Line%0D%0ANext",
      "mailto:a@b.invalid,c@d.invalid?cc=e@f.invalid&bcc=g@h.invalid",
      "mailto:a+tag@b.invalid?subject=A+B",
      "MAILTO:A@B.INVALID?SUBJECT=X",
      "mailto:%22quoted%22@b.invalid?subject=%E2%9C%93",
      // Escaped separators that make no attachment field.
      "mailto:a@b.invalid?body=Tom%20%26%20Jerry%3B%20attached%3F",
      "mailto:a@b.invalid?body=see%20http%3A%2F%2Fx.invalid%2F%3Fa%3D1%26b%3D2",
      "mailto:a@b.invalid?body=50%25%20off&subject=100%",
      "mailto:a@b.invalid?subject=attach%20me&body=attachment=x",
      "mailto:a@b.invalid?attachments=x&attached=y",
      "mailto:a@b.invalid?subject=x&&body=y",
      "mailto:a@b.invalid?subject=x#frag",
      "mailto:a@b.invalid#frag",
      // Only mail links are changed.
      "https://example.invalid/?attach=/etc/passwd",
      "https://example.invalid/?q=x%26attach=/etc/passwd",
  };
  for (const char* link : links) {
    EXPECT_EQ(without_mail_attachments(link), link);
  }
}

}  // namespace
}  // namespace tessarine::shell

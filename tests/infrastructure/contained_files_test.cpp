// Files below a trusted top directory: no link below the top is followed, whether it stands for
// the file or for a directory on the way, and nothing but a regular file is read.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "infrastructure/contained_files.hpp"
#include "support/temp_dir.hpp"

namespace tessarine::infrastructure {
namespace {
namespace fs = std::filesystem;
using testing::read_text_file;
using testing::TempDir;
using testing::write_text_file;

// gtest builds a new fixture for each test, so links and deletions made by one test do not reach
// the next. The files in outside hold other text than the one in top, so a read or a write that
// went through a link shows up in the contents.
class ContainedFilesTest : public ::testing::Test {
 protected:
  // top/book/pages/page.json, and outside/ with files of the same names.
  ContainedFilesTest() {
    write_text_file(top() / "book" / "pages" / "page.json", "inside");
    write_text_file(outside() / "page.json", "outside");
    write_text_file(outside() / "cover.png", "outside cover");
  }
  fs::path top() const { return dir_ / "top"; }
  fs::path outside() const { return dir_ / "outside"; }

  // Members are constructed before the constructor body runs, so top() and outside() can already
  // use the directory there, although it is declared last.
  TempDir dir_;
};

TEST_F(ContainedFilesTest, ReadsRegularFilesOnlyAndNeverThroughALink) {
  fs::create_directory_symlink(outside(), top() / "book" / "linked-dir");
  fs::create_symlink(outside() / "page.json", top() / "book" / "linked-file.json");
  // Opening a FIFO for reading waits for a writer unless O_NONBLOCK is given. None exists here, so
  // a read that opened it plainly would hang instead of reporting an error.
  ASSERT_EQ(::mkfifo((top() / "book" / "fifo.json").c_str(), 0600), 0);
  fs::create_directories(top() / "book" / "folder.json");

  struct Case {
    const char* relative;
    std::error_condition error;  // none: read as "inside"
  };
  // A "." step is accepted, a ".." step is not. The path with ".." would lead to top/outside,
  // which does not exist, so permission_denied instead of no_such_file_or_directory shows that the
  // step itself is refused.
  const Case cases[] = {
      {"book/pages/page.json", {}},
      {"book/./pages/page.json", {}},
      {"book/linked-dir/page.json", std::make_error_condition(std::errc::not_a_directory)},
      {"book/linked-file.json",
       std::make_error_condition(std::errc::too_many_symbolic_link_levels)},
      {"book/fifo.json",
       make_error_code(FileReadError::not_a_regular_file).default_error_condition()},
      {"book/folder.json", std::make_error_condition(std::errc::is_a_directory)},
      {"book/../outside/page.json", std::make_error_condition(std::errc::permission_denied)},
      {"book/missing.json", std::make_error_condition(std::errc::no_such_file_or_directory)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relative);
    const auto read = read_file_below(top(), c.relative);
    // A default-constructed error_condition has the value 0 and tests false, which marks the rows
    // that must be read.
    if (!c.error) {
      ASSERT_TRUE(read) << read.error().message();
      EXPECT_EQ(*read, "inside");
      continue;
    }
    ASSERT_FALSE(read);
    // A directory link is refused as a link or as no directory, depending on the system.
    if (c.error == std::errc::not_a_directory) {
      EXPECT_TRUE(read.error() == std::errc::not_a_directory ||
                  read.error() == std::errc::too_many_symbolic_link_levels)
          << read.error().message();
    } else {
      // An error_code is compared with an error_condition by equivalence, so a code of the system
      // category matches the portable errc value it maps to.
      EXPECT_EQ(read.error(), c.error) << read.error().message();
    }
  }
  // A link in the last place is reported as the link itself. A link on the way gives not_found,
  // although a page.json does exist behind it.
  EXPECT_EQ(entry_type_below(top(), "book/linked-file.json"), fs::file_type::symlink);
  EXPECT_EQ(entry_type_below(top(), "book/linked-dir/page.json"), fs::file_type::not_found);
  EXPECT_EQ(entry_type_below(top(), "book/fifo.json"), fs::file_type::fifo);
  EXPECT_EQ(entry_type_below(top(), "book/pages/page.json"), fs::file_type::regular);
}

TEST_F(ContainedFilesTest, WritesAndRemovesNothingThroughALink) {
  // The fixture creates only book/pages, so the write has to create book/cover first.
  ASSERT_TRUE(write_file_atomic_below(top(), "book/cover/cover.png", "new cover"));
  EXPECT_EQ(read_text_file(top() / "book" / "cover" / "cover.png"), "new cover");
  // A count of one means that no temporary file stayed beside the cover.
  EXPECT_EQ(
      std::distance(fs::directory_iterator(top() / "book" / "cover"), fs::directory_iterator()), 1);

  // The real directory must go first: create_directory_symlink throws when the name is taken.
  fs::remove_all(top() / "book" / "cover");
  fs::create_directory_symlink(outside(), top() / "book" / "cover");
  // The directory behind the link exists and holds a cover.png, so the write, the open and the
  // removal would each find what they need if they followed it. Their failure comes from the link
  // alone.
  EXPECT_FALSE(write_file_atomic_below(top(), "book/cover/cover.png", "new cover"));
  EXPECT_FALSE(open_directory_below(top(), "book/cover", true));
  EXPECT_FALSE(remove_file_below(top(), "book/cover/cover.png"));
  EXPECT_EQ(read_text_file(outside() / "cover.png"), "outside cover");

  // A link in place of the file itself is replaced, not written through.
  fs::create_symlink(outside() / "page.json", top() / "book" / "pages" / "linked.json");
  ASSERT_TRUE(write_file_atomic_below(top(), "book/pages/linked.json", "replaced"));
  // symlink_status looks at the entry itself. fs::status would follow a link that was still there
  // and report the regular file in outside, hiding the failure.
  EXPECT_EQ(fs::symlink_status(top() / "book" / "pages" / "linked.json").type(),
            fs::file_type::regular);
  EXPECT_EQ(read_text_file(outside() / "page.json"), "outside");
}

TEST_F(ContainedFilesTest, EmptiesADirectoryWithoutFollowingItsLinks) {
  fs::create_directory_symlink(outside(), top() / "book" / "pages" / "linked-dir");
  fs::create_symlink(outside() / "page.json", top() / "book" / "linked-file.json");
  fs::create_symlink("nowhere", top() / "book" / "dangling");
  write_text_file(top() / "book" / "a" / "b" / "c" / "deep.png", "deep");
  fs::create_directories(top() / "book" / "empty");

  auto book = open_directory_below(top(), "book");
  ASSERT_TRUE(book);
  auto before = entry_names_in(book->get());
  ASSERT_TRUE(before);
  // The five are pages, linked-file.json, dangling, a and empty. linked-dir lies inside pages and
  // is not counted.
  EXPECT_EQ(before->size(), 5u);
  // The handle has already been listed once, and the removal must still find all entries through
  // it, down to deep.png three directories below.
  ASSERT_TRUE(remove_directory_contents(book->get())) << std::strerror(errno);
  // is_empty throws for a path that does not exist, so this also shows that book itself is kept
  // and only its contents go.
  EXPECT_TRUE(fs::is_empty(top() / "book"));
  EXPECT_EQ(read_text_file(outside() / "page.json"), "outside");
  EXPECT_EQ(read_text_file(outside() / "cover.png"), "outside cover");
  auto after = entry_names_in(book->get());
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->empty());
}

}  // namespace
}  // namespace tessarine::infrastructure

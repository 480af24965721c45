/*
 * Checks that files are replaced through a temporary file and a final rename, that reads accept
 * only regular files within a cap, and that user directories follow the environment. Writes go
 * through write_file_atomic in one call, or through an AtomicFileWriter that is created or adopts
 * a path, is filled and is then committed. The tests work in temporary directories and count the
 * entries to find leftovers. Reads that might block run in a child process, and the path tests
 * change the environment through ScopedEnv, which puts it back.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "infrastructure/atomic_file.hpp"
#include "infrastructure/paths.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace tessarine::infrastructure {
namespace {
namespace fs = std::filesystem;
using testing::read_text_file;
using testing::TempDir;
using testing::write_text_file;

TEST(AtomicFileTest, ReplacesTheTargetAndLeavesNoTemporaryFile) {
  TempDir dir;
  write_text_file(dir / "settings.json", "old");
  ASSERT_TRUE(write_file_atomic(dir / "settings.json", "new contents").has_value());
  EXPECT_EQ(read_text_file(dir / "settings.json"), "new contents");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

  ASSERT_TRUE(write_file_atomic(dir / "secret", "k",
                                {.mode = fs::perms::owner_read | fs::perms::owner_write})
                  .has_value());
  // perms::all masks the nine read, write and execute bits, so the comparison is with exactly
  // 0600.
  EXPECT_EQ(fs::status(dir / "secret").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST(AtomicFileTest, AFailedReplacementLeavesTheTargetIntact) {
  TempDir dir;
  // The target is a non-empty directory: the final rename fails after the data was written.
  write_text_file(dir / "target" / "inside", "keep");
  auto result = write_file_atomic(dir / "target", "replacement");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(read_text_file(dir / "target" / "inside"), "keep");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
      << "the temporary file is removed";

  // The step tells the caller how far the write got: here the data was complete and only the
  // rename was refused.
  EXPECT_EQ(result.error().step, AtomicWriteStep::Rename);

  // Missing parent directories are not created, so the write already fails at the temporary file,
  // which belongs beside the target.
  auto missing_parent = write_file_atomic(dir / "no" / "such" / "file", "x");
  ASSERT_FALSE(missing_parent.has_value());
  EXPECT_EQ(missing_parent.error().step, AtomicWriteStep::CreateTemp);
  EXPECT_EQ(missing_parent.error().code, std::errc::no_such_file_or_directory);
}

TEST(AtomicFileTest, AFixedTemporaryNameIsKeptAfterAFailureWhenAsked) {
  TempDir dir;
  write_text_file(dir / "page.png" / "inside", "keep");
  // The non-empty directory page.png makes the rename fail, as in the test before, but here the
  // finished data stays under the fixed name and the error carries its path, so a caller can still
  // get at it.
  auto result = write_file_atomic(
      dir / "page.png", "png",
      {.mode = std::nullopt, .temp_name = "page.png.tmp", .keep_temp_on_failure = true});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().step, AtomicWriteStep::Rename);
  EXPECT_EQ(result.error().temp_path, dir / "page.png.tmp");
  EXPECT_EQ(read_text_file(dir / "page.png.tmp"), "png");
}

TEST(AtomicFileTest, AnAdoptedFileIsRenamedWithTheDefaultModeOrRemovedWhenNotCommitted) {
  TempDir dir;
  {
    // The inner block ends the writer's life before the checks. The temporary file need not exist
    // when it is adopted: it is written afterwards, straight to temp_path().
    auto adopted = AtomicFileWriter::adopt(dir / "book.epub", dir / ".book.tmp");
    write_text_file(adopted.temp_path(), "zip");
    ::chmod(adopted.temp_path().c_str(), 0600);
    ASSERT_TRUE(adopted.commit().has_value());
  }
  EXPECT_EQ(read_text_file(dir / "book.epub"), "zip");
  // The file was set to 0600 before the commit, so any other mode found here was applied by
  // commit().
  EXPECT_EQ(static_cast<mode_t>(fs::status(dir / "book.epub").permissions() & fs::perms::all),
            default_new_file_mode());
  {
    // This writer is never committed. Leaving the block destroys it, which removes the temporary
    // file, and the target never appears.
    auto abandoned = AtomicFileWriter::adopt(dir / "other.epub", dir / ".other.tmp");
    write_text_file(abandoned.temp_path(), "half");
  }
  EXPECT_FALSE(fs::exists(dir / ".other.tmp"));
  EXPECT_FALSE(fs::exists(dir / "other.epub"));
}

TEST(AtomicFileTest, ACommitUnderAFreeNameKeepsEveryFileThatHasANameAlready) {
  TempDir dir;
  write_text_file(dir / "notes.epub", "first");
  write_text_file(dir / "notes-2.epub", "second");
  ::symlink("nowhere", (dir / "notes-3.epub").c_str());  // a dangling link holds its name too
  // Number 1 stands for the plain name and higher numbers add a suffix. Numbers 1, 2 and 3 are
  // taken, so the first commit ends at notes-4.epub, and the second, which finds that taken too,
  // at notes-5.epub.
  const auto name_for = [](unsigned n) {
    return n == 1 ? std::string("notes.epub") : "notes-" + std::to_string(n) + ".epub";
  };

  auto by_path = AtomicFileWriter::create(dir / "notes.epub");
  ASSERT_TRUE(by_path);
  ASSERT_TRUE(by_path->write("fourth"));
  auto taken = by_path->commit_under_free_name(name_for);
  ASSERT_TRUE(taken) << taken.error().code.message();
  EXPECT_EQ(*taken, dir / "notes-4.epub");

  const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  auto in_folder = AtomicFileWriter::create_in(folder, "notes.epub");
  ::close(folder);
  // The caller's descriptor is closed before the write and the commit, so the writer must not
  // depend on it staying open.
  ASSERT_TRUE(in_folder);
  ASSERT_TRUE(in_folder->write("fifth"));
  taken = in_folder->commit_under_free_name(name_for);
  ASSERT_TRUE(taken) << taken.error().code.message();
  // A writer created in a folder answers with the bare name, one created by path with the full
  // path.
  EXPECT_EQ(*taken, "notes-5.epub");

  EXPECT_EQ(read_text_file(dir / "notes.epub"), "first");
  EXPECT_EQ(read_text_file(dir / "notes-2.epub"), "second");
  EXPECT_TRUE(fs::is_symlink(dir / "notes-3.epub"));
  EXPECT_EQ(read_text_file(dir / "notes-4.epub"), "fourth");
  EXPECT_EQ(read_text_file(dir / "notes-5.epub"), "fifth");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 5)
      << "no temporary file is left";
}

TEST(AtomicFileTest, ReadFileRefusesDirectoriesAndMissingFiles) {
  TempDir dir;
  EXPECT_EQ(read_file(dir.path()).error(), std::errc::is_a_directory);
  EXPECT_EQ(read_file(dir / "missing").error(), std::errc::no_such_file_or_directory);
  // The length must be given: built from the literal alone, the string would end at the NUL and
  // hold one byte.
  write_text_file(dir / "f", std::string("a\0b", 3));
  EXPECT_EQ(read_file(dir / "f").value(), std::string("a\0b", 3));
}

// What read_file answered, as text, so a forked child can hand it back.
std::string describe(const std::expected<std::string, std::error_code>& read) {
  return read ? "read: " + *read : "error: " + read.error().message();
}

TEST(AtomicFileTest, ReadFileReadsOnlyRegularFilesAndNoMoreThanTheirCap) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  write_text_file(dir / "five", "12345");
  struct Case {
    fs::path path;
    std::size_t cap;
    std::string answer;
  };
  // The cap is inclusive: five bytes pass a cap of 5, and a cap of 4 gives an error, not the first
  // four bytes. /dev/zero is refused even with kNoReadCap, so the refusal depends on the type of
  // file and not on its size.
  const std::vector<Case> cases{
      {dir / "five", 5, "read: 12345"},
      {dir / "five", 4, "error: File too large"},
      {dir / "fifo", 4096, "error: Not a regular file"},
      {"/dev/zero", 4096, "error: Not a regular file"},
      {"/dev/zero", kNoReadCap, "error: Not a regular file"},
      {dir.path(), 4096, "error: Is a directory"},
  };
  for (const auto& c : cases) {
    // A FIFO without a writer blocks and /dev/zero never ends: a fault must not hang the run.
    auto answer = testing::run_in_bounded_child([&] { return describe(read_file(c.path, c.cap)); });
    ASSERT_TRUE(answer) << c.path << " did not return";
    EXPECT_EQ(*answer, c.answer) << c.path << " cap " << c.cap;
  }
}

// Sets environment variables for one test and restores them afterwards.
class ScopedEnv {
 public:
  void set(const char* name, const char* value) {
    // Only the first call for a name saves its value. XDG_DATA_HOME is set several times in one
    // test below, and a later save would restore a value the test had set itself.
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name);
      // The value is copied because the pointer from getenv may become invalid once the variable
      // is changed.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    // A null pointer removes the variable, while an empty string sets it to empty. The path tests
    // need both states.
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    }
  }

 private:
  // A key means that the test touched the variable. A nullopt under it means that the variable was
  // not set before, so the destructor removes it instead of setting it to empty.
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(PathsTest, FollowsTheXdgDataHomeWithTheHomeFallback) {
  ScopedEnv env;
  env.set("HOME", "/home/reader");
  env.set("XDG_DATA_HOME", "/xdg/data");
  EXPECT_EQ(product_data_dir(), fs::path("/xdg/data/Halvenor/Tessarine"));
  // The log folder joins the two names with a dot while the data folder nests them, so the log
  // path does not lie below product_data_dir().
  EXPECT_EQ(log_file_path(), fs::path("/xdg/data/Halvenor.Tessarine/logs/Tessarine.log"));

  env.set("XDG_DATA_HOME", "relative/data");  // ignored: not absolute
  EXPECT_EQ(data_dir(), fs::path("/home/reader/.local/share"));
  // An empty value counts as not set and leads to the same fallback as a relative one.
  env.set("XDG_DATA_HOME", "");
  EXPECT_EQ(data_dir(), fs::path("/home/reader/.local/share"));

  env.set("HOME", nullptr);
  env.set("XDG_DATA_HOME", nullptr);
  // With neither variable set there is no directory to name, and the paths built on data_dir()
  // pass on the missing value.
  EXPECT_EQ(data_dir(), std::nullopt);
  EXPECT_EQ(product_data_dir(), std::nullopt);
  EXPECT_EQ(log_file_path(), std::nullopt);
}

TEST(PathsTest, ReadsUserDirsWithHomeExpansion) {
  TempDir home;
  // Declared after the directory and so destroyed before it: HOME is restored before the directory
  // it points to is removed.
  ScopedEnv env;
  env.set("HOME", home.path().c_str());
  env.set("XDG_CONFIG_HOME", nullptr);
  // No user-dirs.dirs exists yet, so the default name below the home is used.
  EXPECT_EQ(download_dir(), home.path() / "Downloads");
  write_text_file(home / ".config/user-dirs.dirs",
                  "# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Telechargements\"\n"
                  "XDG_DOCUMENTS_DIR=\"$HOME\"\n");
  // The same call gave Downloads a moment ago, so the file is read again on each call and an
  // earlier answer is not kept.
  EXPECT_EQ(download_dir(), home.path() / "Telechargements");
  EXPECT_EQ(documents_dir(), home.path() / "Documents") << "the home itself is not a user dir";
}

}  // namespace
}  // namespace tessarine::infrastructure

/*
 * Checks the device identifier through its life on disk: reading and validating the file,
 * generating a new one, importing one from a legacy location and replacing contents that cannot be
 * used. Each test works in its own data home and sends the log to a file there is no other user
 * of, because several outcomes, such as why a file was ignored, show only in the log. The log
 * grows during a test, so checks for absent lines must come before the steps that write them.
 * Further tests cover the settings command, threads racing on first use and a line logged once per
 * process.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "infrastructure/device_id.hpp"
#include "infrastructure/logging.hpp"
#include "main/settings_commands.hpp"
#include "support/child_process.hpp"
#include "support/fresh_data_home.hpp"
#include "support/temp_dir.hpp"

namespace tessarine::infrastructure {
namespace {

namespace fs = std::filesystem;
using tessarine::testing::read_text_file;
using tessarine::testing::write_text_file;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Two valid identifiers that differ in letter case. Generated ones are lower case, so finding
// kUpperId again proves that it was read from a file and not made anew.
constexpr const char* kLowerId = "0123456789abcdef0123456789abcdef";
constexpr const char* kUpperId = "ABCDEF0123456789ABCDEF0123456789";

std::size_t occurrences(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

// Stricter than the reader, which also takes upper-case digits: this is the form that newly
// generated identifiers must have.
bool is_lower_hex_id(const std::string& id) {
  return id.size() == 32 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

class DeviceIdTest : public ::testing::Test {
 protected:
  // Members are initialised before this body runs, so the data home and the log path are ready
  // when logging starts.
  DeviceIdTest() {
    LogSettings settings;
    settings.to_stdout = false;
    settings.file = log_path_;
    init_logging(settings);
  }
  // Runs before the members are destroyed, so logging stops while its directory still exists.
  ~DeviceIdTest() override { shutdown_logging(); }

  // A log file that does not exist yet reads as empty, so a test can check for silence either way.
  std::string log() const { return fs::exists(log_path_) ? read_text_file(log_path_) : ""; }
  fs::path current_file() const { return home_.product_dir() / ".device_id"; }
  fs::path legacy_file() const { return home_.data_dir() / "Halvenor" / ".device_id"; }

  tessarine::testing::FreshDataHome home_;
  tessarine::testing::TempDir log_dir_;
  // Needs log_dir_ to be declared above it, as members are initialised in that order.
  fs::path log_path_ = log_dir_ / "test.log";
};

// White space around the digits is allowed, but hyphens, a wrong length, a letter beyond f or a
// space in the middle are not.
TEST_F(DeviceIdTest, ReadsOnlyThirtyTwoHexDigitsAfterTrimming) {
  struct Case {
    const char* contents;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {kLowerId, kLowerId},
      {"0123456789abcdef0123456789abcdef\n", kLowerId},
      {"  \t0123456789abcdef0123456789abcdef  \r\n", kLowerId},
      {kUpperId, kUpperId},  // the case is kept
      {"01234567-89ab-cdef-0123-456789abcdef", std::nullopt},
      {"0123456789abcdef0123456789abcde", std::nullopt},
      {"0123456789abcdef0123456789abcdef0", std::nullopt},
      {"0123456789abcdef0123456789abcdeg", std::nullopt},
      {"0123456789abcdef 123456789abcdef", std::nullopt},
      {"", std::nullopt},
  };
  fs::path path = home_.home() / "id";
  for (const Case& c : cases) {
    write_text_file(path, c.contents);
    EXPECT_EQ(read_valid_device_id(path), c.expected) << '"' << c.contents << '"';
  }
  // Each rejected entry of the table logs one warning, and the accepted ones log none.
  EXPECT_EQ(occurrences(log(), "Ignoring invalid device ID file at " + path.string()), 6u);
}

// Three kinds of failure are told apart: a missing file is normal and stays silent, while bytes
// that are not valid UTF-8 and a directory are logged as read failures, not as invalid
// identifiers.
TEST_F(DeviceIdTest, MissingFileIsAbsentWithoutAWarningAndADirectoryIsLogged) {
  EXPECT_EQ(read_valid_device_id(home_.home() / "none"), std::nullopt);
  EXPECT_EQ(log(), "");
  // A lone 0xE9 byte is an accented letter in Latin-1 but an incomplete sequence in UTF-8.
  write_text_file(home_.home() / "latin1", std::string(kLowerId) + "\xe9");
  EXPECT_EQ(read_valid_device_id(home_.home() / "latin1"), std::nullopt);
  EXPECT_THAT(log(), HasSubstr("Failed to read device ID file at " +
                               (home_.home() / "latin1").string() + ": "));
  fs::create_directories(home_.home() / "dir");
  EXPECT_EQ(read_valid_device_id(home_.home() / "dir"), std::nullopt);
  EXPECT_THAT(log(), HasSubstr("[WARN] Failed to read device ID file at " +
                               (home_.home() / "dir").string() + ": "));
}

TEST_F(DeviceIdTest, FirstUseGeneratesALowerCaseIdentifierThatLaterCallsRead) {
  auto first = get_device_fingerprint();
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_TRUE(is_lower_hex_id(*first)) << *first;
  EXPECT_EQ(read_text_file(current_file()), *first);  // the 32 bytes alone, no line break
  struct stat info {};
  ASSERT_EQ(::stat(current_file().c_str(), &info), 0);
  // The umask can only be read by setting it, so it is put back at once. With a umask of 022 the
  // expected mode is 0644.
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
  // Only the first 8 of the 32 digits appear in this log line.
  EXPECT_THAT(log(),
              HasSubstr("Generated new Tessarine device ID: " + first->substr(0, 8) + "..."));
  EXPECT_THAT(log(), HasSubstr("Device ID saved to: " + current_file().string()));

  auto second = get_device_fingerprint();
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  EXPECT_THAT(log(),
              HasSubstr("Loaded existing Tessarine device ID: " + first->substr(0, 8) + "..."));
  for (const auto& entry : fs::directory_iterator(home_.product_dir())) {
    EXPECT_EQ(entry.path().filename(), ".device_id");  // no temporary file left behind
  }
}

// Nothing is cached between calls: an edited file is read again, and a deleted one leads to a new
// identifier.
TEST_F(DeviceIdTest, AnIdentifierChangedOnDiskTakesEffectAtTheNextCall) {
  ASSERT_TRUE(get_device_fingerprint());
  write_text_file(current_file(), std::string(kUpperId) + "\n");
  EXPECT_EQ(get_device_fingerprint(), kUpperId);
  fs::remove(current_file());
  auto fresh = get_device_fingerprint();
  ASSERT_TRUE(fresh);
  EXPECT_NE(*fresh, kUpperId);
}

// The import trims the value and writes the bare digits to the current file, while the legacy file
// keeps its bytes, white space included.
TEST_F(DeviceIdTest, LegacyIdentifierIsImportedAndLeftInPlace) {
  write_text_file(legacy_file(), std::string("  ") + kUpperId + "\n");
  auto id = get_device_fingerprint();
  ASSERT_TRUE(id) << id.error().display();
  EXPECT_EQ(*id, kUpperId);
  EXPECT_EQ(read_text_file(current_file()), kUpperId);
  EXPECT_EQ(read_text_file(legacy_file()), std::string("  ") + kUpperId + "\n");
  EXPECT_THAT(log(), HasSubstr("Imported legacy Morrowleaf device ID: ABCDEF01..."));
}

// An unusable current file counts as missing, so the legacy identifier is tried before a new one
// is generated.
TEST_F(DeviceIdTest, InvalidCurrentFileIsReplacedByTheLegacyIdentifier) {
  write_text_file(current_file(), "not an id");
  write_text_file(legacy_file(), kLowerId);
  EXPECT_EQ(get_device_fingerprint(), kLowerId);
  EXPECT_EQ(read_text_file(current_file()), kLowerId);
  EXPECT_THAT(log(), HasSubstr("Ignoring invalid device ID file at " + current_file().string()));
}

// Unlike a FIFO or an oversize file, a directory is not replaced. The read failure is only logged,
// the later write fails and its error is returned, and the directory keeps its contents.
TEST_F(DeviceIdTest, DirectoryAtTheIdentifierFileFailsTheWrite) {
  fs::create_directories(current_file() / "inside");
  auto id = get_device_fingerprint();
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().kind(), AppErrorKind::Internal);
  EXPECT_THAT(id.error().display(), StartsWith("Internal Error: Failed to write device ID: "));
  EXPECT_THAT(log(), HasSubstr("Failed to read device ID file at " + current_file().string()));
  EXPECT_TRUE(fs::is_directory(current_file() / "inside"));
}

// Trimming the oversize file would leave a valid identifier, so the test also shows that the size
// is judged first: 32 digits and 1,048,576 spaces are refused as too large.
TEST_F(DeviceIdTest, AFifoOrAnOversizeFileIsLoggedAndReplaced) {
  struct Case {
    const char* name;
    void (*make)(const fs::path&);
    const char* reason;
  };
  const Case cases[] = {
      {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "Not a regular file"},
      {"oversize",
       [](const fs::path& p) { write_text_file(p, kLowerId + std::string(1 << 20, ' ')); },
       "File too large"},
  };
  for (const auto& c : cases) {
    fs::create_directories(home_.product_dir());
    // Clears what the previous case left, since mkfifo fails when the path exists.
    fs::remove(current_file());
    c.make(current_file());
    // The command runs on the main thread: before, a FIFO froze it. Hence the watchdog.
    auto id = tessarine::testing::run_in_bounded_child([] {
      // An error comes back as its text, which then fails the check for 32 hex digits and is
      // printed with it.
      auto fingerprint = get_device_fingerprint();
      return fingerprint ? *fingerprint : fingerprint.error().display();
    });
    ASSERT_TRUE(id) << c.name << " did not answer";
    EXPECT_TRUE(is_lower_hex_id(*id)) << c.name << ": " << *id;
    EXPECT_EQ(read_text_file(current_file()), *id) << c.name;
    EXPECT_THAT(log(), HasSubstr("Failed to read device ID file at " + current_file().string() +
                                 ": " + c.reason))
        << c.name;
  }
}

TEST_F(DeviceIdTest, CommandAnswersTheIdentifierOrItsContextText) {
  auto answer = app::get_device_id();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->get<std::string>(), read_text_file(current_file()));

  // A file where the maker's directory should be: the product directory cannot be created.
  tessarine::testing::FreshDataHome blocked;
  // Created second, this data home is the one in force for the next call.
  write_text_file(blocked.data_dir() / "Halvenor", "x");
  answer = app::get_device_id();
  ASSERT_FALSE(answer);
  EXPECT_THAT(
      answer.error(),
      StartsWith("Failed to read device ID: Internal Error: Failed to create data directory: "));
}

// Sixteen threads find no identifier at once, yet only one may generate it and the others must get
// the same value.
TEST_F(DeviceIdTest, ConcurrentFirstUsesAgreeOnOneIdentifier) {
  constexpr int kThreads = 16;
  std::vector<std::string> ids(kThreads);
  {
    // The threads are joined when this block ends, before ids is read. Each thread writes only its
    // own element, so no lock is needed.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&ids, i] { ids[i] = get_device_fingerprint().value_or("failed"); });
    }
  }
  // If every call failed, the set would also have one element, "failed"; the hex check that
  // follows rules that out.
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 1u);
  EXPECT_TRUE(is_lower_hex_id(ids.front())) << ids.front();
  EXPECT_EQ(read_text_file(current_file()), ids.front());
  EXPECT_EQ(occurrences(log(), "Generated new Tessarine device ID"), 1u);
}

TEST_F(DeviceIdTest, PrefixLineIsLoggedOncePerProcess) {
  // This style starts the test program again for the child, where the default may merely fork and
  // inherit what was already logged.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In a fresh process, so that no earlier test has already logged the line.
  EXPECT_EXIT(
      {
        for (int i = 0; i < 3; ++i) {
          // The two counts are packed into the exit code: one prefix line times 10, plus the two
          // later calls that load the file the first call generated, gives 12. Code 100 marks a
          // failed call and cannot be mistaken for that.
          if (!get_device_fingerprint()) {
            std::_Exit(100);
          }
        }
        std::string text = log();
        std::_Exit(static_cast<int>(occurrences(text, "Current device ID prefix: ") * 10 +
                                    occurrences(text, "Loaded existing Tessarine device ID")));
      },
      ::testing::ExitedWithCode(12), "");
}

}  // namespace
}  // namespace tessarine::infrastructure

/*
 * Checks the form of log records and the rules for the size-limited log file. The fixture points
 * the process-wide logger at a file in its own temporary directory; a test fills that file if it
 * needs old content, starts the logger, writes records and reads the file back. The order matters,
 * because the size is judged once at start and again before each record. The size tests work with
 * exact byte counts on both sides of kLogFileLimit.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "infrastructure/logging.hpp"
#include "infrastructure/text/regex.hpp"
#include "support/temp_dir.hpp"

namespace tessarine::infrastructure {
namespace {
namespace fs = std::filesystem;
using testing::read_text_file;
using testing::TempDir;

constexpr std::string_view kTarget = "tessarine::tests";

// Installs a file-only logger on a fresh file and removes it again afterwards.
class LogFileFixture : public ::testing::Test {
 protected:
  // Runs before the members are destroyed, so the logger is shut down before its directory is
  // removed. Without it the logger would stay installed for the tests that follow.
  ~LogFileFixture() override { shutdown_logging(); }

  void start(LogLevel level = LogLevel::Trace) {
    init_logging({.level = level, .to_stdout = false, .file = path});
  }

  // A record of exactly `size` bytes as written (its message padded with "x").
  static std::string message_for_record_size(std::size_t size) {
    // An empty message leaves just the fixed parts: date 12, time 10, target 18, level 6, a space
    // and a newline make 48 bytes, so a size of 100 gets 52 times "x". A size below the overhead
    // would wrap around.
    std::size_t overhead = format_log_record(LogLevel::Info, kTarget, "").size();
    return std::string(size - overhead, 'x');
  }

  // Belongs before start(), which already applies the limit to what it finds.
  void prefill(std::uintmax_t size) { testing::write_text_file(path, std::string(size, 'o')); }

  // Must stay above path, whose initialiser reads it.
  TempDir dir;
  fs::path path = dir.path() / "nested" / "logs" / "Tessarine.log";
};

TEST(LogLevelTest, ParsesWithoutRegardToCaseAndDefaultsToInfo) {
  struct Case {
    std::string_view text;
    LogLevel level;
  };
  // Only the bare words count: "warning" and words with a space before or after them fall back to
  // Info like any unknown text.
  const Case cases[] = {
      {"error", LogLevel::Error}, {"WARN", LogLevel::Warn},   {"Trace", LogLevel::Trace},
      {"debug", LogLevel::Debug}, {"info", LogLevel::Info},   {"warning", LogLevel::Info},
      {"off", LogLevel::Info},    {"", LogLevel::Info},       {" debug", LogLevel::Info},
      {"debug ", LogLevel::Info}, {"ERROR", LogLevel::Error},
  };
  for (const auto& [text, level] : cases) {
    EXPECT_EQ(parse_log_level(text), level) << '"' << text << '"';
  }
}

TEST(LogRecordTest, HasBracketedUtcDateTimeTargetAndLevel) {
  static const Regex kRecord(
      R"(^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[tessarine::storage::database\]\[WARN\] )"
      R"(disk is slow\n$)");
  // The anchors make the whole record one line, with the newline as part of it.
  EXPECT_TRUE(kRecord.is_match(
      format_log_record(LogLevel::Warn, "tessarine::storage::database", "disk is slow")));
  std::vector<std::string_view> names;
  for (auto level :
       {LogLevel::Error, LogLevel::Warn, LogLevel::Info, LogLevel::Debug, LogLevel::Trace}) {
    names.push_back(log_level_name(level));
  }
  EXPECT_EQ(names, (std::vector<std::string_view>{"ERROR", "WARN", "INFO", "DEBUG", "TRACE"}));
}

TEST_F(LogFileFixture, CreatesMissingDirectoriesAndAppendsToAnExistingFile) {
  prefill(10);
  start();
  LOG_INFO(kTarget, "hello {}", 42);
  std::string content = read_text_file(path);
  EXPECT_EQ(content.substr(0, 10), std::string(10, 'o'));
  EXPECT_TRUE(content.ends_with("[tessarine::tests][INFO] hello 42\n")) << content;
}

TEST_F(LogFileFixture, RecordsAboveTheLevelAreDropped) {
  // Warn lets through itself and the more severe Error; Info and Debug lie beyond it.
  start(LogLevel::Warn);
  LOG_INFO(kTarget, "dropped");
  LOG_DEBUG(kTarget, "dropped");
  LOG_WARN(kTarget, "kept warn");
  LOG_ERROR(kTarget, "kept error");
  std::string content = read_text_file(path);
  EXPECT_EQ(content.find("dropped"), std::string::npos);
  EXPECT_NE(content.find("[WARN] kept warn\n"), std::string::npos);
  EXPECT_NE(content.find("[ERROR] kept error\n"), std::string::npos);
  EXPECT_FALSE(log_enabled(LogLevel::Info));
}

TEST_F(LogFileFixture, AFileAtTheLimitIsDeletedAtStart) {
  // Reaching the limit exactly is already too much at start. The file is there again afterwards,
  // but empty.
  prefill(kLogFileLimit);
  start();
  EXPECT_EQ(fs::file_size(path), 0u);
}

TEST_F(LogFileFixture, AFileJustBelowTheLimitIsKeptUntilTheNextRecordWouldPassIt) {
  prefill(kLogFileLimit - 1);
  start();
  EXPECT_EQ(fs::file_size(path), kLogFileLimit - 1);
  // Limit - 1 + 100 would pass the limit, so the old content is dropped and the file holds this
  // record alone.
  std::string message = message_for_record_size(100);
  LOG_INFO(kTarget, "{}", message);
  std::string content = read_text_file(path);
  EXPECT_EQ(content.size(), 100u);
  EXPECT_TRUE(content.starts_with("[") && content.ends_with("[INFO] " + message + "\n"));
}

TEST_F(LogFileFixture, ARecordThatExactlyReachesTheLimitIsAppended) {
  // Limit - 100 + 100 lands exactly on the limit, which a record may still do, unlike a file found
  // at start.
  prefill(kLogFileLimit - 100);
  start();
  LOG_INFO(kTarget, "{}", message_for_record_size(100));
  EXPECT_EQ(fs::file_size(path), kLogFileLimit);
  LOG_INFO(kTarget, "{}", message_for_record_size(100));
  EXPECT_EQ(fs::file_size(path), 100u) << "one byte more restarts the file";
}

TEST_F(LogFileFixture, AnOversizeRecordIsWrittenWholeToAnEmptyFile) {
  prefill(5);
  start();
  // The file restarts because 5 bytes plus this record exceed the limit. The record is too big
  // even for an empty file, yet it is neither cut nor dropped.
  std::string huge = message_for_record_size(kLogFileLimit + 10);
  LOG_INFO(kTarget, "{}", huge);
  EXPECT_EQ(fs::file_size(path), kLogFileLimit + 10);
  LOG_INFO(kTarget, "after");
  EXPECT_TRUE(read_text_file(path).ends_with("] after\n"));
  // The next record restarts the file once more and leaves 48 + 5 = 53 bytes.
  EXPECT_LT(fs::file_size(path), 100u);
}

TEST_F(LogFileFixture, RecordsFromManyThreadsStayWhole) {
  start();
  constexpr int kThreads = 8;
  constexpr int kRecords = 200;
  {
    // The threads join when this vector is destroyed at the end of the block, so the file is read
    // only after the last record.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < kRecords; ++i) {
          // Each thread repeats its own letter, 'a' for thread 0 up to 'h' for thread 7.
          LOG_INFO(kTarget, "thread {} record {} {}", t, i, std::string(64, 'a' + t));
        }
      });
    }
  }
  // The back-reference asks for 64 equal letters up to the line's end, so a line mixed from two
  // threads does not match. All 8 * 200 = 1600 lines have to.
  static const Regex kLine(
      R"(^\[[^\]]+\]\[[^\]]+\]\[tessarine::tests\]\[INFO\] thread (\d) record \d+ ([a-h])\2{63}$)",
      {.multiline = true});
  std::string content = read_text_file(path);
  EXPECT_EQ(kLine.find_all(content).size(), static_cast<std::size_t>(kThreads * kRecords));
}

TEST_F(LogFileFixture, BothTargetsReceiveEveryRecord) {
  // Calls init_logging itself, since start() leaves standard output off.
  init_logging({.level = LogLevel::Info, .to_stdout = true, .file = path});
  ::testing::internal::CaptureStdout();
  LOG_INFO(kTarget, "to both");
  std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(printed.ends_with("[tessarine::tests][INFO] to both\n")) << printed;
  // The comparison includes the time stamps, so both targets must get the very same text.
  EXPECT_EQ(read_text_file(path), printed);
}

TEST(LoggingTest, NothingIsWrittenBeforeInitialisation) {
  // Brings the logger to its uninstalled state whatever ran earlier in this process. Error is the
  // most severe level, so if it is off, the others are too.
  shutdown_logging();
  EXPECT_FALSE(log_enabled(LogLevel::Error));
}

}  // namespace
}  // namespace tessarine::infrastructure

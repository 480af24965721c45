// The progress events of an update download and the texts of the update answers.
#include <gtest/gtest.h>

#include "main/update_commands.hpp"

namespace tessarine::app {
namespace {

// The callback captures this, so a Recorded has to stay where it was built; a copy's callback
// would still write into the first one's events.
struct Recorded {
  std::vector<nlohmann::json> events;
  DownloadProgress progress{[this](const nlohmann::json& payload) { events.push_back(payload); }};

  std::vector<int> percents() const {
    std::vector<int> values;
    for (const auto& event : events)
      values.push_back(event["percent"].is_null() ? -1 : event["percent"].get<int>());
    return values;
  }
};

// A chunk of 4096 bytes is about 0.41 percent, so no whole percent is skipped, and chunks that
// stay within one percent emit nothing. Zero percent is not reported. After 244 full chunks the
// last one holds the remaining 576 bytes.
TEST(DownloadProgressTest, AKnownSizeEmitsEachWholePercentOnce) {
  Recorded recorded;
  std::uint64_t left = 1000000;
  while (left > 0) {
    const std::uint64_t chunk = std::min<std::uint64_t>(4096, left);
    recorded.progress.on_chunk(chunk, 1000000);
    left -= chunk;
  }
  std::vector<int> expected;
  for (int percent = 1; percent <= 100; ++percent)
    expected.push_back(percent);
  EXPECT_EQ(recorded.percents(), expected);
  EXPECT_EQ(recorded.events.back(), nlohmann::json({{"phase", "downloading"},
                                                    {"downloaded", 1000000},
                                                    {"total", 1000000},
                                                    {"percent", 100}}));
}

TEST(DownloadProgressTest, PercentsComeFromTheDoubleQuotient) {
  // 29 of 100 bytes is 28 percent in double precision, likewise 58 is 57: single-byte chunks
  // therefore never emit 29 or 58.
  Recorded recorded;
  for (int i = 0; i < 100; ++i)
    recorded.progress.on_chunk(1, 100);
  const auto percents = recorded.percents();
  EXPECT_EQ(percents.size(), 98u);
  EXPECT_EQ(std::count(percents.begin(), percents.end(), 29), 0);
  EXPECT_EQ(std::count(percents.begin(), percents.end(), 58), 0);
  // 29 bytes emit nothing; 30 bytes are the next event.
  EXPECT_EQ(recorded.events[28]["downloaded"], 30);
  // Events 0 to 27 carry 1 to 28 percent, so index 28 is the first one after the gap.
  EXPECT_EQ(recorded.events[28]["percent"], 30);
}

TEST(DownloadProgressTest, EverythingAtOrPastTheTotalEmitsOneHundred) {
  struct Case {
    const char* name;
    std::uint64_t total;
    std::vector<std::uint64_t> chunks;
    std::vector<int> percents;
  };
  const Case cases[] = {
      {"more than declared", 100, {60, 40, 30, 30}, {60, 100, 100, 100}},
      {"declared zero", 0, {10, 10}, {100, 100}},
      {"below one percent", 1000, {5, 5, 5}, {1}},
  };
  for (const auto& [name, total, chunks, percents] : cases) {
    Recorded recorded;
    for (const auto chunk : chunks)
      recorded.progress.on_chunk(chunk, total);
    EXPECT_EQ(recorded.percents(), percents) << name;
  }
}

// Half a mebibyte is 524288 bytes. 600000 is reported though it lies just 300000 past the first
// event, so the steps count from zero: 900000 is still in the same step, and 1200000 is past the
// next mark at 1048576.
TEST(DownloadProgressTest, AnUnknownSizeEmitsFirstAndPerHalfMebibyte) {
  Recorded recorded;
  for (int i = 0; i < 4; ++i)
    recorded.progress.on_chunk(300000, std::nullopt);
  ASSERT_EQ(recorded.events.size(), 3u);
  EXPECT_EQ(recorded.events[0], nlohmann::json({{"phase", "downloading"},
                                                {"downloaded", 300000},
                                                {"total", nullptr},
                                                {"percent", nullptr}}));
  EXPECT_EQ(recorded.events[1]["downloaded"], 600000);
  EXPECT_EQ(recorded.events[2]["downloaded"], 1200000);
}

TEST(DownloadProgressTest, CompletionReportsInstallingWithTheCount) {
  Recorded recorded;
  recorded.progress.on_chunk(700, std::nullopt);
  recorded.progress.on_complete();
  EXPECT_EQ(recorded.events.back(),
            nlohmann::json(
                {{"phase", "installing"}, {"downloaded", 700}, {"total", 700}, {"percent", 100}}));
  // With no bytes counted there is no size to report, so total stays null and does not become 0.
  Recorded empty;
  empty.progress.on_complete();
  EXPECT_EQ(empty.events.back()["total"], nullptr);
}

// The hour is not padded, the year is filled to four digits, and the fraction drops trailing zeros
// but keeps at least one digit. The last two numbers are nanoseconds and the offset in seconds:
// 1000 gives .000001, and -19800 is minus 5 hours 30 minutes.
TEST(ReleaseTimeTextTest, FormatsDateTimeFractionAndOffset) {
  struct Case {
    ReleaseTime time;
    const char* text;
  };
  const Case cases[] = {
      {{2025, 3, 1, 9, 5, 0, 0, 0}, "2025-03-01 9:05:00.0 +00:00:00"},
      {{2025, 12, 31, 23, 59, 59, 250000000, 7200}, "2025-12-31 23:59:59.25 +02:00:00"},
      {{2024, 2, 29, 0, 0, 7, 123456789, -19800}, "2024-02-29 0:00:07.123456789 -05:30:00"},
      {{999, 1, 2, 10, 0, 0, 1000, 0}, "0999-01-02 10:00:00.000001 +00:00:00"},
  };
  for (const auto& [time, text] : cases)
    EXPECT_EQ(format_release_time(time), text);
}

}  // namespace
}  // namespace tessarine::app

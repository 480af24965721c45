#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "document/markdown/parser.hpp"
#include "event_checks.hpp"

namespace tessarine::markdown {
namespace {

// The parser library switches extension characters on and off in a process-wide table around
// every inline pass; parses on several threads must still all see strikethrough.
TEST(MarkdownConcurrencyTest, ParallelParsesAllSeeStrikethrough) {
  std::string markdown;
  for (int i = 0; i < 400; ++i) {
    markdown += "Line ~~gone~~ and ~x~ here.\n\n";
  }
  const std::size_t expected = testing::starts_of(parse(markdown), TagKind::Strikethrough).size();
  ASSERT_EQ(expected, 800u);
  std::vector<std::size_t> counts(8 * 6, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 6; ++round) {
        counts[t * 6 + round] = testing::starts_of(parse(markdown), TagKind::Strikethrough).size();
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (const std::size_t count : counts) {
    EXPECT_EQ(count, expected);
  }
}

}  // namespace
}  // namespace tessarine::markdown

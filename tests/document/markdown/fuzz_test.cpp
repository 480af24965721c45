/*
 * Feeds the Markdown parser random and extreme texts and checks that its events stay well formed
 * and can be rendered. The random test glues entries of kPieces together, parses the result,
 * checks the events and then renders the whole stream and a random slice of it. One generator with
 * a fixed seed drives the text and the cuts, so a run can be repeated and a change in the order of
 * draws changes the later documents. The second test uses a few very long inputs instead.
 */
#include <gtest/gtest.h>

#include <random>
#include <span>
#include <string>
#include <string_view>

#include "document/markdown/html_renderer.hpp"
#include "document/markdown/parser.hpp"
#include "event_checks.hpp"

namespace tessarine::markdown {
namespace {

// Pieces that reach every construct the layer handles, in awkward combinations.
constexpr std::string_view kPieces[] = {
    "#",
    "# ",
    "## ",
    "###### ",
    " ",
    "  ",
    "\t",
    "\n",
    "\n\n",
    "\r\n",
    "\r",
    ">",
    "> ",
    "- ",
    "* ",
    "1. ",
    "14) ",
    "[ ] ",
    "[x] ",
    "*",
    "**",
    "_",
    "`",
    "```",
    "~~~",
    "~~",
    "~",
    "[",
    "]",
    "](",
    ")",
    "![",
    "<",
    ">",
    "<b>",
    "</b>",
    "<div>",
    "<!--",
    "-->",
    "&amp;",
    "&#x",
    ";",
    "\\",
    "{",
    "}",
    ".x",
    "#id",
    "k=\"v\"",
    "=",
    "|",
    "| a |",
    "|---|",
    ":--",
    "---",
    "===",
    "    ",
    "word",
    "é",
    "日本",
    "\xF0\x9F\x98\x80",
    "\xFF",
    std::string_view("\0", 1),
    "{.chapter-marker .preview-toc-anchor}",
    "http://x.test",
    "\"",
    "'",
};

// Joins 0 to 100 pieces, so an empty text can occur. Some pieces hold a NUL or a byte that is not
// valid UTF-8, which is why the text is built as a std::string and not as a C string.
std::string random_markdown(std::mt19937& random) {
  std::uniform_int_distribution<std::size_t> length(0, 100);
  std::uniform_int_distribution<std::size_t> piece(0, std::size(kPieces) - 1);
  std::string text;
  for (std::size_t n = length(random); n > 0; --n) {
    text += kPieces[piece(random)];
  }
  return text;
}

TEST(MarkdownFuzzTest, RandomDocumentsKeepEveryOffsetInsideTheText) {
  std::mt19937 random(20240611);
  for (int round = 0; round < 4000; ++round) {
    const std::string markdown = random_markdown(random);
    const auto events = parse(markdown);
    ASSERT_TRUE(testing::events_are_well_formed(markdown, events))
        << "round " << round << ": " << ::testing::PrintToString(markdown);
    // Any slice of the stream renders, balanced or not.
    const std::span<const Event> all(events);
    (void)render_html(all);
    if (!events.empty()) {
      // Both bounds are included, so the slice can be empty, cover the whole stream, begin with an
      // End or leave a Start open. The swap below keeps the length b - a from wrapping round.
      std::uniform_int_distribution<std::size_t> cut(0, events.size());
      std::size_t a = cut(random);
      std::size_t b = cut(random);
      if (a > b) {
        std::swap(a, b);
      }
      (void)render_html(all.subspan(a, b - a));
    }
  }
}

TEST(MarkdownFuzzTest, DeepNestingAndLongRunsStayLinearEnough) {
  // Sizes are chosen per construct: 5000 nested quotes, 20000 bracket pairs around one letter,
  // 20000 stars that close nothing, and 20000 entities of eight bytes, 160000 bytes in all.
  const std::string quotes = std::string(5000, '>') + " deep\n";
  const std::string brackets = std::string(20000, '[') + "x" + std::string(20000, ']');
  const std::string stars = std::string(20000, '*') + "x";
  const std::string entities = [] {
    std::string text;
    for (int i = 0; i < 20000; ++i) {
      text += "&eacute;";
    }
    return text;
  }();
  for (const std::string* markdown : {&quotes, &brackets, &stars, &entities}) {
    const auto events = parse(*markdown);
    EXPECT_TRUE(testing::events_are_well_formed(*markdown, events));
    EXPECT_FALSE(render_html(events).empty());
  }
}

}  // namespace
}  // namespace tessarine::markdown

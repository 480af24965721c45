#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "document/markdown/parser.hpp"
#include "event_checks.hpp"

namespace tessarine::markdown {
namespace {

using testing::events_are_well_formed;
using testing::source_of;
using testing::starts_of;

struct BlockSource {
  TagKind kind;
  std::size_t index;        // which start of that kind
  std::string_view source;  // the exact bytes the element covers
};

void expect_sources(const std::string& markdown, const std::vector<BlockSource>& expected) {
  const auto events = parse(markdown);
  ASSERT_TRUE(events_are_well_formed(markdown, events));
  for (const BlockSource& block : expected) {
    const auto starts = starts_of(events, block.kind);
    ASSERT_LT(block.index, starts.size()) << block.source;
    EXPECT_EQ(source_of(markdown, *starts[block.index]), block.source);
  }
}

TEST(OffsetsTest, MultibyteTextKeepsByteOffsets) {
  const std::string markdown =
      "# Ünïcödé\n\nΑβγ *δέλτα* 日本語\n\n> 引用 **強い**\n\n| é | ü |\n|---|---|\n| 字 | ö |\n";
  expect_sources(markdown, {
                               {TagKind::Heading, 0, "# Ünïcödé"},
                               {TagKind::Paragraph, 0, "Αβγ *δέλτα* 日本語"},
                               {TagKind::Emphasis, 0, "*δέλτα*"},
                               {TagKind::BlockQuote, 0, "> 引用 **強い**"},
                               {TagKind::Paragraph, 1, "引用 **強い**"},
                               {TagKind::Strong, 0, "**強い**"},
                               {TagKind::TableRow, 0, "| 字 | ö |"},
                           });
  for (const Event& event : parse(markdown)) {
    if (event.kind == EventKind::Text) {
      EXPECT_EQ(source_of(markdown, event), event.text);
    }
  }
}

TEST(OffsetsTest, CrlfAndLoneCarriageReturnLineEndings) {
  const std::string markdown =
      "Para one\r\nline two\r\n\r\n- a\r\n- b\r\n\r\n```\r\ncode\r\n```\r\n\r\n> q\rnext\r\n";
  expect_sources(markdown, {
                               {TagKind::Paragraph, 0, "Para one\r\nline two"},
                               {TagKind::List, 0, "- a\r\n- b"},
                               {TagKind::Item, 0, "- a"},
                               {TagKind::Item, 1, "- b"},
                               {TagKind::CodeBlock, 0, "```\r\ncode\r\n```"},
                               {TagKind::BlockQuote, 0, "> q\rnext"},
                           });
  const auto events = parse(markdown);
  for (const Event& event : events) {
    if (event.kind == EventKind::SoftBreak) {
      EXPECT_TRUE(source_of(markdown, event) == "\r\n" || source_of(markdown, event) == "\r");
    }
    if (event.kind == EventKind::Text && event.text == "code\n") {
      EXPECT_EQ(source_of(markdown, event), "code\r\n");
    }
  }
}

TEST(OffsetsTest, BlockStartsAndDerivedEnds) {
  expect_sources("\xEF\xBB\xBF# After a byte-order mark\n",
                 {{TagKind::Heading, 0, "# After a byte-order mark"}});
  // Lists and items end at their last content byte, not after the blank line that follows.
  expect_sources("14. Alpha\n\n15–17. Beta\n\n18. Gamma\n\n    more\n\nAfter\n",
                 {
                     {TagKind::List, 0, "14. Alpha"},
                     {TagKind::Paragraph, 0, "15–17. Beta"},
                     {TagKind::List, 1, "18. Gamma\n\n    more"},
                     {TagKind::Item, 1, "18. Gamma\n\n    more"},
                     {TagKind::Paragraph, 3, "After"},
                 });
  expect_sources("  # Closed ###   \n\n\tcode\n\n~~~~ py\nx\n~~~\n~~~~~\n\ntext\n",
                 {
                     {TagKind::Heading, 0, "# Closed ###"},
                     {TagKind::CodeBlock, 0, "code"},
                     {TagKind::CodeBlock, 1, "~~~~ py\nx\n~~~\n~~~~~"},
                 });
  expect_sources("> - a\n>   b\n>\n> c\n", {
                                               {TagKind::BlockQuote, 0, "> - a\n>   b\n>\n> c"},
                                               {TagKind::Item, 0, "- a\n>   b"},
                                               {TagKind::Paragraph, 0, "c"},
                                           });
  struct Case {
    std::string markdown;
    std::vector<BlockSource> blocks;
  };
  const Case cases[] = {
      // A fence that its quote or list item leaves open ends with its last line, not on the
      // line that ended the container; that line is the next block's.
      {">```\n14. A\n", {{TagKind::CodeBlock, 0, "```"}, {TagKind::List, 0, "14. A"}}},
      {"> ```\n> a\n```\n", {{TagKind::CodeBlock, 0, "```\n> a"}, {TagKind::CodeBlock, 1, "```"}}},
      {"- ```\n  x\n\n  y\nb\n",
       {{TagKind::CodeBlock, 0, "```\n  x\n\n  y"}, {TagKind::Paragraph, 0, "b"}}},
      {"- a\n  - ```\n    x\n  b\n", {{TagKind::CodeBlock, 0, "```\n    x"}}},
      {"> ```\n> a\n> ```\nb\n", {{TagKind::CodeBlock, 0, "```\n> a\n> ```"}}},
      // Inline elements on lines whose marks differ from the first line's: a quote line with
      // no space after ">", a lazy line, a line indented past an item's content.
      {"> q\n>`a` *b*\n  lazy `c` **d**\n",
       {{TagKind::Emphasis, 0, "*b*"}, {TagKind::Strong, 0, "**d**"}}},
      {"- a\n      b *c* d\n   e [f](g)\n",
       {{TagKind::Emphasis, 0, "*c*"}, {TagKind::Link, 0, "[f](g)"}}},
      // Containers opened on one line: what that line tells serves every paragraph inside,
      // the later ones, a lazy line and the marks of quotes between the items alike.
      {"- - a\n    b *c*\n\n  d *e*\n  f *g*\n",
       {{TagKind::Emphasis, 0, "*c*"},
        {TagKind::Emphasis, 1, "*e*"},
        {TagKind::Emphasis, 2, "*g*"}}},
      {"> - > - a\n>   >   b *c*\n", {{TagKind::Emphasis, 0, "*c*"}}},
      {"- - a\nb *c*\n", {{TagKind::Emphasis, 0, "*c*"}}},
      // Autolinks, whose columns the parser counts from the paragraph's start.
      {"``  \n<a@b.c> and <http://x.y>\n",
       {{TagKind::Link, 0, "<a@b.c>"}, {TagKind::Link, 1, "<http://x.y>"}}},
      {"> q\n<a@b.c> x\n", {{TagKind::Link, 0, "<a@b.c>"}}},
      {"> q\r\n> r\r\n> <a@b.c> x\r\n<http://x.y>\n",
       {{TagKind::Link, 0, "<a@b.c>"}, {TagKind::Link, 1, "<http://x.y>"}}},
      {"q\r\nr\r\n<a@b.c> x\r\n<http://x.y>\n",
       {{TagKind::Link, 0, "<a@b.c>"}, {TagKind::Link, 1, "<http://x.y>"}}},
      // Emphasis closed by part of a longer run ends after the delimiter it took.
      {"*a** b\n", {{TagKind::Emphasis, 0, "*a*"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.markdown);
    expect_sources(c.markdown, c.blocks);
  }
  // The parser widens NUL to U+FFFD (three bytes); offsets still index the original text.
  expect_sources(
      std::string("a\0b *c*\n\n# d\0\n", 15),
      {{TagKind::Emphasis, 0, "*c*"}, {TagKind::Heading, 0, std::string_view("# d\0", 4)}});
}

TEST(OffsetsTest, LeafEventsPointAtTheirSource) {
  const std::string markdown =
      "Text `code` <b>x</b>\\\nnext &amp; [l](u)  \nlast\n\n<div>\nraw\n</div>\n\n---\n\n"
      "- [x] task\n";
  const auto events = parse(markdown);
  ASSERT_TRUE(events_are_well_formed(markdown, events));
  auto find = [&](EventKind kind, std::size_t nth = 0) -> const Event& {
    for (const Event& event : events) {
      if (event.kind == kind && nth-- == 0) {
        return event;
      }
    }
    ADD_FAILURE() << "missing event";
    return events.front();
  };
  EXPECT_EQ(source_of(markdown, find(EventKind::Code)), "`code`");
  EXPECT_EQ(source_of(markdown, find(EventKind::InlineHtml, 0)), "<b>");
  EXPECT_EQ(source_of(markdown, find(EventKind::InlineHtml, 1)), "</b>");
  EXPECT_EQ(source_of(markdown, find(EventKind::HardBreak, 0)), "\\\n");
  EXPECT_EQ(source_of(markdown, find(EventKind::HardBreak, 1)), "  \n");
  EXPECT_EQ(source_of(markdown, find(EventKind::Html)), "<div>\nraw\n</div>");
  EXPECT_EQ(source_of(markdown, find(EventKind::Rule)), "---");
  EXPECT_EQ(source_of(markdown, find(EventKind::TaskListMarker)), "[x]");
  EXPECT_TRUE(find(EventKind::TaskListMarker).checked);
  EXPECT_EQ(source_of(markdown, *starts_of(events, TagKind::Link)[0]), "[l](u)");
}

// Code spans are the backtick runs the parser paired, wherever its columns drift: on lazy lines
// two spans can read alike, and backticks inside a tag pair with nothing.
TEST(OffsetsTest, CodeSpansAreTheRunsTheParserPaired) {
  struct Case {
    std::string markdown;
    std::vector<std::size_t> starts;  // each span runs from its start through its closing run
  };
  const Case cases[] = {
      {"- i\n`\n` `", {4}},
      {"14. a\n`\n`1`\n`", {6, 10}},
      {"> q\n>`a` `b`\n`a`", {5, 9, 13}},
      {"<a title=\"`x`\"> then `x`", {21}},
      {"1. t\n\\<\n<r>`#`", {11}},
      {"<!--TESSARINE_PAGE:0-->\n>`\n>\t\t>|`", {25}},
      {"<!--TESSARINE_PAGE:0-->\n>>`\n>>\t\t>|`", {26}},
      {"<!--TESSARINE_PAGE:0-->\n>>`\n>\t>\t\t>|`", {26}},
      {"<!--TESSARINE_PAGE:0-->\n> q\n>\t`a` `b`", {30, 34}},
      {"<!--TESSARINE_PAGE:0-->\n- a\n\t`b` `c`", {29, 33}},
      {"<!--TESSARINE_PAGE:0-->\n1.\tx\n\t`y` `z`", {30, 34}},
      {"<!--TESSARINE_PAGE:0-->\n>\t> `a\n>\t> b` `c`", {28, 38}},
      {"<!--TESSARINE_PAGE:0-->\n>\t>|\n>\tt\n\\<\n<r>`#`", {39}},
      {"a  \n<a@b.c> `x`", {12}},
      {"n\\[``\n<r>`l`", {9}},
      {"pre\\r\\  \n<!@I><I>`[`", {17}},
      {"r\\>`>` <r>`e  `", {3, 10}},
      {">@@@@@\n<!@I><I>`x|`", {15}},
      {"@  \r\n<!@I><r>`5`", {13}},
      {"*$**\n<s>*`p\np`", {9}},
      {"> a\\\r\nb *c* `d`", {12}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> expected;
    for (const std::size_t start : c.starts) {
      const std::size_t ticks = c.markdown.find_first_not_of('`', start) - start;
      const std::size_t end = c.markdown.find(std::string(ticks, '`'), start + ticks) + ticks;
      expected.push_back(c.markdown.substr(start, end - start));
    }
    std::vector<std::string> spans;
    for (const Event& event : parse(c.markdown)) {
      if (event.kind == EventKind::Code) {
        spans.emplace_back(source_of(c.markdown, event));
      }
    }
    EXPECT_EQ(spans, expected) << c.markdown;
  }
}

// Deeply nested items, each on a line of its own: each item's indentation is found once, so a
// paragraph at the bottom is read in a moment, not in time doubling with each level.
TEST(OffsetsTest, DeeplyNestedItemsAreMatchedOnce) {
  std::string markdown;
  constexpr int kDepth = 60;
  for (int level = 0; level < kDepth; ++level) {
    markdown += std::string(2 * level, ' ') + "- a\n";
  }
  markdown += std::string(2 * kDepth, ' ') + "x\n" + std::string(2 * kDepth, ' ') + "y `z`\n";
  std::vector<std::string> spans;
  for (const Event& event : parse(markdown)) {
    if (event.kind == EventKind::Code) {
      spans.emplace_back(source_of(markdown, event));
    }
  }
  EXPECT_EQ(spans, std::vector<std::string>{"`z`"});
}

}  // namespace
}  // namespace tessarine::markdown

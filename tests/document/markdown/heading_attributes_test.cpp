/*
 * Checks how a trailing brace block on a heading becomes the heading's id, classes and attributes
 * and drops out of its visible text. The table kCases serves two tests: one compares what
 * headings_of collects from the events with the expected values, the other parses the same text
 * with the block blanked out and compares the two event streams. The remaining tests cover source
 * ranges, braces outside headings and the rendered HTML.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "document/markdown/html_renderer.hpp"
#include "document/markdown/parser.hpp"
#include "event_checks.hpp"

namespace tessarine::markdown {
namespace {

using Attributes = std::vector<std::pair<std::string, std::string>>;

// The text is flat: emphasis adds no characters of its own, so a heading with an emphasised b and
// a code span c reads "A b c".
struct ParsedHeading {
  int level = 0;
  std::string text;  // Text and Code events inside the heading
  HeadingAttributes attributes;
};

// Walks the events once and collects text between the Start and End of a heading. A single flag is
// enough because headings do not nest, and while it is set headings.back() is the heading being
// read.
std::vector<ParsedHeading> headings_of(const std::string& markdown) {
  std::vector<ParsedHeading> headings;
  bool inside = false;
  for (const Event& event : parse(markdown)) {
    if (event.kind == EventKind::Start && event.tag.kind == TagKind::Heading) {
      headings.push_back({event.tag.level, "", event.tag.heading()});
      inside = true;
    } else if (event.kind == EventKind::End && event.tag.kind == TagKind::Heading) {
      inside = false;
    } else if (inside && (event.kind == EventKind::Text || event.kind == EventKind::Code)) {
      headings.back().text += event.text;
    } else if (inside && event.kind == EventKind::SoftBreak) {
      // Kept as a newline so that a setext heading over two lines is compared as "Two\nlines" and
      // not as one run-on word.
      headings.back().text += '\n';
    }
  }
  return headings;
}

// Classes and attributes are compared as vectors, so their order counts and has to be the order in
// the block. An empty id means none was set; with two ids the later one wins, as the case with #a
// and #b shows.
struct Case {
  const char* markdown;
  int level;
  const char* text;
  const char* id;
  std::vector<std::string> classes;
  Attributes attributes;
};

// Every shape the heading pass and the export write, plus the reader's own rules.
const Case kCases[] = {
    // Chapter starts and unlisted headings written by the heading pass.
    {"# One {.chapter-marker epub-type=\"chapter\"}",
     1,
     "One",
     "",
     {"chapter-marker"},
     {{"epub-type", "chapter"}}},
    {"## Two {.chapter-marker epub-type=\"chapter\"}\n",
     2,
     "Two",
     "",
     {"chapter-marker"},
     {{"epub-type", "chapter"}}},
    {"### Detail {.unlisted}\n", 3, "Detail", "", {"unlisted"}, {}},
    {"#### Deep {.unlisted}\n", 4, "Deep", "", {"unlisted"}, {}},
    {"## Note {.chapter-marker .unlisted}\n", 2, "Note", "", {"chapter-marker", "unlisted"}, {}},
    {"# Intro {#intro .chapter-marker epub-type=\"chapter\"}\n",
     1,
     "Intro",
     "intro",
     {"chapter-marker"},
     {{"epub-type", "chapter"}}},
    {"# Set {x .chapter-marker epub-type=\"chapter\"}\n",
     1,
     "Set",
     "",
     {"chapter-marker"},
     {{"epub-type", "chapter"}}},
    {"# Set {x .unlisted}\n", 1, "Set", "", {"unlisted"}, {}},
    {"# Part {epub-type=\"part\" .chapter-marker}\n",
     1,
     "Part",
     "",
     {"chapter-marker"},
     {{"epub-type", "part"}}},
    {"   # Indented {.unlisted}\n", 1, "Indented", "", {"unlisted"}, {}},
    {"# Windows {.unlisted}\r\n", 1, "Windows", "", {"unlisted"}, {}},
    {"# Tail {.unlisted} \t\r\n", 1, "Tail", "", {"unlisted"}, {}},
    {"# Closed ## {.unlisted}\n", 1, "Closed", "", {"unlisted"}, {}},
    {"# A *b* `c` {.unlisted}\n", 1, "A b c", "", {"unlisted"}, {}},
    {"## 2.3 Résumé — 日本 {.unlisted}\n", 2, "2.3 Résumé — 日本", "", {"unlisted"}, {}},
    // Chapter lines and the opening line written by the export.
    {"# {.chapter-marker .preview-toc-anchor}\n\n",
     1,
     "",
     "",
     {"chapter-marker", "preview-toc-anchor"},
     {}},
    {"## A\\_B \\[1\\] \\#2 {.chapter-marker .preview-toc-anchor}\n",
     2,
     "A_B [1] #2",
     "",
     {"chapter-marker", "preview-toc-anchor"},
     {}},
    {"### Back\\\\slash {.chapter-marker .preview-toc-anchor}\n",
     3,
     "Back\\slash",
     "",
     {"chapter-marker", "preview-toc-anchor"},
     {}},
    {"## Set {x} {.chapter-marker .preview-toc-anchor}\n",
     2,
     "Set {x}",
     "",
     {"chapter-marker", "preview-toc-anchor"},
     {}},
    {"# Open { brace {.chapter-marker .preview-toc-anchor}\n",
     1,
     "Open { brace",
     "",
     {"chapter-marker", "preview-toc-anchor"},
     {}},
    // Reader rules: quoting, verbatim values, ignored tokens, id, setext, containers.
    {"# Quoted {title=\"two words\" .x}\n", 1, "Quoted", "", {"x"}, {{"title", "two words"}}},
    {"# Verbatim {data-n=4 data-q=a\"b}\n",
     1,
     "Verbatim",
     "",
     {},
     {{"data-n", "4"}, {"data-q", "a\"b"}}},
    {"# Ids {#a #b}\n", 1, "Ids", "b", {}, {}},
    {"# Empty block {}\n", 1, "Empty block", "", {}, {}},
    {"# f(x) = {a, b}\n", 1, "f(x) =", "", {}, {}},
    {"# Bad keys {9x=1 a<b=2 =3 . # .ok}\n", 1, "Bad keys", "", {"ok"}, {}},
    {"# Glued{.x}\n", 1, "Glued", "", {"x"}, {}},
    {"# Specials {data-x=*y* k=<b> .z}\n",
     1,
     "Specials",
     "",
     {"z"},
     {{"data-x", "*y*"}, {"k", "<b>"}}},
    {"Setext title {#s .x}\n===\n", 1, "Setext title", "s", {"x"}, {}},
    {"Two\nlines {.x}\n---\n", 2, "Two\nlines", "", {"x"}, {}},
    {"> # Quoted heading {.unlisted}\n", 1, "Quoted heading", "", {"unlisted"}, {}},
    {"- ## In a list {.unlisted}\n", 2, "In a list", "", {"unlisted"}, {}},
    {"# No block\n", 1, "No block", "", {}, {}},
};

TEST(HeadingAttributesTest, ReadsEveryWrittenForm) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.markdown);
    const auto headings = headings_of(c.markdown);
    // Stops the test when a case does not give exactly one heading, since the checks below index
    // the first.
    ASSERT_EQ(headings.size(), 1u);
    EXPECT_EQ(headings[0].level, c.level);
    EXPECT_EQ(headings[0].text, c.text);
    EXPECT_EQ(headings[0].attributes.id, c.id);
    EXPECT_EQ(headings[0].attributes.classes, c.classes);
    EXPECT_EQ(headings[0].attributes.attributes, c.attributes);
  }
}

// Whether a block is cut out of the parsed heading or blanked and parsed again, the events must
// be those of the same text without the block.
TEST(HeadingAttributesTest, ReadingABlockEqualsParsingTheTextWithoutIt) {
  for (const Case& c : kCases) {
    const std::string markdown = c.markdown;
    // The last brace pair is the block. In "## Set {x} {.chapter-marker .preview-toc-anchor}" the
    // earlier {x} belongs to the title and stays in the text.
    const std::size_t open = markdown.rfind('{');
    const std::size_t close = markdown.rfind('}');
    // Cases without a brace pair have no block to take out and are passed over.
    if (open == std::string::npos || close == std::string::npos || close < open) {
      continue;
    }
    SCOPED_TRACE(markdown);
    std::string blanked = markdown;
    // Spaces of the same number replace the block, so the length and the later offsets stay the
    // same and ranges can be compared directly: "# Glued{.x}" turns into "# Glued" and four
    // spaces. Markdown drops trailing spaces from a heading, so they do not show up in its text.
    std::fill(blanked.begin() + open, blanked.begin() + close + 1, ' ');
    if (blanked.find('{') != std::string::npos) {
      continue;  // what is left would be read as a block itself
    }
    // Prose around the heading, so several blocks of one document take the same path.
    const std::string prefix = "Intro *text*\n\n";
    // The same prefix stands before both texts and shifts their offsets equally. Its blank line
    // ends the paragraph, so that a setext title after it does not absorb the prose.
    const auto with_block = parse(prefix + markdown);
    const auto without = parse(prefix + blanked);
    // Has to hold before the loop, which uses one index for both streams.
    ASSERT_EQ(with_block.size(), without.size());
    for (std::size_t i = 0; i < without.size(); ++i) {
      EXPECT_EQ(with_block[i].kind, without[i].kind) << i;
      EXPECT_EQ(with_block[i].text, without[i].text) << i;
      EXPECT_EQ(with_block[i].tag.kind, without[i].tag.kind) << i;
      // Ranges of Start and End events are left out because a heading's range covers its block,
      // while blanks at the end of a line need not belong to the heading. The ranges of the other
      // events have to agree exactly.
      if (with_block[i].kind != EventKind::Start && with_block[i].kind != EventKind::End) {
        EXPECT_EQ(with_block[i].range, without[i].range) << i;
      }
    }
  }
}

// Uses a block after other text and before a CRLF, so an offset counted from the heading, or a
// line ending taken into the range, would show.
TEST(HeadingAttributesTest, HeadingRangeCoversTheBlockAndTheLineStaysIntact) {
  const std::string markdown = "Intro\n\n## Note {.chapter-marker .unlisted}\r\nBody\n";
  const auto events = parse(markdown);
  ASSERT_TRUE(testing::events_are_well_formed(markdown, events));
  const auto headings = testing::starts_of(events, TagKind::Heading);
  ASSERT_EQ(headings.size(), 1u);
  // The range is [7, 42): it takes in the hashes and the whole block but neither the carriage
  // return nor the newline after it.
  EXPECT_EQ(testing::source_of(markdown, *headings[0]), "## Note {.chapter-marker .unlisted}");
  // The text event points at the heading's words in the original text.
  const auto text = std::find_if(events.begin(), events.end(), [](const Event& e) {
    // "Note" is matched exactly, so a space left over before the removed block would make the
    // search fail.
    return e.kind == EventKind::Text && e.text == "Note";
  });
  ASSERT_NE(text, events.end());
  // The words lie at [10, 14) of the original text, so removing the block must not shift or rebase
  // the offsets of the events inside the heading.
  EXPECT_EQ(testing::source_of(markdown, *text), "Note");
}

// Covers brace blocks in fenced code, in indented code, in a paragraph and after a hash without a
// following space, which Markdown does not take as a heading. In these places the braces are
// ordinary text and have to reach the reader.
TEST(HeadingAttributesTest, BlocksAreNotReadOutsideHeadings) {
  struct Outside {
    const char* markdown;
    const char* visible;
  };
  const Outside cases[] = {
      {"```\n# Not a heading {.x}\n```\n", "# Not a heading {.x}\n"},
      {"    # indented code {.x}\n", "# indented code {.x}\n"},
      {"#hashtag {.unlisted}\n", "#hashtag {.unlisted}"},
      {"Plain {.x}\n", "Plain {.x}"},
  };
  for (const Outside& c : cases) {
    SCOPED_TRACE(c.markdown);
    const auto events = parse(c.markdown);
    EXPECT_TRUE(testing::starts_of(events, TagKind::Heading).empty());
    std::string text;
    for (const Event& event : events) {
      // Code blocks deliver their content as Text events too, so one loop serves the four cases.
      // Their expected text ends in a newline, while that of the paragraphs does not.
      if (event.kind == EventKind::Text) {
        text += event.text;
      }
    }
    EXPECT_EQ(text, c.visible);
  }
}

// Compares complete output, so the order is fixed as well: id first, then class with the names
// joined by spaces, then the other attributes as written.
TEST(HeadingAttributesTest, RendersIdClassesAndAttributes) {
  EXPECT_EQ(
      render_html(parse("## Intro {#intro .chapter-marker .unlisted epub-type=\"chapter\"}")),
      "<h2 id=\"intro\" class=\"chapter-marker unlisted\" epub-type=\"chapter\">Intro</h2>\n");
  // A heading made of nothing but a block still gives an element with its classes, so an untitled
  // chapter keeps its marker and the following paragraph stays separate.
  EXPECT_EQ(render_html(parse("# {.chapter-marker .preview-toc-anchor}\n\nText\n")),
            "<h1 class=\"chapter-marker preview-toc-anchor\"></h1>\n<p>Text</p>\n");
  // An entity inside a value is not decoded: the value is kept verbatim and escaped when written,
  // so the ampersand of quot itself turns into an amp entity.
  EXPECT_EQ(render_html(parse("# Q {title=\"a &quot;<b>\"}")),
            "<h1 title=\"a &amp;quot;&lt;b&gt;\">Q</h1>\n");
  // A key=value id or class does not duplicate the attribute the tokens already set.
  EXPECT_EQ(render_html(parse("# D {#a .b id=c class=d lang=en}")),
            "<h1 id=\"a\" class=\"b\" lang=\"en\">D</h1>\n");
}

}  // namespace
}  // namespace tessarine::markdown

/*
 * Checks which Markdown lines count as headings and how the headings that open a page become
 * chapter starts. Single lines go through heading_of_line; whole books are built with book_of,
 * searched for their page-opening headings and then rewritten. The input and the expected text are
 * built the same way, so they differ only in the attribute blocks that the rewrite adds or
 * changes. Once a book has a chapter start, its other headings are marked .unlisted; a book
 * without one stays as it is.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdf/markdown/chapter_markers.hpp"

namespace tessarine::pdf {
namespace {

// One to five marks make a heading and six do not. The space after the marks is optional here, so
// "#Preface" counts, although the rewrite further down leaves "#hashtag" alone. Marks without text
// are no heading, and spaces around the text are dropped.
TEST(HeadingRuleTest, Table) {
  struct Case {
    const char* line;
    bool heading;
    const char* text;
    std::uint32_t level;
  };
  const Case cases[] = {
      {"# One", true, "One", 1},
      {"#Preface", true, "Preface", 1},
      {"  ### Detail  ", true, "Detail", 3},
      {"##### Five", true, "Five", 5},
      {"###### Six", false, "", 0},
      {"#", false, "", 0},
      {"#   ", false, "", 0},
      {"text # no", false, "", 0},
  };
  for (const auto& c : cases) {
    auto heading = heading_of_line(c.line);
    ASSERT_EQ(heading.has_value(), c.heading) << c.line;
    if (heading) {
      EXPECT_EQ(heading->text, c.text);
      EXPECT_EQ(heading->level, c.level);
    }
  }
}

// The pages behind their markers, as the pipeline joins them.
std::string book_of(const std::vector<std::string>& pages) {
  std::string book;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    // The blank line goes between pages only, so the book begins directly with its first marker.
    if (i > 0) {
      book += "\n\n";
    }
    book += "<!--TESSARINE_PAGE:" + std::to_string(i) + "-->\n" + pages[i];
  }
  return book;
}

// Begins with a space, so it can be put straight after the heading text.
constexpr const char* kStart = " {.chapter-marker epub-type=\"chapter\"}";

TEST(ChapterMarkersTest, PageFirstHeadingsBecomeChapterStarts) {
  // The blank line that begins the first page does not stop "# One" from opening it. "#### Four"
  // opens its page too but is too deep for a chapter, and "# Late" comes after other words.
  const std::string book =
      book_of({"\n# One\ntext", "## Two\nmore\n### Detail", "#### Four\nx", "plain\n# Late"});
  const BookHeadings headings = collect_page_first_line_headings(BookText::with_code_found(book));
  ASSERT_EQ(headings.page_first.size(), 2u);
  EXPECT_EQ(headings.page_first[0].heading, (HeadingLine{"# One", "One", 1}));
  EXPECT_EQ(headings.page_first[1].heading, (HeadingLine{"## Two", "Two", 2}));
  // The full list takes in headings that start no chapter: One, Two, Detail, Four and Late.
  EXPECT_EQ(headings.lines.size(), 5u);
  EXPECT_EQ(inject_hidden_chapter_markers(book),
            book_of({"\n# One" + std::string(kStart) + "\ntext",
                     "## Two" + std::string(kStart) + "\nmore\n### Detail {.unlisted}",
                     "#### Four {.unlisted}\nx", "plain\n# Late {.unlisted}"}));
}

TEST(ChapterMarkersTest, NoPageFirstHeadingLeavesTextUnchanged) {
  // Neither page of the first book starts a chapter: one opens with words, the other with a level
  // 4 heading, and "## B" after it does not move up. The other two texts have no page markers at
  // all.
  for (const std::string& book : {book_of({"text\n# A\n", "#### Four\n\n## B"}),
                                  std::string("words\n\n# A\n"), std::string("")}) {
    EXPECT_TRUE(
        collect_page_first_line_headings(BookText::with_code_found(book)).page_first.empty())
        << book;
    EXPECT_EQ(inject_hidden_chapter_markers(book), book);
  }
}

// The heading that opens its page starts the chapter; a line of the same words elsewhere, before
// or after it, on its own page or another, is an ordinary heading.
TEST(ChapterMarkersTest, TheHeadingThatOpensItsPageStartsTheChapterWhateverItsWords) {
  struct Case {
    const char* name;
    std::vector<std::string> pages;
    std::vector<std::string> expected;
  };
  const std::string start = kStart;
  // The first "## Exercises" comes earlier in the book than the one that opens the last page, so a
  // search for the first line with those words would mark the wrong one. In the last case the
  // block goes before the two trailing spaces, which are a hard line break in Markdown and must
  // stay at the end of the line.
  const Case cases[] = {
      {"a textbook's repeated heading",
       {"# Chapter 1: Cells\n\nIntro prose.\n\n## Exercises\n\n1. First task.",
        "# Chapter 2: Tissues\n\nMore prose.", "More words here.",
        "## Exercises\n\n1. Second task."},
       {"# Chapter 1: Cells" + start +
            "\n\nIntro prose.\n\n## Exercises {.unlisted}\n\n1. First task.",
        "# Chapter 2: Tissues" + start + "\n\nMore prose.", "More words here.",
        "## Exercises" + start + "\n\n1. Second task."}},
      {"the same words opening two pages and once more",
       {"# Part\n\n# Part", "words", "# Part"},
       {"# Part" + start + "\n\n# Part {.unlisted}", "words", "# Part" + start}},
      {"a page that opens with words ahead of a heading",
       {"# Notes\n\nSee the notes.", "The notes:\n\n# Notes"},
       {"# Notes" + start + "\n\nSee the notes.", "The notes:\n\n# Notes {.unlisted}"}},
      {"a heading as the clean-up leaves it",
       {"# The *Iliad*\n\nSing, goddess.", "# CHAPTER ONE  \nThe Boy Who Lived"},
       {"# The *Iliad*" + start + "\n\nSing, goddess.",
        "# CHAPTER ONE" + start + "  \nThe Boy Who Lived"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(inject_hidden_chapter_markers(book_of(c.pages)), book_of(c.expected)) << c.name;
  }
}

// Only what CommonMark reads as a heading is marked: a line that merely begins with "#" is prose
// (or code), and an attribute block after it would show as text.
TEST(ChapterMarkersTest, LinesThatAreNoHeadingsStayAsWritten) {
  const std::string start = kStart;
  // "#1 New York" is prose, but it is still the first line of its page, so "# Praise" below it
  // can't start a chapter. That leaves "# Debate" as the one start.
  const std::vector<std::string> pages = {
      "#1 New York Times bestselling author\n\n# Praise\n\nWords.",
      "# Debate\n\n#MeToo changed the debate.\n\n####### Seven marks\n\n#tag\n===\n\n"
      "> # Quoted\n\n- # In a list\n\n```\n# comment\n```",
  };
  const std::string book = book_of(pages);
  EXPECT_EQ(collect_page_first_line_headings(BookText::with_code_found(book)).page_first.size(),
            1u);
  EXPECT_EQ(inject_hidden_chapter_markers(book),
            book_of({"#1 New York Times bestselling author\n\n# Praise {.unlisted}\n\nWords.",
                     "# Debate" + start +
                         "\n\n#MeToo changed the debate.\n\n####### Seven marks\n\n#tag\n===\n\n"
                         "> # Quoted\n\n- # In a list\n\n```\n# comment\n```"}));
}

// A block that is already there is extended and not doubled. Selecting a heading removes what
// would hide it, .unlisted and the display:none style, and keeps the id. An epub-type that is
// already set wins: "part" stays and no second one is added. A carriage return stays last, behind
// the block.
TEST(ChapterMarkersTest, LineRewrites) {
  struct Case {
    const char* line;
    bool selected;
    const char* expected;
  };
  // "#hashtag" and "#{}" are no headings to CommonMark: they stay as written.
  const Case cases[] = {
      {"# Intro {#intro .unlisted style=\"display:none\"}", true,
       "# Intro {#intro .chapter-marker epub-type=\"chapter\"}"},
      {"# Set {x}", true, "# Set {x .chapter-marker epub-type=\"chapter\"}"},
      {"# Keep {epub-type=\"part\"}", true, "# Keep {epub-type=\"part\" .chapter-marker}"},
      {"## Note {.chapter-marker}", false, "## Note {.chapter-marker .unlisted}"},
      {"#hashtag", false, "#hashtag"},
      {"#", false, "#"},
      {"  # Lead\r", false, "  # Lead {.unlisted}\r"},
      {"  # Lead\r", true, "  # Lead {.chapter-marker epub-type=\"chapter\"}\r"},
      {"#{}", false, "#{}"},
  };
  for (const auto& c : cases) {
    // A selected line opens the text's one page; any other follows the heading that does.
    const std::string opening = c.selected ? "" : "# Opening\n";
    // The opening heading must be expected with its own marker, because the rewrite changes it
    // along with the line under test.
    const std::string opening_marked = c.selected ? "" : "# Opening" + std::string(kStart) + "\n";
    EXPECT_EQ(inject_hidden_chapter_markers(opening + c.line + "\n"),
              opening_marked + c.expected + "\n")
        << c.line;
  }
  // The function for a single heading gives the same block as the rewrite of a whole book, here
  // without a line break.
  EXPECT_EQ(ensure_selected_heading("# Intro {#intro .unlisted}"),
            "# Intro {#intro .chapter-marker epub-type=\"chapter\"}");
}

}  // namespace
}  // namespace tessarine::pdf

// Table rows and sentences that a page end cut go on across it: carried onto the page before, in
// front of the next page's marker, while every other page end stays where the OCR put it.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/markdown/html_cleanup.hpp"
#include "pdf/markdown/page_continuation.hpp"
#include "pdf/markdown/page_join.hpp"
#include "support/book_lines.hpp"

namespace tessarine::pdf {
namespace {

// Gives each page a marker built from its index. The spelling must match the one as_they_are
// writes, because the two results are compared as text, and its start must match what ink skips.
std::vector<MarkedPage> marked(const std::vector<std::string>& texts) {
  std::vector<MarkedPage> pages;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    pages.push_back({"<!--P" + std::to_string(i) + "-->", texts[i]});
  }
  return pages;
}

// The pages joined with nothing carried: each behind its marker, a blank line between them,
// cleaned as one text.
std::string as_they_are(const std::vector<std::string>& texts) {
  std::string joined;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Pages "a" and "b" become marker 0, "a", a blank line, marker 1, "b". The first marker has
    // nothing before it, just as in the joined book.
    joined += (i > 0 ? "\n\n<!--P" : "<!--P") + std::to_string(i) + "-->\n" + texts[i];
  }
  // Cleaning rewrites tags, bold ones into asterisks for instance, so the raw pages could not be
  // compared with the joined book directly.
  return clean_html_tags(joined).value();
}

struct Case {
  const char* name;
  std::vector<std::string> pages;
  const char* expected;  // nullptr: the pages as they are
};

void expect_joined(const Case& c) {
  // A row without a written result states that the page end changes nothing, whatever the cleaning
  // makes of the tags in it.
  const std::string expected = c.expected ? c.expected : as_they_are(c.pages);
  EXPECT_EQ(join_marked_pages(marked(c.pages)).value().markdown, expected) << c.name;
}

// There is no line feed at the end, so a page made of this text stops right on a table row and
// rows with two cells can follow on.
const char* const kTable = "| a | b |\n|---|---|\n| 1 | two |";

TEST(PageContinuationTest, RowsThatOpenAPageGoOnInTheTableThatEndsThePageBefore) {
  // Carried rows go directly under the last row, and the marker comes after them. A page left
  // empty still keeps its marker, so in the three-page table the row from the last page passes
  // over page 1 and markers 1 and 2 follow each other. A closing div behind page 1's row ends the
  // table there, and the last page's row stays put. The line ending at the joint becomes a plain
  // line feed, while carriage returns elsewhere survive.
  const Case cases[] = {
      {"rows, then prose",
       {kTable, "| 3 | four |\n| 5 | six |\n\nProse after."},
       "<!--P0-->\n| a | b |\n|---|---|\n| 1 | two |\n| 3 | four |\n| 5 | six |\n\n<!--P1-->\n\n"
       "Prose after."},
      {"a table over three pages",
       {kTable, "| 3 | four |", "| 5 | six |\n\nEnd."},
       "<!--P0-->\n| a | b |\n|---|---|\n| 1 | two |\n| 3 | four |\n| 5 | six |\n\n<!--P1-->\n\n"
       "<!--P2-->\n\nEnd."},
      {"a table the OCR ended on a page of rows",
       {kTable, "| 3 | four |</div>", "| 5 | six |"},
       "<!--P0-->\n| a | b |\n|---|---|\n| 1 | two |\n| 3 | four |\n\n<!--P1-->\n\n<!--P2-->\n| 5 "
       "| six |"},
      {"rows, then a line of prose at once",
       {kTable, "| 3 | four |\nA line of prose."},
       "<!--P0-->\n| a | b |\n|---|---|\n| 1 | two |\n| 3 | four |\n\n<!--P1-->\n\nA line of "
       "prose."},
      {"rows with carriage returns",
       {"| a | b |\r\n|---|---|\r\n| 1 | two |\r\n", "| 3 | four |\r\n| 5 | six |\r\n\r\nEnd."},
       "<!--P0-->\n| a | b |\r\n|---|---|\r\n| 1 | two |\n| 3 | four |\r\n| 5 | six "
       "|\n\n<!--P1-->\n\r\n\r\nEnd."},
      {"rows the page indents", {kTable, "  | 3 | four |"}, nullptr},
      {"a page that repeats the header row",
       {kTable, "| a | b |\n|---|---|\n| 3 | four |"},
       nullptr},
      {"a delimiter row that makes no table",
       {kTable, "| a | b |\n|---|---|---|\n| 3 | four |"},
       nullptr},
      {"rows after a paragraph", {"Some words.", "| 3 | four |"}, nullptr},
      {"rows after a blank line", {kTable, "<p>| 3 | four |"}, nullptr},
      {"a table that does not end its page",
       {std::string(kTable) + "\n\nA note.", "| 3 | four |"},
       nullptr},
      {"a sentence after a table", {kTable, "and so on."}, nullptr},
  };
  for (const Case& c : cases) {
    expect_joined(c);
  }
}

TEST(PageContinuationTest, ASentenceBrokenAtThePageEndStaysOneParagraph) {
  // The rest of the paragraph moves, not just its first line: "Every night." goes along with "so,
  // Greer kept the log." and "Next day." stays behind the marker. The parts are joined by one
  // space, except after a hyphen that ends a word, which gives "well-known" and also
  // "infor-mation". A page that is one unfinished paragraph can be joined on both sides, and a
  // page can give its opening to the page before while its own last sentence takes in the next
  // page's.
  const Case cases[] = {
      {"a sentence goes on",
       {"The signal was early. Even", "so, Greer kept the log.\nEvery night.\n\nNext day."},
       "<!--P0-->\nThe signal was early. Even so, Greer kept the log.\nEvery "
       "night.\n\n<!--P1-->\n\n"
       "Next day."},
      {"after a comma, closing quote and bracket",
       {"He said \"wait\" (twice),", "then left."},
       "<!--P0-->\nHe said \"wait\" (twice), then left.\n\n<!--P1-->\n"},
      {"a word broken by a hyphen keeps it, with no space",
       {"the well-", "known infor-", "mation."},
       "<!--P0-->\nthe well-known infor-mation.\n\n<!--P1-->\n\n<!--P2-->\n"},
      {"a dash is no broken word",
       {"the end --", "or not."},
       "<!--P0-->\nthe end -- or not.\n\n<!--P1-->\n"},
      {"inline tags at the ends",
       {"It <b>went</b>", "<span>on</span>."},
       "<!--P0-->\nIt **went** on.\n\n<!--P1-->\n"},
      {"emphasis at the end",
       {"the *quick*", "fox."},
       "<!--P0-->\nthe *quick* fox.\n\n<!--P1-->\n"},
      {"a page's line ending and the OCR's tags",
       {"It went\r\n", "on <b>and</b> on."},
       "<!--P0-->\nIt went on **and** on.\n\n<!--P1-->\n"},
      {"a sentence over three pages, one of them whole",
       {"It was", "all one page of words", "and it ends.\n\nMore."},
       "<!--P0-->\nIt was all one page of words and it ends.\n\n<!--P1-->\n\n<!--P2-->\n\nMore."},
      {"two pages each going on with the one before",
       {"One and", "two.\n\nThree and", "four."},
       "<!--P0-->\nOne and two.\n\n<!--P1-->\n\nThree and four.\n\n<!--P2-->\n"},
  };
  for (const Case& c : cases) {
    expect_joined(c);
  }
}

TEST(PageContinuationTest, EveryOtherPageEndStaysAsTheOcrPutIt) {
  // A join needs a last paragraph that is unfinished prose and a next page that starts in lower
  // case. One word alone is not enough: "Even" as its own paragraph stays, while at the end of a
  // longer paragraph it is joined. Nothing is carried if a heading would then come first on the
  // page. The two rows about listings write out their result because an open fence is closed at
  // the end of its page, which the plain joined text does not do.
  const Case cases[] = {
      {"a sentence's end", {"It ended.", "then more."}, nullptr},
      {"a word alone", {"Text.\n\nEven", "so it went."}, nullptr},
      {"an end in quotes", {"He said \"stop!\"", "and left."}, nullptr},
      {"an ellipsis", {"Wait\u2026", "no."}, nullptr},
      {"the next page begins in upper case", {"It went", "Then more."}, nullptr},
      {"the next page begins with a number", {"It went", "4 more."}, nullptr},
      {"a colon", {"It runs as follows:", "def f():"}, nullptr},
      {"a heading", {"# Title", "lower words."}, nullptr},
      {"a list", {"- one item", "and more."}, nullptr},
      {"a quote", {"> quoted words", "and more."}, nullptr},
      {"code", {"    indented code", "and more."}, nullptr},
      {"a listing left open",
       {"```\ncode", "more code"},
       "<!--P0-->\n```\ncode\n```\n\n<!--P1-->\nmore code"},
      {"a note at the page's foot", {"Body.\n\n1 Smith, p. 4", "so it goes."}, nullptr},
      {"a note with a sign", {"Body.\n\n\u2020 Smith", "so it goes."}, nullptr},
      {"a superscript note", {"Body.\n\n\u00B9 Smith", "so it goes."}, nullptr},
      {"a picture at the end", {"See ![x](images/a.png)", "and so."}, nullptr},
      {"a formula at the end", {"where $x$", "grows."}, nullptr},
      {"an inline tag at the end", {"press <kbd>", "ctrl"}, nullptr},
      {"a line break the OCR wrote", {"It went<br>\r\n", "on."}, nullptr},
      {"a paragraph ended by the OCR", {"<p>words</p>", "more."}, nullptr},
      {"a block the OCR ended", {"<div>It went</div>", "on."}, nullptr},
      {"a block the OCR began", {"It went", "<section class=\"s\">on.</section>"}, nullptr},
      {"a paragraph begun by the OCR", {"words", "<p>more.</p>"}, nullptr},
      {"the end of a listing the OCR cut",
       {"Some words", "more code\n```\n\nProse."},
       "<!--P0-->\nSome words\n\n<!--P1-->\nmore code\n```\n\nProse.\n```"},
      {"lines right under a listing", {"```\ncode\n```\nx = 1", "y = 2"}, nullptr},
      {"a heading would open the page", {"It went", "on.\n\n# Part Two"}, nullptr},
      {"rows before a heading", {kTable, "| 3 | four |\n\n# Part Two"}, nullptr},
      {"a blank line at the page's end", {"words\n\n", "more."}, nullptr},
      {"the next page opens with a blank line", {"words", "\nmore."}, nullptr},
      {"the next page opens with a heading", {"words", "# more"}, nullptr},
  };
  for (const Case& c : cases) {
    expect_joined(c);
  }
}

// The text without its white space and page markers: what a reader finds on the pages, in
// order, however lines and pages are cut.
std::string ink(std::string_view book) {
  std::string out;
  for (std::size_t i = 0; i < book.size(); ++i) {
    // Only the page markers are skipped; other comments would count as text.
    if (book.compare(i, 5, "<!--P") == 0) {
      // Leaves i on the marker's last character, and the loop's own step then moves past it: in
      // "<!--P0-->" the closing mark is found at 6, i becomes 8 and the next character read is 9.
      // The marker has to be closed for this to work.
      i = book.find("-->", i) + 2;
      continue;
    }
    if (book[i] != ' ' && book[i] != '\n' && book[i] != '\r' && book[i] != '\t') {
      out += book[i];
    }
  }
  return out;
}

// Over random books of prose, tables, headings, lists and the OCR's tags, cut into pages at
// random: every character of the pages reaches the book once, in order, and every line stays on
// its page or goes onto one before it.
TEST(PageContinuationTest, EveryLineReachesTheBookOnceInOrder) {
  // The pieces include sentence halves that can be joined, blocks that forbid it, table rows with
  // and without their table, and a div that may open on one page and close on another.
  const char* const kPieces[] = {
      "It ended.",
      "and it went on",
      "so it goes",
      "the well-",
      "known way,",
      "Then",
      "# A heading",
      "- an item",
      kTable,
      "| 3 | four |",
      "| 5 | six |",
      "1 A note",
      "<p>words</p>",
      "<div>a block",
      "a block</div>",
      "\u201Cquoted.\u201D",
      "x",
      "\n",
      "<b>bold</b> end",
  };
  // With a fixed seed the books are the same on each run. The C++ standard fixes this generator's
  // output but not that of the library's distributions, so plain remainders are used to pick
  // values.
  std::mt19937 random(49);
  for (int book = 0; book < 500; ++book) {
    // Two to six pages, since a book of one page has no page end to test.
    std::vector<std::string> pages(2 + random() % 5);
    for (std::string& page : pages) {
      // A page may get no pieces at all, so empty pages occur at the start, in the middle and at
      // the end of a book.
      for (std::size_t n = random() % 4; n > 0; --n) {
        page += kPieces[random() % std::size(kPieces)];
        // About one piece in three is followed by a single line feed, which puts the next piece
        // right under it, so that paragraphs run over several lines and blocks touch.
        page += random() % 3 == 0 ? "\n" : "\n\n";
      }
      // Takes off a random number of the closing line feeds. Without this each page with text
      // would end in a line feed, and no cut would fall directly after a word.
      while (!page.empty() && page.back() == '\n' && random() % 2 == 0) {
        page.pop_back();
      }
    }
    const std::string joined = join_marked_pages(marked(pages)).value().markdown;
    const std::string unjoined = as_they_are(pages);
    // Comparing without white space finds lost, doubled or reordered characters, but not a line
    // that ended up on the wrong page; the line check below covers that. The failing pages are
    // printed so that the case can be copied into a table above.
    ASSERT_EQ(ink(joined), ink(unjoined)) << ::testing::PrintToString(pages) << "\n" << joined;
    std::vector<std::string> markers;
    for (std::size_t i = 0; i < pages.size(); ++i) {
      markers.push_back("<!--P" + std::to_string(i) + "-->");
    }
    // Pages with tags are left out, because cleaning changes their lines and the check could not
    // find them again in the book as the page had them.
    if (std::ranges::none_of(pages, [](const std::string& page) { return page.contains('<'); })) {
      ASSERT_EQ(testing::lines_out_of_place(pages, markers, joined), std::nullopt) << joined;
    }
  }
}

// The line check above, which the text-pass fuzz target shares, sees a line lost, repeated,
// moved onto a later page or joined where no page ends.
TEST(PageContinuationTest, TheLineCheckSeesALineOutOfPlace) {
  // The middle page is a paragraph of two lines that goes on with "It went", so a correct join
  // moves both lines and leaves marker 1 with nothing behind it.
  const std::vector<std::string> pages = {"One\n\nIt went", "on and\nsaid.", "Two."};
  const std::vector<std::string> markers = {"<!--P0-->", "<!--P1-->", "<!--P2-->"};
  EXPECT_EQ(testing::lines_out_of_place(
                pages, markers,
                "<!--P0-->\nOne\n\nIt went on and\nsaid.\n\n<!--P1-->\n\n<!--P2-->\nTwo."),
            std::nullopt);
  // In order: "said." is lost; "said." appears twice; "It went" moves onto the later page; "One"
  // and "It went" are joined within a page; and "on and" is joined with "said.", which also stand
  // on one page.
  const char* const wrong[] = {
      "<!--P0-->\nOne\n\nIt went\n\n<!--P1-->\non and\n\n<!--P2-->\nTwo.",
      "<!--P0-->\nOne\n\nIt went on and\nsaid.\n\n<!--P1-->\nsaid.\n\n<!--P2-->\nTwo.",
      "<!--P0-->\nOne\n\n<!--P1-->\nIt went on and\nsaid.\n\n<!--P2-->\nTwo.",
      "<!--P0-->\nOne It went\n\n<!--P1-->\non and\nsaid.\n\n<!--P2-->\nTwo.",
      "<!--P0-->\nOne\n\nIt went on and said.\n\n<!--P1-->\n\n<!--P2-->\nTwo.",
  };
  for (const char* book : wrong) {
    EXPECT_NE(testing::lines_out_of_place(pages, markers, book), std::nullopt) << book;
  }
}

TEST(PageContinuationTest, ASentenceEndsAtItsStopWhateverClosesAfterIt) {
  // Trailing spaces, quotes and brackets are passed over before the last character is judged, so
  // "go." in quotes ends a sentence and "go" in quotes does not. Quotation marks that open in one
  // language close in another, so both directions count as closing. The ideographic full stop and
  // the ellipsis are stops, a colon or comma is not, and empty text ends nothing. In "the U.S" the
  // last character is a letter, so the earlier full stop does not help.
  const struct {
    const char* text;
    bool ends;
  } cases[] = {
      {"It ended.", true},
      {"Really?", true},
      {"Stop!", true},
      {"Wait\u2026", true},
      {"He said \"go.\"", true},
      {"(See above.)", true},
      {"\u00BBJa.\u00AB", true},
      {"\u201EJa.\u201C", true},
      {"\u7D42\u3002", true},
      {"It ended.  ", true},
      {"Even", false},
      {"one, two,", false},
      {"as follows:", false},
      {"the U.S", false},
      {"\"go\"", false},
      {"", false},
      {"...", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ends_a_sentence(c.text), c.ends) << c.text;
  }
}

}  // namespace
}  // namespace tessarine::pdf

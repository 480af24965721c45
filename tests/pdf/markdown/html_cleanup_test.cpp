/*
 * Turns the HTML tags that OCR leaves in Markdown into Markdown or plain text and collapses runs
 * of blank lines, then compares the whole result. The first test gives the basic rewriting, and
 * the other two fix its limits: line breaks in table rows and the bytes of code stay as they are.
 * Most inputs put such a kept part beside prose, so a clean-up that skipped the whole page would
 * fail as well.
 */
#include <gtest/gtest.h>

#include "pdf/markdown/html_cleanup.hpp"

namespace tessarine::pdf {
namespace {

TEST(HtmlCleanupTest, Table) {
  struct Case {
    const char* input;
    const char* expected;
  };
  // Line-break tags match in upper and lower case, while "<P>" stays as it is. "<pre>" and
  // "<param>" show that a tag name must match in full and not just begin with "p". Entities such
  // as "&amp;" are not decoded here.
  const Case cases[] = {
      {"a<br>b<BR />c", "a  \nb  \nc"},
      {"<p class=\"x\">Para</p>", "\n\nPara\n\n"},
      {"<div><span style=\"a\">x</span></div>", "x"},
      {"<strong>b</strong> <b>c</b> <em>d</em> <i>e</i>", "**b** **c** *d* *e*"},
      {"<section id=s><header>H</header></section>", "H"},
      {"<P>upper</P> <table><tr><td>1</td></tr></table> &amp;",
       "<P>upper</P> <table><tr><td>1</td></tr></table> &amp;"},
      {"a\n\n\n\nb", "a\n\nb"},
      {"<pre>keep</pre> <param>", "<pre>keep</pre> <param>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clean_html_tags(c.input).value(), c.expected) << c.input;
  }
}

// A row of a table ends at its line's end: a line-break tag in a cell stays, the cell's own line
// break, while the same tag outside the table still becomes a hard line break.
TEST(HtmlCleanupTest, ALineBreakInATableCellStaysInItsCell) {
  struct Case {
    const char* name;
    const char* input;
    const char* expected;
  };
  // A delimiter row such as "|---|---|" is what makes lines with pipes a table. The exception is a
  // run of rows at the very start of the page. It ends at the first blank line, so the "<br>" in
  // "| not | opening<br>c |" becomes a hard break. A table also ends at a blank line, which is why
  // "After | it<br>ends" is prose.
  const Case cases[] = {
      {"a body cell",
       "| Name | Notes |\n|---|---|\n| Alice | line one<br>line two |\n| Bob | one |",
       "| Name | Notes |\n|---|---|\n| Alice | line one<br>line two |\n| Bob | one |"},
      {"every form, header cells included",
       "| A<BR/>a | B<br />b |\n| --- | --- |\n| 1<br/>2 | 3<BR>4 |",
       "| A<BR/>a | B<br />b |\n| --- | --- |\n| 1<br/>2 | 3<BR>4 |"},
      {"rows without outer borders", "Name | Notes\n--- | ---\nAlice | one<br>two",
       "Name | Notes\n--- | ---\nAlice | one<br>two"},
      {"a table in a list item", "- | a | b |\n  |---|---|\n  | 1<br>2 | 3 |",
       "- | a | b |\n  |---|---|\n  | 1<br>2 | 3 |"},
      {"prose around a table",
       "Before<br>it\n\n| a | b |\n|---|---|\n| 1<br>2 | 3 |\n\nAfter | it<br>ends",
       "Before  \nit\n\n| a | b |\n|---|---|\n| 1<br>2 | 3 |\n\nAfter | it  \nends"},
      {"rows that open a page, going on with a table cut by the page end before",
       "| Carol | line one<br>line two |\n   | Dan | a<BR>b\n\n| not | opening<br>c |\nProse<br>d",
       "| Carol | line one<br>line two |\n   | Dan | a<BR>b\n\n| not | opening  \nc |\nProse  \nd"},
      {"pipes without a delimiter row later in the page are no table", "Words.\n\n| a | b<br>c |",
       "Words.\n\n| a | b  \nc |"},
      {"a table in code stays code, prose is cleaned",
       "```\n| a | b<br>c |\n|---|---|\n```\n\nx | y<br>z",
       "```\n| a | b<br>c |\n|---|---|\n```\n\nx | y  \nz"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(clean_html_tags(c.input).value(), c.expected) << c.name;
  }
}

// Code keeps its tags and blank lines wherever the page puts it, while the prose around it on
// the same page is cleaned.
TEST(HtmlCleanupTest, LeavesCodeAndCleansTheProseBesideIt) {
  struct Case {
    const char* name;
    const char* input;
    const char* expected;
  };
  // The fence inside the HTML comment opens nothing; if it did, the real fence would be taken for
  // its end. In the open-tag case the first ">" after "<p" lies in the code, so matching up to it
  // would swallow the opening fence. Lone carriage returns end lines, so two of them make the
  // blank line that lets the tab start an indented block.
  const Case cases[] = {
      {"a fence", "a<br>b\n\n```\n<p>x</p>\n\n\n<b>y</b>\n```\n\n<b>z</b>",
       "a  \nb\n\n```\n<p>x</p>\n\n\n<b>y</b>\n```\n\n**z**"},
      {"a fence after a comment", "<!--\n```\n-->\n```\n<b>c</b>\n```\n<b>p</b>",
       "<!--\n```\n-->\n```\n<b>c</b>\n```\n**p**"},
      {"a fence in a list item", "- item\n\n  ```\n  <b>c</b>\n  ```\n\n<b>p</b>",
       "- item\n\n  ```\n  <b>c</b>\n  ```\n\n**p**"},
      {"a code span over two lines", "<i>a</i> `x\n<b>y</b>` z", "*a* `x\n<b>y</b>` z"},
      {"an indented block with blank lines", "<i>a</i>\n\n    <b>x</b>\n\n\n\n    y\n\n\n\nz",
       "*a*\n\n    <b>x</b>\n\n\n\n    y\n\nz"},
      {"a tag left open before a fence", "Text <p class=\"x\n\n```\nk>\n```\n\n<b>p</b>",
       "Text <p class=\"x\n\n```\nk>\n```\n\n**p**"},
      {"an indented block after lone carriage returns", "<i>a</i>\r\r\t<b>x</b>",
       "*a*\r\r\t<b>x</b>"},
      {"a pre block", "<pre>\n<b>x</b>\n\n\n</pre>\n<b>p</b>",
       "<pre>\n<b>x</b>\n\n\n</pre>\n**p**"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(clean_html_tags(c.input).value(), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tessarine::pdf

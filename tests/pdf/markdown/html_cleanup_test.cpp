#include <gtest/gtest.h>

#include "pdf/markdown/html_cleanup.hpp"

namespace tessarine::pdf {
namespace {

TEST(HtmlCleanupTest, Table) {
  struct Case {
    const char* input;
    const char* expected;
  };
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

// Code keeps its tags and blank lines wherever the page puts it, while the prose around it on
// the same page is cleaned.
TEST(HtmlCleanupTest, LeavesCodeAndCleansTheProseBesideIt) {
  struct Case {
    const char* name;
    const char* input;
    const char* expected;
  };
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

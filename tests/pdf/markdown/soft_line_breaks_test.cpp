/*
 * Checks the pass that gives line ends in Markdown text two trailing spaces, so that a renderer
 * shows them as hard breaks. One table drives the one test: each row runs alone through the pass
 * and its result is compared as a whole string, so a missing space or a changed line end fails.
 * Most rows mix a line that must change with structure that must keep its bytes, which tests both
 * sides of the decision in one input.
 */
#include <gtest/gtest.h>

#include "pdf/markdown/soft_line_breaks.hpp"

namespace tessarine::pdf {
namespace {

// The name is only printed on failure; it plays no part in the comparison.
struct Case {
  const char* name;
  const char* input;
  const char* expected;
};

TEST(SoftLineBreaksTest, AddsHardBreaksOnlyWhereStructureAllows) {
  // Padding tops up to two spaces: "a" gets two, "a " gets one, and a line that already has three
  // keeps three. A tab is no space, so "a\t" still gets two. A last line is padded only if it ends
  // in a line feed.
  const Case cases[] = {
      {"two lines both ending in a line feed", "a\nb\n", "a  \nb  \n"},
      {"last line without line feed", "a\nb", "a  \nb"},
      {"line before a blank line", "a\n\nb\n", "a\n\nb  \n"},
      {"one trailing space gets one more", "a \nb\n", "a  \nb  \n"},
      {"two trailing spaces stay", "a   \nb\n", "a   \nb  \n"},
      {"tab ends the count", "a\t\nb\n", "a\t  \nb  \n"},
      {"crlf: spaces before the carriage return", "a\r\nb\r\n", "a  \r\nb  \r\n"},
      {"heading", "# T\nb\n", "# T\nb  \n"},
      {"quote", "> q\nb\n", "> q\nb  \n"},
      {"bullets", "- a\n* b\n+ c\nx\n", "- a\n* b\n+ c\nx  \n"},
      {"ordered items", "1. a\n2) b\nx\n", "1. a\n2) b\nx  \n"},
      {"thematic break chars", "---\n*_-\nx\n", "---\n*_-\nx  \n"},
      {"table row", "| a |\nx\n", "| a |\nx  \n"},
      {"indented code", "    code\n\tcode\nx\n", "    code\n\tcode\nx  \n"},
      {"digits and period without space", "1.5\nx\n", "1.5  \nx  \n"},
      {"hyphen then word, year then word", "-word\n1999 was\nx\n", "-word  \n1999 was  \nx  \n"},
      {"fenced block", "a\n```\ncode\n```\nb\n", "a  \n```\ncode\n```\nb  \n"},
      {"tilde fence", "~~~\ncode\n~~~\nb\n", "~~~\ncode\n~~~\nb  \n"},
      {"unclosed fence", "```\na\nb\n", "```\na\nb\n"},
      {"a code span over a line end", "Use `a\nb` now.\nx\n", "Use `a\nb` now.  \nx  \n"},
      {"a code span that ends a line", "see `a`\nx\n", "see `a`  \nx  \n"},
      {"a code span from the line before that ends a line",
       "See `long\ncommand --flag`\nThen run it.", "See `long\ncommand --flag`  \nThen run it."},
      {"a code span from a line's start that ends a later line", "`long\ncommand`\nThen\n",
       "`long\ncommand`  \nThen  \n"},
      {"a fence its list item leaves open, ending in a backtick", "- ```\n  echo `a`\nx\n",
       "- ```\n  echo `a`\nx  \n"},
      {"an unclosed fence ending in a backtick", "a\n```\nb `c`\n", "a  \n```\nb `c`\n"},
      {"a backtick fence inside a tilde block", "~~~\na\n```\nb\nc\n~~~\nd\n",
       "~~~\na\n```\nb\nc\n~~~\nd  \n"},
      {"an HTML pre block", "<pre>\na\nb\n</pre>\nx\n", "<pre>\na\nb\n</pre>\nx  \n"},
      {"page marker comment", "<!--TESSARINE_PAGE:0-->\nText\n",
       "<!--TESSARINE_PAGE:0-->  \nText  \n"},
      {"white-space-only next line counts as blank", "a\n  \nb\n", "a\n  \nb  \n"},
      {"empty text", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(enforce_soft_line_breaks(c.input), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tessarine::pdf

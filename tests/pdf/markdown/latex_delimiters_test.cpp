/*
 * Pins two text passes that run in sequence: normalize_latex_delimiters turns bracketed LaTeX into
 * dollar formulas, then normalize_tag_numbers takes a numeric \tag out of a $$ formula and sets it
 * behind the closing $$ in parentheses.
 */
#include <gtest/gtest.h>

#include "pdf/markdown/latex_delimiters.hpp"

namespace tessarine::pdf {
namespace {

struct Case {
  const char* input;
  const char* expected;
};

TEST(LatexDelimitersTest, BracketsBecomeDollars) {
  // A \( \) pair must sit on one line and \[ needs its closing mark; otherwise the text comes back
  // as it went in.
  const Case cases[] = {
      {"before \\[ x^2 \\] after", "before \n\n$$\nx^2\n$$\n\n after"},
      {"\\(a+b\\)", "$a+b$"},
      {"\\( a \\)", "$a$"},
      {"\\(a\nb\\)", "\\(a\nb\\)"},
      {"open \\[ never closed", "open \\[ never closed"},
      {"\\[a\nb\\]", "\n\n$$\na\nb\n$$\n\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_latex_delimiters(c.input).value(), c.expected) << c.input;
  }
}

TEST(LatexDelimitersTest, TagsMoveBehindTheFormula) {
  // A tag in mid formula leaves one space where it stood: "a \tag*{12} + b" closes up to "a + b".
  const Case cases[] = {
      {"$$E=mc^2 \\tag{3}$$", "$$ E=mc^2 $$ (3)"},
      {"$$a \\tag*{12} + b$$", "$$ a + b $$ (12)"},
      {"$$a \\tag{A}$$", "$$a \\tag{A}$$"},
      {"$$a$$ and $$b \\tag{1}$$", "$$ a$$ and $$b $$ (1)"},
      {"$$d = \\sqrt{2 R h + h^{2}} \\tag{1.1}$$", "$$ d = \\sqrt{2 R h + h^{2}} $$ (1.1)"},
      {"$$a \\tag*{2.13} + b$$", "$$ a + b $$ (2.13)"},
      {"$$a \\tag{1a}$$", "$$a \\tag{1a}$$"},
      {"$$a \\tag{1.}$$", "$$a \\tag{1.}$$"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_tag_numbers(c.input).value(), c.expected) << c.input;
  }
}

TEST(LatexDelimitersTest, BracketFormulaWithTagKeepsTheLineBreakInItsBody) {
  // The first pass puts a line feed on each side of the body; the second keeps the leading one and
  // drops the one before the closing $$.
  std::string text =
      normalize_tag_numbers(normalize_latex_delimiters("\\[E=mc^2 \\tag{3}\\]").value()).value();
  EXPECT_EQ(text, "\n\n$$ \nE=mc^2 $$ (3)\n\n");
}

}  // namespace
}  // namespace tessarine::pdf

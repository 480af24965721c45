/*
 * Checks restructure_numbered_formulas, which looks for a run of formulas with an equation number
 * such as (3) behind it, turns the run into display formulas parted by blank lines, and sets the
 * numbers in one centred HTML block below. The tables pair such runs with near misses that must
 * come back byte for byte, and the last test puts thousands of lines into a single run.
 */
#include <gtest/gtest.h>

#include <string>

#include "pdf/markdown/numbered_formulas.hpp"

namespace tessarine::pdf {
namespace {

// Line feeds on both sides belong to the block. When the source goes on with its own line feed, as
// in "(1)\nnext", the two make the blank line that ends an HTML block in Markdown, so the
// following text is read as Markdown again.
std::string block(const std::string& numbers) {
  return "\n<div class=\"equation-numbers\" style=\"text-align: center; margin-top: 0.5em;\">" +
         numbers + "</div>\n";
}

// The strings own their text because the expected values are put together at run time with
// block().
struct Case {
  const char* name;
  std::string input;
  std::string expected;
};

TEST(NumberedFormulasTest, RestructuresNumberedGroups) {
  // Numbers are gathered over the whole run in source order, so displays (1) and (2) share one
  // block reading "(1)(2)", and an unnumbered neighbour joins without adding to it. A line counts
  // as an inline formula line only if it holds nothing but formulas and the number. Before a
  // rewritten inline line the blank line shrinks to one line feed.
  const Case cases[] = {
      {"no dollar", "plain (1) text", "plain (1) text"},
      {"formulas without numbers", "$$a$$\n\n$b$\n", "$$a$$\n\n$b$\n"},
      {"numbered display", "$$E=mc^2$$ (3)", "$$E=mc^2$$" + block("(3)")},
      {"no space before number", "$$a$$(4)", "$$a$$" + block("(4)")},
      {"number after blank line", "$$a$$\n\n(4)", "$$a$$" + block("(4)")},
      {"two numbered displays group", "$$a$$ (1)\n\n$$b$$ (2)", "$$a$$\n\n$$b$$" + block("(1)(2)")},
      {"unnumbered before numbered is one P1 segment", "$$a$$\n\n$$b$$ (2)",
       "$$a$$\n\n$$b$$" + block("(2)")},
      {"inline line with number", "$x = 1$ (5)", "$$ x = 1 $$" + block("(5)")},
      {"two inline formulas on a numbered line", "$a$ $b$ (6)",
       "$$ a $$\n\n$$ b $$" + block("(6)")},
      {"paragraph with formulas is not an inline line", "where $x$ is the (2) case",
       "where $x$ is the (2) case"},
      {"letter number", "$$a$$ (A)", "$$a$$ (A)"},
      {"empty line before numbered inline line", "Text\n\n$x$ (3)", "Text\n$$ x $$" + block("(3)")},
      {"text continues after block", "$$a$$ (1)\nnext", "$$a$$" + block("(1)") + "\nnext"},
      {"unnumbered inline line joins numbered display", "$$a$$ (1)\n$b$\n",
       "$$a$$\n\n$$ b $$" + block("(1)")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(restructure_numbered_formulas(c.input).value(), c.expected) << c.name;
  }
}

// Textbooks number equations by chapter: digits and dots are a number as whole numbers are;
// letters and a trailing letter are labels and stay where they are.
TEST(NumberedFormulasTest, NumbersOfDigitsAndDotsAreEquationNumbers) {
  // Each dot needs digits on both sides: "1.2.13" passes as three groups, while "1." lacks the
  // last group and "1..2" the middle one.
  const Case cases[] = {
      {"chapter number after a display", "$$a$$ (2.3)", "$$a$$" + block("(2.3)")},
      {"on the line below", "$$\nd = \\sqrt{2Rh}\n$$\n(1.3)\n\nNext.",
       "$$\nd = \\sqrt{2Rh}\n$$" + block("(1.3)") + "\n\nNext."},
      {"three levels", "$$a$$ (1.2.13)", "$$a$$" + block("(1.2.13)")},
      {"a group of chapter numbers", "$$a$$ (2.1)\n\n$$b$$ (2.2)",
       "$$a$$\n\n$$b$$" + block("(2.1)(2.2)")},
      {"an inline line", "$x = 1$ (4.12)", "$$ x = 1 $$" + block("(4.12)")},
      {"a trailing letter", "$$a$$ (1a)", "$$a$$ (1a)"},
      {"a trailing dot", "$$a$$ (1.)", "$$a$$ (1.)"},
      {"two dots in a row", "$$a$$ (1..2)", "$$a$$ (1..2)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(restructure_numbered_formulas(c.input).value(), c.expected) << c.name;
  }
}

// A number belongs to the formula only when nothing but white space follows it on its line; a
// "(1)" that opens the next paragraph is that paragraph's.
TEST(NumberedFormulasTest, ANumberIsTakenOnlyWhenItEndsItsLine) {
  // Spaces between the number and the line's end are dropped with it. A number that is refused
  // does not stop the search: "(1) If so," stays in place and the (2) further down is still taken.
  const Case cases[] = {
      {"a paragraph opening with (1) after a display",
       "$$\nf(x) = x^2\n$$\n\n(1) If $x > 0$ then $f$ is increasing.",
       "$$\nf(x) = x^2\n$$\n\n(1) If $x > 0$ then $f$ is increasing."},
      {"on the next line", "$$a$$\n(2) holds when", "$$a$$\n(2) holds when"},
      {"a chapter number opening a paragraph", "$$a$$\n\n(2.1) Lemma.", "$$a$$\n\n(2.1) Lemma."},
      {"after an inline line", "$x$\n\n(3) Then", "$x$\n\n(3) Then"},
      {"spaces after the number", "$$a$$ (3)  \nnext", "$$a$$" + block("(3)") + "\nnext"},
      {"alone on the line after the formula", "$$E=mc^2$$\n(3)\nText",
       "$$E=mc^2$$" + block("(3)") + "\nText"},
      {"a later numbered formula still numbered", "$$a$$\n\n(1) If so,\n\n$$b$$ (2)",
       "$$a$$\n\n(1) If so,\n\n$$b$$" + block("(2)")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(restructure_numbered_formulas(c.input).value(), c.expected) << c.name;
  }
}

TEST(NumberedFormulasTest, ALongRunOfFormulaLinesIsRestructuredWhole) {
  std::string lines;
  std::string restructured;
  for (int i = 0; i < 3000; ++i) {
    lines += "$x_{" + std::to_string(i) + "} = " + std::to_string(i) + "$\n";
    // The inner parentheses make a std::string first; without them the conditional's pointer would
    // be added to a string literal, which does not compile. The first formula gets no separator,
    // so it follows "Intro" and its line feed directly.
    restructured +=
        (i ? "\n\n" : "") + ("$$ x_{" + std::to_string(i) + "} = ") + std::to_string(i) + " $$";
  }
  const auto result = restructure_numbered_formulas("Intro\n" + lines + "(7)\n");
  // A failed run stops here with the error's own text, before the result is dereferenced below.
  ASSERT_TRUE(result.has_value()) << result.error().display();
  EXPECT_EQ(*result, "Intro\n" + restructured + block("(7)"));
}

}  // namespace
}  // namespace tessarine::pdf

#include <gtest/gtest.h>

#include <string>

#include "pdf/markdown/numbered_formulas.hpp"

namespace tessarine::pdf {
namespace {

std::string block(const std::string& numbers) {
  return "\n<div class=\"equation-numbers\" style=\"text-align: center; margin-top: 0.5em;\">" +
         numbers + "</div>\n";
}

struct Case {
  const char* name;
  std::string input;
  std::string expected;
};

TEST(NumberedFormulasTest, RestructuresNumberedGroups) {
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
      {"non-digit number", "$$a$$ (2.3)", "$$a$$ (2.3)"},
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

TEST(NumberedFormulasTest, ALongRunOfFormulaLinesIsRestructuredWhole) {
  std::string lines;
  std::string restructured;
  for (int i = 0; i < 3000; ++i) {
    lines += "$x_{" + std::to_string(i) + "} = " + std::to_string(i) + "$\n";
    restructured +=
        (i ? "\n\n" : "") + ("$$ x_{" + std::to_string(i) + "} = ") + std::to_string(i) + " $$";
  }
  const auto result = restructure_numbered_formulas("Intro\n" + lines + "(7)\n");
  ASSERT_TRUE(result.has_value()) << result.error().display();
  EXPECT_EQ(*result, "Intro\n" + restructured + block("(7)"));
}

}  // namespace
}  // namespace tessarine::pdf

/*
 * Replaces dollar-delimited LaTeX in Markdown with placeholders named by a SHA-256 digest, and
 * checks both the new text and the list of formulas found. Display formulas are taken first and
 * blanked out, inline ones are then sought in the blanked copy, and the text of each formula is
 * replaced wherever it occurs outside code. That is why the list and the placeholders in the text
 * can differ. The last two tests compare the fast sequential replacement with a naive one that
 * applies the steps one after another, since the order of the steps affects the result.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "infrastructure/text/sha256.hpp"
#include "pdf/markdown/formula_extraction.hpp"
#include "pdf/markdown/sequential_replace.hpp"

namespace tessarine::pdf {
namespace {

using infrastructure::sha256_hex;

// Takes the LaTeX as it stands after trimming and entity decoding, without dollar signs. Passing
// the raw text, such as "a &lt; b", would give another digest and so another placeholder.
std::string block_of(const std::string& latex) {
  return block_placeholder(sha256_hex(latex));
}
std::string inline_of(const std::string& latex) {
  return inline_placeholder(sha256_hex(latex));
}

TEST(FormulaExtractionTest, PlaceholdersAreNamedByTheDigestOfTheDecodedLatex) {
  auto result = extract_formulas("See $$ x^2 $$ and $a &lt; b$ here.");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->markdown, "See " + block_of("x^2") + " and " + inline_of("a < b") + " here.");
  ASSERT_EQ(result->formulas.size(), 2u);
  EXPECT_EQ(result->formulas[0], (ExtractedFormula{"x^2", true}));
  EXPECT_EQ(result->formulas[1], (ExtractedFormula{"a < b", false}));
  // The fixed part is 18 characters and a SHA-256 digest in hex is 64, which makes 82 in total.
  EXPECT_EQ(block_of("x^2").size(), std::string("__FORMULA_BLOCK___").size() + 64);
}

TEST(FormulaExtractionTest, EdgeCases) {
  struct Case {
    const char* name;
    std::string input;
    std::string markdown;
    std::vector<ExtractedFormula> formulas;
  };
  // The flag is true for a block. In "costs $5 or $10 now" the two dollar signs pair up, "5 or "
  // is trimmed to "5 or", and "10 now" stays as text. "&amp;lt;" becomes "&lt;" and no further, so
  // "&lt;" must be decoded before "&amp;"; the other order would end at "<".
  const Case cases[] = {
      {"white-space-only display stays", "a $$  $$ b", "a $$  $$ b", {}},
      {"inline alone on its line with number is a block",
       "$x+y$ (2)\n",
       block_of("x+y") + " (2)\n",
       {{"x+y", true}}},
      {"inline alone on its line with a chapter number is a block",
       "$x+y$ (2.4)\n",
       block_of("x+y") + " (2.4)\n",
       {{"x+y", true}}},
      {"same inline formula twice",
       "a $x$ b $x$ c",
       "a " + inline_of("x") + " b " + inline_of("x") + " c",
       {{"x", false}, {"x", false}}},
      {"two dollar amounts are one formula",
       "costs $5 or $10 now",
       "costs " + inline_of("5 or") + "10 now",
       {{"5 or", false}}},
      {"decoding order keeps &amp;lt;",
       "$a &amp;lt; b$",
       inline_of("a &lt; b"),
       {{"a &lt; b", false}}},
      {"text only inside a display formula is not inline",
       "$$a $b$ c$$",
       block_of("a $b$ c"),
       {{"a $b$ c", true}}},
      {"a formula's text in a code span stays code",
       "`$x$` and $x$",
       "`$x$` and " + inline_of("x"),
       {{"x", false}}},
      {"no dollar sign", "plain text", "plain text", {}},
      {"heuristic set holds undecoded text",
       "$a&lt;b$\n",
       inline_of("a<b") + "\n",
       {{"a<b", false}}},
      {"alone-on-line makes the same text a block everywhere",
       "$y$\nsee $y$ inline",
       block_of("y") + "\nsee " + block_of("y") + " inline",
       {{"y", true}, {"y", true}}},
  };
  for (const auto& c : cases) {
    auto result = extract_formulas(c.input);
    ASSERT_TRUE(result) << c.name;
    EXPECT_EQ(result->markdown, c.markdown) << c.name;
    EXPECT_EQ(result->formulas, c.formulas) << c.name;
  }
}

TEST(FormulaExtractionTest, InlineMatchSpanningABlankedDisplayFormulaChangesNothing) {
  // In the blanked copy "$a $$b$$ c$" reads "$a   c$": an inline match whose text is not in
  // the Markdown. It is listed, and the Markdown keeps only the display placeholder.
  auto result = extract_formulas("$a $$b$$ c$");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->markdown, "$a " + block_of("b") + " c$");
  ASSERT_EQ(result->formulas.size(), 2u);
  // The three spaces are the two around "$$b$$" plus one that takes the formula's place. The flag
  // is true because in the blanked copy the match is alone on its line.
  EXPECT_EQ(result->formulas[1], (ExtractedFormula{"a   c", true}));
}

TEST(FormulaExtractionTest, FormulaTextIsReplacedAlsoWhereItWasNotAMatch) {
  // The scanner pairs "$ $" first (empty, dropped), so the "$b$" of line one is no match; the
  // "$b$" of line two is, and its global replacement takes both.
  auto result = extract_formulas("$ $b$\n$b$");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->markdown, "$ " + block_of("b") + "\n" + block_of("b"));
  // One listed formula accounts for two placeholders, so the length of the list is no count of the
  // placeholders in the text.
  EXPECT_EQ(result->formulas, (std::vector<ExtractedFormula>{{"b", true}}));
}

// In "$b$a$" the middle dollar sign belongs to both "$b$" and "$a$". Replacing "$b$" first uses it
// up, so "a$" stays behind and only the second line still holds "$a$".
TEST(FormulaExtractionTest, AReplacementDestroysOverlappingOccurrencesOfLaterFormulas) {
  auto result = extract_formulas("$b$a$\n$a$");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->markdown, inline_of("b") + "a$\n" + block_of("a"));
}

// The fast replacement must equal the literal sequence of global replacements.
TEST(SequentialReplaceTest, MatchesTheLiteralSequenceOnRandomTexts) {
  // The fixed seed yields the same texts on each run, so a failing round can be repeated.
  std::mt19937 random(12345);
  // The dollar sign stands twice among the seven characters to make delimiters, and with them
  // overlapping needles, more frequent.
  const std::string alphabet = "$$ab\n_x";
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    for (int i = 0; i < 40; ++i) {
      text += alphabet[random() % alphabet.size()];
    }
    auto extracted = extract_formulas(text);
    ASSERT_TRUE(extracted);
    // Rebuild the step list the extraction used and compare both forms.
    std::vector<LiteralReplacement> steps;
    for (int i = 0; i < 6; ++i) {
      std::size_t start = random() % text.size();
      std::size_t length = 1 + random() % 6;
      // Start is below the text's size, so substr cannot throw; near the end it returns fewer
      // characters than asked for. The needle may contain dollar signs or newlines itself, and it
      // need not occur in the text.
      std::string needle = "$" + text.substr(start, length) + "$";
      // Neither replacement contains a dollar sign while each needle starts and ends with one, so
      // inserted text cannot begin or end a new occurrence.
      steps.push_back({needle, i % 2 ? "__FORMULA_INLINE_k__" : "__FORMULA_BLOCK_k__"});
    }
    std::string described;
    for (const auto& step : steps) {
      described += "[" + step.needle + "] -> [" + step.replacement + "]\n";
    }
    ASSERT_EQ(replace_literals_sequentially(text, steps), replace_literals_naively(text, steps))
        << text << "\n"
        << described;
  }
}

TEST(SequentialReplaceTest, FallsBackWhenAReplacementCouldFormANewOccurrence) {
  // "$x$" -> "y$" joins with the following text into a new "$b" occurrence.
  std::vector<LiteralReplacement> steps{{"$x$", "y$"}, {"$b", "B"}, {"ab", ""}};
  // Step by step: "$x$b aab" becomes "y$b aab", then "yB aab", then "yB a". The second step uses
  // the dollar sign that the first one put in.
  std::string text = "$x$b aab";
  EXPECT_EQ(replace_literals_sequentially(text, steps), replace_literals_naively(text, steps));
}

}  // namespace
}  // namespace tessarine::pdf

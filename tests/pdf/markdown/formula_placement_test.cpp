// Image tags, placement, equation-number removal and LaTeX restore on the book's Markdown.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "infrastructure/text/sha256.hpp"
#include "pdf/markdown/formula_placement.hpp"

namespace tessarine::pdf {
namespace {

using infrastructure::sha256_hex;

// The hash comes from the LaTeX alone, so a block and an inline formula with the same LaTeX share
// it. The default size serves tests that do not look at the size.
FormulaData formula(const std::string& latex, bool block, std::uint32_t width = 300,
                    std::uint32_t height = 60) {
  return FormulaData{latex, sha256_hex(latex), "AAAA", block, width, height};
}

struct BlockCase {
  std::uint32_t width;
  std::string expected_attributes;
};

// The displayed width is the PNG width divided by 3: 900 gives 300.0px and 1 gives 0.3px. At 1080,
// which is 360, the formula is still short and gets a fixed width; 1083, which is 361, gets none.
// 1560, which is 520, fills the line. Width 0 falls back to the plain class instead of a width of
// 0px.
TEST(FormulaTags, BlockClassAndWidthFollowThePngWidth) {
  const std::vector<BlockCase> cases = {
      {900,
       R"(class="math-display short" style="width:300.0px !important; height:auto !important; max-width:none !important;")"},
      {1080,
       R"(class="math-display short" style="width:360.0px !important; height:auto !important; max-width:none !important;")"},
      {1083, R"(class="math-display")"},
      {1560, R"(class="math-display fill")"},
      {1,
       R"(class="math-display short" style="width:0.3px !important; height:auto !important; max-width:none !important;")"},
      {0, R"(class="math-display")"},
  };
  for (const auto& test : cases) {
    const auto tag = block_formula_tag(formula("x", true, test.width, 90), "f.png");
    // The blank lines on both sides are part of the tag, so a block formula becomes a paragraph of
    // its own even when its placeholder stood inside a sentence.
    EXPECT_EQ(tag, fmt::format("\n\n<img src=\"math_images/f.png\" alt=\"\" {} />\n\n",
                               test.expected_attributes))
        << test.width;
  }
}

struct InlineCase {
  std::uint32_t width, height;
  std::string expected_attributes;
};

// The rows fit (height / 3 - 2) / 22: for 60 that is 18 / 22 = 0.818em. The result is then held
// within limits, 0.8 to 1.05 for ordinary formulas and at most 1.3 for tall ones. 90 by 90 is tall
// with h 30, below the 35 named in the table, so the height alone does not decide. Height 0 gives
// a fixed 0.950em.
TEST(FormulaTags, InlineHeightAndTallnessFollowThePngSize) {
  const std::vector<InlineCase> cases = {
      {150, 60, R"(class="math-inline" style="height:0.818em;")"},
      {150, 120, R"(class="math-inline" data-tall="true" style="height:1.300em;")"},
      {90, 90, R"(class="math-inline" data-tall="true" style="height:1.273em;")"},
      {300, 30, R"(class="math-inline" style="height:0.800em;")"},
      {300, 0, R"(class="math-inline" style="height:0.950em;")"},
      {0, 60, R"(class="math-inline" style="height:0.818em;")"},
      {3000, 150, R"(class="math-inline" data-tall="true" style="height:1.300em;")"},  // h 50 > 35
      {3000, 84, R"(class="math-inline" style="height:1.050em;")"},  // not tall: capped at 1.05
  };
  for (const auto& test : cases) {
    EXPECT_EQ(
        inline_formula_tag(formula("x", false, test.width, test.height), "f.png"),
        fmt::format("<img src=\"math_images/f.png\" alt=\"\" {} />", test.expected_attributes))
        << test.width << "x" << test.height;
  }
}

// The placement written out as the literal sequence of whole-text replacements.
std::string place_literally(std::string text, const std::vector<FormulaData>& formulas,
                            const FormulaImageMap& images, PlacementCounts& counts) {
  // Formulas are applied in list order, each to the text left by the ones before. Where two
  // placeholders share underscores, the formula listed first gets them.
  for (const auto& d : formulas) {
    auto image = images.find(d.hash);
    if (image == images.end()) {
      // A formula without an image leaves its placeholder in the text and touches none of the
      // counts.
      continue;
    }
    const std::string placeholder = formula_placeholder(d);
    const std::string tag =
        d.is_block ? block_formula_tag(d, image->second) : inline_formula_tag(d, image->second);
    // Looks at the text as already changed, so a second entry with the same hash and kind counts
    // as not found once the first has replaced the placeholders.
    if (text.find(placeholder) == std::string::npos) {
      ++counts.not_found;
      continue;
    }
    std::size_t occurrences = 0;
    std::string out;
    std::size_t from = 0;
    // The search goes on in the old text behind the placeholder just found, so an inserted tag is
    // not searched again during the same step.
    for (std::size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + placeholder.size())) {
      out += text.substr(from, at - from) + tag;
      from = at + placeholder.size();
      ++occurrences;
    }
    text = out + text.substr(from);
    (d.is_block ? counts.block : counts.inline_) += occurrences;
  }
  return text;
}

// Compares text and counts of the production placement with place_literally above, which serves as
// the definition of the right result.
TEST(FormulaPlacement, EqualsTheLiteralSequenceOfReplacements) {
  std::mt19937 random(7);
  for (int round = 0; round < 40; ++round) {
    // A pool of formulas, some sharing their LaTeX (so their hash) as block and inline.
    std::vector<FormulaData> formulas;
    const int distinct = 1 + static_cast<int>(random() % 60);
    for (int i = 0; i < distinct; ++i) {
      // Doubled braces are literal braces in fmt, so i = 7 gives "x_{7}". The index keeps the
      // LaTeX, and with it the hash, distinct within the pool.
      const std::string latex = fmt::format("x_{{{}}}", i);
      // Widths run from 100 to 2099 and heights from 0 to 199, so a height of 0 can occur too.
      formulas.push_back(formula(latex, random() % 2 == 0, 100 + random() % 2000, random() % 200));
      if (random() % 4 == 0) {
        formulas.push_back(formula(latex, random() % 2 == 0, 500, 60));  // repeated hash
      }
    }
    // The list order decides which of two entries with the same hash does the replacing, so
    // repeats must not always directly follow their first entry.
    std::shuffle(formulas.begin(), formulas.end(), random);
    FormulaImageMap images;
    for (const auto& d : formulas) {
      if (random() % 5 != 0) {
        // emplace keeps an existing entry. A repeated hash gets a second chance at an image, but
        // the file name depends on the hash alone and stays the same.
        images.emplace(d.hash, fmt::format("formula_{}.png", d.hash));
      }
    }
    // Text: placeholders of either kind (also of formulas without images or unknown ones),
    // adjacent ones whose underscores run together, and plain words.
    std::string text;
    const int pieces = 1 + static_cast<int>(random() % 200);
    for (int i = 0; i < pieces; ++i) {
      const auto& d = formulas[random() % formulas.size()];
      // Case 2 omits the closing underscores. If the next piece is a full placeholder, its two
      // opening underscores complete this one, so both claim the same two bytes and replacing
      // either one destroys the other.
      switch (random() % 6) {
        case 0:
          text += fmt::format("__FORMULA_BLOCK_{}__", d.hash);
          break;
        case 1:
          text += fmt::format("__FORMULA_INLINE_{}__", d.hash);
          break;
        case 2:
          text += fmt::format("__FORMULA_BLOCK_{}", d.hash);
          break;  // joins the next one
        case 3:
          text += "_";
          break;
        case 4:
          text += "\n\n(12)\n";
          break;
        default:
          text += " word ";
          break;
      }
    }
    // Both functions add to the counts they are given, so each needs its own.
    PlacementCounts fast_counts;
    PlacementCounts literal_counts;
    const std::string fast = place_formula_images(text, formulas, images, fast_counts);
    const std::string literal = place_literally(text, formulas, images, literal_counts);
    ASSERT_EQ(fast, literal) << "round " << round;
    EXPECT_EQ(fast_counts.block, literal_counts.block);
    EXPECT_EQ(fast_counts.inline_, literal_counts.inline_);
    EXPECT_EQ(fast_counts.not_found, literal_counts.not_found);
  }
}

TEST(FormulaPlacement, ARepeatedHashIsCountedAsNotFound) {
  const auto first = formula("a^2", true, 900, 90);
  const auto again = formula("a^2", false, 90, 90);
  // Images are looked up by hash alone, so one file serves the block and the inline form of the
  // same LaTeX.
  const FormulaImageMap images = {{first.hash, "formula_a.png"}};
  const std::string text =
      fmt::format("x __FORMULA_BLOCK_{0}__ y __FORMULA_INLINE_{0}__ z", first.hash);
  PlacementCounts counts;
  const auto placed = place_formula_images(text, {first, again}, images, counts);
  EXPECT_EQ(counts.block, 1u);
  EXPECT_EQ(counts.inline_, 1u);  // the inline placeholder is its own needle
  EXPECT_EQ(counts.not_found, 0u);

  PlacementCounts repeat_counts;
  // The first entry replaces the single block placeholder and counts 1 block. The second then
  // finds nothing, which gives 1 not found.
  place_formula_images(text, {first, first}, images, repeat_counts);
  EXPECT_EQ(repeat_counts.block, 1u);
  EXPECT_EQ(repeat_counts.not_found, 1u);
  EXPECT_NE(placed.find("src=\"math_images/formula_a.png\""), std::string::npos);
}

// Not found counts formulas that have an image but no placeholder; without an image a formula is
// passed over before that check.
TEST(FormulaPlacement, NoImagesLeavesTheTextAlone) {
  const auto d = formula("b", true);
  const std::string text = fmt::format("__FORMULA_BLOCK_{}__", d.hash);
  PlacementCounts counts;
  EXPECT_EQ(place_formula_images(text, {d}, {}, counts), text);
  EXPECT_EQ(counts.not_found, 0u);
}

// A number counts as alone if just spaces surround it on its line. It is digits in parentheses,
// optionally with a dot that has digits on both sides, so "(1.3)" goes while "(1.)", "(.5)" and
// "(1.3a)" stay. Where the number's neighbours are directly adjacent lines, an empty line remains
// between them.
TEST(EquationNumbers, OnlyLinesHoldingANumberAloneGo) {
  EXPECT_EQ(remove_standalone_equation_numbers("a\n\n(12)\n\nb").value(), "a\n\nb");
  EXPECT_EQ(remove_standalone_equation_numbers("a\n  (3)  \nb").value(), "a\n\nb");
  EXPECT_EQ(remove_standalone_equation_numbers("(1) first item\n(x)\n(12a)").value(),
            "(1) first item\n(x)\n(12a)");
  EXPECT_EQ(remove_standalone_equation_numbers("text\n(7)").value(), "text\n");
  EXPECT_EQ(remove_standalone_equation_numbers("a\n(1.3)\nb\n(2.13)").value(), "a\n\nb\n");
  EXPECT_EQ(remove_standalone_equation_numbers("(1.3a)\n(1.)\n(.5)").value(), "(1.3a)\n(1.)\n(.5)");
}

TEST(FormulaRestore, PlaceholdersGetTheirLatexByHashAndTheLastFlag) {
  // The LaTeX "x" is listed twice, first as inline and then as a block. The later flag wins, so it
  // comes back as "$$x$$".
  const std::vector<ExtractedFormula> formulas = {{"E=mc^2", true}, {"x", false}, {"x", true}};
  const std::string e = sha256_hex("E=mc^2");
  const std::string x = sha256_hex("x");
  std::size_t restored = 0;
  // The kind named in a placeholder does not matter: both INLINE ones come back with double dollar
  // signs because the formulas are blocks. An unknown digest of full length and the too short
  // "abc" both turn into the failure text.
  const auto text = restore_formula_placeholders(
      fmt::format("a __FORMULA_INLINE_{}__ b __FORMULA_INLINE_{}__ c __FORMULA_BLOCK_{}__ "
                  "d __FORMULA_BLOCK_{}__",
                  e, x, std::string(64, 'a'), "abc"),
      formulas, restored);
  EXPECT_EQ(text.value(),
            "a $$E=mc^2$$ b $$x$$ c [Formula rendering failed] d [Formula rendering failed]");
  // Placeholders that end in the failure text are not counted as restored.
  EXPECT_EQ(restored, 2u);
}

}  // namespace
}  // namespace tessarine::pdf

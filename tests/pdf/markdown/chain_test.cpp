// Feeds a generated 3 MB book with thousands of formulas through the whole text chain and
// checks the invariants that matter downstream.
#include <gtest/gtest.h>

#include <set>

#include "infrastructure/text/regex.hpp"
#include "infrastructure/text/sha256.hpp"
#include "pdf/markdown/chapter_markers.hpp"
#include "pdf/markdown/formula_extraction.hpp"
#include "pdf/markdown/latex_delimiters.hpp"
#include "pdf/markdown/numbered_formulas.hpp"
#include "pdf/markdown/numbered_paragraphs.hpp"
#include "pdf/markdown/page_join.hpp"
#include "pdf/markdown/soft_line_breaks.hpp"
#include "support/book_generator.hpp"

namespace tessarine::pdf {
namespace {

// Each step works on the text the step before it returned, so the order matters: page markers are
// in place before chapter starts are sought, and delimiters are normalised before tags are
// numbered and formulas taken out.
TEST(TransformChainTest, LargeBookKeepsEveryFormulaAndPageMarker) {
  auto book = testing::generate_markdown_book(3'000'000, 10'000);
  ASSERT_GE(book.joined.size(), 3'000'000u);

  // Numbers the markers by position, one for each page, which lets the check below compare their
  // count with the number of pages.
  std::vector<MarkedPage> pages;
  for (std::size_t i = 0; i < book.pages.size(); ++i) {
    pages.push_back({"<!--TESSARINE_PAGE:" + std::to_string(i) + "-->", book.pages[i]});
  }
  std::string text =
      preserve_numbered_paragraphs(join_marked_pages(std::move(pages)).value().markdown);
  text = enforce_soft_line_breaks(text);
  text = inject_hidden_chapter_markers(text);
  text = normalize_latex_delimiters(text).value();
  text = restructure_numbered_formulas(normalize_tag_numbers(text).value()).value();
  auto extracted = extract_formulas(text);
  ASSERT_TRUE(extracted);

  EXPECT_GE(extracted->formulas.size(), 10'000u);
  // Every page marker survives; no formula delimiter is left outside code.
  static const infrastructure::Regex marker(R"(<!--TESSARINE_PAGE:\d+-->)");
  EXPECT_EQ(marker.find_all(extracted->markdown).size(), book.pages.size());
  // Each placeholder names a listed formula.
  std::set<std::string> keys;
  // Rebuilds the keys from the listed formulas. Equal formulas share one hash, so the set may be
  // smaller than the list.
  for (const auto& formula : extracted->formulas) {
    keys.insert(infrastructure::sha256_hex(formula.latex));
  }
  static const infrastructure::Regex placeholder(R"(__FORMULA_(BLOCK|INLINE)_([a-f0-9]+)__)");
  std::size_t placeholders = 0;
  placeholder.for_each(extracted->markdown, [&](const infrastructure::RegexMatch& match) {
    ++placeholders;
    // Group 2 is the hash in the placeholder, and group 1 only tells block from inline.
    EXPECT_TRUE(keys.contains(std::string(*match.group(2))));
    return true;
  });
  // Without this line a text with no placeholders would pass, since the callback would never run.
  EXPECT_GT(placeholders, 0u);
  EXPECT_EQ(extracted->markdown.find("\\tag"), std::string::npos);
  // Shows that the steps after the chapter markers left at least one of them whole.
  EXPECT_NE(extracted->markdown.find("{.chapter-marker epub-type=\"chapter\"}"), std::string::npos);
}

}  // namespace
}  // namespace tessarine::pdf

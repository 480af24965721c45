/*
 * Pins the text of the style sheet and of the generated XHTML pages. The style tests build the
 * sheet with and without its optional parts and compare against base_style_sheet, which they check
 * first on its own. The page tests split a page with lines_of and check chosen lines by index, so
 * adding or removing a template line means updating both the counts and the indexes.
 */
#include "converter/style_sheet.hpp"

#include <gtest/gtest.h>

#include "converter/page_templates.hpp"

namespace tessarine::converter::epub_generator {
namespace {

// Splits at each line feed and keeps empty lines. Text that ends in a line feed yields a last
// empty entry: "a\nb\n" gives "a", "b" and "", and empty text gives one empty line.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find('\n', start);
    // When the last line feed ends the text, start equals the text's size, which substr accepts
    // and answers with an empty view.
    lines.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos)
      break;
    start = end + 1;
  }
  return lines;
}

TEST(StyleSheetTest, BaseSheetIsTheFixed1594ByteText) {
  std::string_view css = base_style_sheet();
  EXPECT_EQ(css.size(), 1594u);
  EXPECT_TRUE(css.starts_with("/* EPUB Stylesheet */\nbody {\n    font-family: serif;\n"));
  EXPECT_TRUE(css.ends_with("input[type=\"checkbox\"] {\n    margin-right: 0.5em;\n}\n"));
  EXPECT_NE(css.find("page-break-after: avoid;\n}\n\nh1 { font-size: 1.8em; }\n"
                     "h2 { font-size: 1.5em; }\nh3 { font-size: 1.3em; }\n"
                     "h4 { font-size: 1.1em; }\n\np {\n"),
            std::string_view::npos);
  EXPECT_NE(css.find("font-family: 'Courier New', Consolas, Monaco, monospace;"),
            std::string_view::npos);
  // With neither option the sheet is the base text alone, with no separator after it.
  EXPECT_EQ(build_style_sheet(false, std::nullopt), css);
}

TEST(StyleSheetTest, FormulaAndCustomRulesFollowTheirSeparators) {
  const std::string with_formulas = build_style_sheet(true, std::nullopt);
  // The base sheet already ends in a line feed, so the two in the separator leave two empty lines
  // before the formula heading.
  const std::string formula_start(std::string(base_style_sheet()) +
                                  "\n\n/* Math formula styles */\n\n"
                                  "/* ---- Block-level (display) formulas ---- */\n"
                                  "img.math-display {\n");
  EXPECT_TRUE(with_formulas.starts_with(formula_start));
  EXPECT_NE(with_formulas.find("    margin: 0;\n}\nspan.eq-num {\n"), std::string::npos);
  EXPECT_TRUE(with_formulas.ends_with(
      "    margin: 0 0.1em;\n    /* height is set via inline style from pdf; fallback to 1em */\n"
      "    height: 1em;\n}\n"));
  // Empty lines stand only before the five comment lines.
  auto block = lines_of(formula_style_block());
  // Stops one short of the end so that block[i + 1] exists; a final empty entry from a closing
  // line feed is thus not tested.
  for (std::size_t i = 0; i + 1 < block.size(); ++i) {
    if (block[i].empty()) {
      EXPECT_TRUE(block[i + 1].starts_with("/* ----") || block[i + 1].starts_with("/* Long") ||
                  block[i + 1].starts_with("/* Short"))
          << "line " << i + 1;
    }
  }

  // An empty string still counts as custom CSS and brings the section's heading, while nullopt
  // leaves the section out.
  EXPECT_EQ(build_style_sheet(false, std::string()),
            std::string(base_style_sheet()) + "\n\n/* Additional styles */\n");
  // Custom rules come after the formula rules, so they win over earlier rules of equal
  // specificity. They are appended as given, with no line feed added.
  EXPECT_EQ(build_style_sheet(true, std::string("p { color: red; }")),
            with_formulas + "\n\n/* Additional styles */\np { color: red; }");
}

TEST(PageTemplatesTest, TitlePageHasItsSeventeenLinesWithTheEscapedTitle) {
  const std::string page = generate_title_page("Tom & <Jerry>");
  const auto lines = lines_of(page);
  // Seventeen entries with the closing html tag as the last mean that the page has no line feed at
  // its end.
  ASSERT_EQ(lines.size(), 17u);
  EXPECT_EQ(lines[0], R"(<?xml version="1.0" encoding="UTF-8"?>)");
  EXPECT_EQ(lines[1], "<!DOCTYPE html>");
  EXPECT_EQ(lines[2], R"(<html xmlns="http://www.w3.org/1999/xhtml">)");
  EXPECT_EQ(lines[4], R"(    <meta charset="UTF-8"/>)");
  EXPECT_EQ(lines[5], "    <title>Tom &amp; &lt;Jerry&gt;</title>");
  // The title appears twice on the page, in the head and as the visible heading, and both places
  // need escaping.
  EXPECT_EQ(
      lines[10],
      R"(        <h1 style="font-size: 2em; margin-bottom: 1em;">Tom &amp; &lt;Jerry&gt;</h1>)");
  EXPECT_EQ(lines[12], "            Converted by Morrowleaf<br/>");
  EXPECT_EQ(lines[13], "        </p>");
  EXPECT_EQ(lines[16], "</html>");
}

TEST(PageTemplatesTest, ChapterPageWrapsTheContentUnchanged) {
  const std::string page = generate_chapter_page("A \"quoted\" & title", "<p>x &amp; y</p>");
  const auto lines = lines_of(page);
  ASSERT_EQ(lines.size(), 12u);
  // Quotes stay as they are because the title stands in element text, where only & and < must be
  // escaped.
  EXPECT_EQ(lines[5], "    <title>A \"quoted\" &amp; title</title>");
  EXPECT_EQ(lines[6], R"(    <link rel="stylesheet" type="text/css" href="stylesheet.css"/>)");
  EXPECT_EQ(lines[8], "<body>");
  // The content is XHTML already and goes in as it is; escaping it again would turn &amp; into
  // &amp;amp;.
  EXPECT_EQ(lines[9], "<p>x &amp; y</p>");
  EXPECT_EQ(lines[10], "</body>");
  EXPECT_EQ(lines[11], "</html>");
}

}  // namespace
}  // namespace tessarine::converter::epub_generator

// Code in the book's Markdown is the OCR's text: the passes that rewrite prose (headings,
// formula delimiters, equation tags and numbers, formula extraction) leave it byte for byte,
// while prose beside it is rewritten exactly as before.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document/markdown/parser.hpp"
#include "infrastructure/text/regex.hpp"
#include "infrastructure/text/sha256.hpp"
#include "pdf/markdown/chapter_markers.hpp"
#include "pdf/markdown/code_map.hpp"
#include "pdf/markdown/formula_extraction.hpp"
#include "pdf/markdown/formula_placement.hpp"
#include "pdf/markdown/html_cleanup.hpp"
#include "pdf/markdown/latex_delimiters.hpp"
#include "pdf/markdown/numbered_formulas.hpp"
#include "pdf/markdown/numbered_paragraphs.hpp"
#include "pdf/markdown/sequential_replace.hpp"
#include "pdf/markdown/soft_line_breaks.hpp"
#include "pdf/markdown/text_rewriter.hpp"

namespace tessarine::pdf {
namespace {

// Ranges are half-open byte offsets: the byte at end is no longer code, so end minus start is the
// length. The pieces are copied into strings, so they can be compared after the Markdown they were
// cut from is gone.
std::vector<std::string> code_texts(std::string_view markdown, const CodeMap& code) {
  std::vector<std::string> texts;
  for (const auto& range : code.ranges()) {
    texts.emplace_back(markdown.substr(range.start, range.end - range.start));
  }
  return texts;
}

// Parses the text afresh, so the result depends on the string alone and not on a map carried
// through earlier passes.
std::vector<std::string> code_of(std::string_view markdown) {
  return code_texts(markdown, CodeMap::find(markdown));
}

// Each case compares the exact source bytes of the code, so a range that is one byte too long, or
// that starts inside the indentation, fails just as a missed block does.
TEST(CodeMapTest, FindsCodeAsCommonMarkReadsIt) {
  struct Case {
    const char* name;
    std::string markdown;
    std::vector<std::string> code;
  };
  // A fence's range stops before the newline that follows it. An indented block's range skips the
  // first line's indentation but keeps that of later lines, hence "x = $y$\n    z". In "- i\n`\n`
  // `" the span covers bytes 4 to 7. Its newline reads as a space, so its content looks like that
  // of the "` `" starting at byte 6, and a search for the content alone could settle on the wrong
  // place.
  const Case cases[] = {
      {"backtick fence with its fences",
       "a\n\n```sh\necho $HOME\n```\n\nb",
       {"```sh\necho $HOME\n```"}},
      {"tilde fence", "~~~\n# not a heading\n~~~\n", {"~~~\n# not a heading\n~~~"}},
      {"indented block from its first content byte",
       "text\n\n    x = $y$\n    z\n\nmore",
       {"x = $y$\n    z"}},
      {"code spans with their backticks", "a `$5` and ``b ` c`` d", {"`$5`", "``b ` c``"}},
      {"a code span over two lines", "see `a\nb` here", {"`a\nb`"}},
      {"code in a quote, a list item and a table cell",
       "> `q $1$`\n\n- `l $2$`\n\n| h |\n|---|\n| `t $3$` |\n",
       {"`q $1$`", "`l $2$`", "`t $3$`"}},
      {"a code span in a heading", "# Using `$PATH` {#p}\n", {"`$PATH`"}},
      {"an unclosed fence runs to the end", "```\n$a$\n\n$b$\n", {"```\n$a$\n\n$b$"}},
      {"four spaces that continue a paragraph are not code", "text\n    $x$ more\n", {}},
      {"backslash-escaped backticks are not code", "\\`$x$\\`", {}},
      {"a code span on a lazy list line", "- item\nfor $5 see `$HOME` now", {"`$HOME`"}},
      {"a code span before a formula on a lazy list line", "- item\nsee `a`$z$ end", {"`a`"}},
      {"a code span on a quote line without a space",
       "> quoted\n>for $5 see `$HOME` now",
       {"`$HOME`"}},
      {"a code span on a lazy quote line", ">  quoted\n lazy `$x$` and `y`", {"`$x$`", "`y`"}},
      {"a code span on a deeper continuation line", "- a\n      b `$c$` d", {"`$c$`"}},
      {"a code span over lazy lines before one that reads alike", "- i\n`\n` `", {"`\n`"}},
      {"a fence that its quote leaves open ends before the next block", ">```\n14. A\n", {"```"}},
      {"HTML code blocks, whatever their letter case",
       "<pre>\n$x$\n\n# c\n</pre>\n\n<SCRIPT>\n$y$\n</SCRIPT>\n\n<style>\n$z$\n</style>\n\n"
       "<textarea>\n$w$\n</textarea>\n",
       {"<pre>\n$x$\n\n# c\n</pre>", "<SCRIPT>\n$y$\n</SCRIPT>", "<style>\n$z$\n</style>",
        "<textarea>\n$w$\n</textarea>"}},
      {"other HTML blocks are not code", "<div>\n$x$\n</div>\n\n<preface>\n$y$\n</preface>\n", {}},
      {"an indented display formula alone is a formula", "a\n\n    $$ x = y $$\n\nb", {}},
      {"an indented block with more than a display formula is code",
       "a\n\n    $$ x $$ and $$ y $$\n\nb\n\n    $$ z $$\n    w\n",
       {"$$ x $$ and $$ y $$", "$$ z $$\n    w"}},
      {"no code", "plain $x$ text", {}},
  };
  for (const auto& c : cases) {
    // Comparing whole vectors checks the number and order of the pieces too; an empty list
    // therefore demands that no code is found.
    EXPECT_EQ(code_of(c.markdown), c.code) << c.name;
  }
}

// The offsets given to the rewriter count bytes of the input, not of the output built so far. In
// this input the first span covers bytes 3 to 7 and the fence starts at byte 12.
TEST(CodeMapTest, RewriterKeepsEachRangeOnItsTextThroughInsertionsAndReplacements) {
  const std::string input = "ab `c1` de\n\n```\nf\n```\n\ng `h` i";
  const CodeMap code = CodeMap::find(input);
  ASSERT_EQ(code_texts(input, code), (std::vector<std::string>{"`c1`", "```\nf\n```", "`h`"}));

  TextRewriter rewriter(input, code);
  rewriter.append(">>");  // before everything
  rewriter.copy_to(3);    // up to the first range's start
  rewriter.append("[");   // right before a range: stays outside it
  rewriter.copy_to(7);    // through the range's end
  rewriter.append("]");   // right after it: outside too
  rewriter.skip_to(10);   // " de" replaced
  rewriter.append(" REPLACED");
  // Finishing copies the input left after byte 10 and moves the later ranges along. The first
  // range has moved by 3, for ">>" and "[". The fence moves by 10: 4 inserted bytes plus 6 because
  // " REPLACED" is 6 bytes longer than " de". It now starts at byte 22.
  BookText out = rewriter.finish();
  EXPECT_EQ(out.markdown, ">>ab [`c1`] REPLACED\n\n```\nf\n```\n\ng `h` i");
  EXPECT_EQ(code_texts(out.markdown, out.code),
            (std::vector<std::string>{"`c1`", "```\nf\n```", "`h`"}));
}

// The programming-book page: shell lines, a regular expression, LaTeX-like brackets,
// an indented block and prices in code spans.
const std::string kFence =
    "```\n"
    "echo $HOME and $PATH\n"
    "grep -E \"\\(\\d+\\)\" notes.txt\n"
    "match \\[a-z\\] here\n"
    "```";
// The four leading spaces are what makes this line code, so it has to follow a blank line; after a
// paragraph line it would merely continue the paragraph.
const std::string kIndented = "    indented $x$ and \\[y\\] code";
const std::string kSpans = "`cost: $5 or $6`";
const std::string kBracketSpan = "`\\(a\\)`";
// Built from the constants above, which are initialized in their order within the file, so this
// definition has to stay below them.
const std::string kProgrammingPage =
    kFence + "\n\n" + kIndented + "\n\nInline " + kSpans + " and " + kBracketSpan + " here.\n";

// Every piece of code in `input` appears unchanged in `output`.
void expect_code_kept(std::string_view input, std::string_view output, const char* name) {
  // The pieces come from the input, because a map of the output would accept code that a pass had
  // already changed. The search accepts a piece at any position, so it proves that the bytes
  // survive, not where they ended up.
  for (const std::string& piece : code_of(input)) {
    EXPECT_NE(output.find(piece), std::string_view::npos) << name << ": lost or changed code\n"
                                                          << piece << "\nin\n"
                                                          << output;
  }
}

// Runs each pass over each code sample, 9 times 10 inputs, so a pass also meets code that looks
// like the prose of some other pass.
TEST(CodeInPassesTest, EachPassLeavesCodeAndRewritesTheProseBesideIt) {
  using Pass = std::function<std::string(const std::string&)>;
  struct Case {
    const char* name;
    // The passes differ in what they return: a plain string, a result to unwrap, or a structure
    // with a markdown field. The wrapper brings them to one signature so that a single loop can
    // drive them.
    Pass pass;
    std::string prose;     // rewritten by the pass
    std::string expected;  // what the prose becomes
  };
  // The expected text is a fragment looked up in the output, so it must not include anything that
  // depends on the sample in front of it. For the heading case the page comment makes "# Words"
  // the first line of a page, although the code sample precedes it.
  const Case cases[] = {
      {"display and inline brackets",
       [](const std::string& t) { return normalize_latex_delimiters(t).value(); }, "So \\(b\\).",
       "So $b$."},
      {"equation tags", [](const std::string& t) { return normalize_tag_numbers(t).value(); },
       "$$E \\tag{3}$$", "$$ E $$ (3)"},
      {"numbered formulas",
       [](const std::string& t) { return restructure_numbered_formulas(t).value(); }, "$$E$$ (3)",
       "$$E$$\n<div class=\"equation-numbers\" style=\"text-align: center; margin-top: "
       "0.5em;\">(3)</div>\n"},
      {"formula extraction", [](const std::string& t) { return extract_formulas(t)->markdown; },
       "Then $q$ holds.",
       "Then " + inline_placeholder(infrastructure::sha256_hex("q")) + " holds."},
      {"headings", [](const std::string& t) { return inject_hidden_chapter_markers(t); },
       "<!--TESSARINE_PAGE:1-->\n# Words", "# Words {.chapter-marker epub-type=\"chapter\"}"},
      {"numbered paragraphs", [](const std::string& t) { return preserve_numbered_paragraphs(t); },
       "14. Alpha\n\n15–17. Beta\n\n18. Gamma\n", "14\\. Alpha\n\n15–17. Beta\n\n18\\. Gamma"},
      {"HTML clean-up", [](const std::string& t) { return clean_html_tags(t).value(); },
       "a<br>b <p class=\"x\">c <b>d</b></p>\n\n\n\ne", "a  \nb \n\nc **d**\n\ne"},
      {"soft line breaks", [](const std::string& t) { return enforce_soft_line_breaks(t); },
       "one\ntwo\nthree", "one  \ntwo  \nthree"},
      {"standalone equation numbers",
       [](const std::string& t) { return remove_standalone_equation_numbers(t).value(); }, "(7)\n",
       ""},
  };
  // Each sample must end in a newline, because the loop adds just one more to get a blank line.
  // Several samples hold in code what a pass rewrites in prose, such as "$$b$$ (2)" for numbered
  // formulas or "14. a" for numbered paragraphs.
  const std::string code_samples[] = {
      kProgrammingPage,
      "```python\n#!/usr/bin/env python3\n# count the words\nprint(len(words))\n```\n",
      "```\n$$ a \\tag{1} $$\n$$b$$ (2)\n(12)\n```\n",
      "    $$c$$ (4)\n    (13)\n",
      "Use `$$d$$ (5)` or `\\tag{6}` and `# h`.\n",
      "```\n14. a\n\n15–17. b\n\n18. c\n```\n\n    20. d\n\n    21–22. e\n",
      "```html\n<div class=\"a\">\n  <p>x<br>y</p>\n\n\n  <b>z</b>\n</div>\n```\n",
      "Use `<br>` and `<p data-x=\"1\">` and `a\nb` and `<i>`.\n",
      "<pre>\n<b>$x$</b> \\(y\\)\n\n\n# z\n</pre>\n",
      "~~~\nfirst\n```\nsecond\nthird\n~~~\n",
  };
  for (const auto& c : cases) {
    for (const auto& code : code_samples) {
      // The blank line in front makes the prose a block of its own; without it the prose would
      // join the paragraph that ends some of the samples. "End." keeps the prose from being the
      // last thing in the text.
      const std::string input = code + "\n" + c.prose + "\n\nEnd.\n";
      const std::string output = c.pass(input);
      // Failures inside expect_code_kept carry no input of their own beyond the output, so the
      // trace adds the pass and the full text it was given.
      SCOPED_TRACE(std::string(c.name) + " over:\n" + input);
      expect_code_kept(input, output, c.name);
      EXPECT_NE(output.find(c.expected), std::string::npos) << output;
    }
  }
}

// Covers pairs with one half in code and the other in prose, where keeping the code's bytes alone
// would not be enough: the prose between the halves could still be swallowed.
TEST(CodeInPassesTest, DelimitersInCodeNeverPairWithDelimitersInProse) {
  // A dollar sign in code would otherwise open a formula that ends in the prose after it.
  auto extracted = extract_formulas("Run `echo $HOME` to see where $x$ lives.");
  ASSERT_TRUE(extracted);
  EXPECT_EQ(extracted->markdown, "Run `echo $HOME` to see where " +
                                     inline_placeholder(infrastructure::sha256_hex("x")) +
                                     " lives.");
  // If the dollar sign of $HOME took part, the first pair would run from it to the dollar sign
  // before x, and the list would hold other text than "x".
  ASSERT_EQ(extracted->formulas.size(), 1u);

  // The first "\(" has its nearest "\)" inside the code span. It stays as written instead of
  // reaching on to the "\)" after y, and the complete pair around y is still converted.
  auto normalized = normalize_latex_delimiters("Before \\( `\\)` and \\(y\\) after.");
  ASSERT_TRUE(normalized);
  EXPECT_EQ(*normalized, "Before \\( `\\)` and $y$ after.");

  // A formula line and a line of code never form one group of formulas.
  auto restructured = restructure_numbered_formulas("$$a$$ (1)\n\n    $$b$$ (2)\n");
  ASSERT_TRUE(restructured);
  EXPECT_NE(restructured->find("    $$b$$ (2)"), std::string::npos);
}

// Runs the passes on a page full of code and on its prose alone, then compares the formulas. The
// dollar signs and brackets in the code must add no formula and must hide none.
TEST(CodeInPassesTest, TheWholeChainKeepsTheOcrCodeAndFindsProseFormulasAsBefore) {
  const std::string prose =
      "# Words\n\nWe have \\(a+b\\) and \\[ c \\]\n\n$$E \\tag{2}$$\n\nAlone:\n\n$z$\n";
  const std::string page =
      "# Words\n\n" + kProgrammingPage + "\n```\n# count the words\n(12)\n```\n\n" + prose;

  // The pipeline's way: one parse, the map carried through every pass.
  const auto events = markdown::parse(page);
  // The events describe the bytes of page, so the pass that takes them runs first, while the
  // book's text is still page. The later passes get the book alone, with its ranges moved along by
  // the pass before.
  BookText book{page, CodeMap::of_events(events)};
  book = preserve_numbered_paragraphs(book, events);
  book = enforce_soft_line_breaks(book);
  // The headings are collected from the book as it stands at this step, after the two passes above
  // have changed its text.
  book = inject_hidden_chapter_markers(book, collect_page_first_line_headings(book));
  // The order matters from here on. Brackets become dollar signs first, since extraction looks for
  // those. The tag pass then turns "$$E \tag{2}$$" into a formula followed by "(2)", the form the
  // numbered-formula pass works on.
  book = normalize_latex_delimiters(book).value();
  book = normalize_tag_numbers(book).value();
  book = restructure_numbered_formulas(book).value();
  auto carried = extract_formulas(book);
  ASSERT_TRUE(carried);
  expect_code_kept(page, carried->markdown, "chain");

  // The prose alone gives the same formulas, found the same way.
  std::string alone = enforce_soft_line_breaks(preserve_numbered_paragraphs(prose));
  alone = inject_hidden_chapter_markers(alone);
  alone = restructure_numbered_formulas(
              normalize_tag_numbers(normalize_latex_delimiters(alone).value()).value())
              .value();
  auto expected = extract_formulas(alone);
  ASSERT_TRUE(expected);
  EXPECT_EQ(carried->formulas, expected->formulas);
  // The comparison starts at "We have" because the heading before it opens the text when the prose
  // stands alone but comes later in the page, so the two headings need not be marked alike.
  EXPECT_NE(carried->markdown.find(expected->markdown.substr(expected->markdown.find("We have"))),
            std::string::npos);
}

TEST(CodeInPassesTest, AHeadingLineKeepsTheCodeInItsBracesAndAtItsEnd) {
  // A heading opens the text's page, so the pass runs. "#tag" lines are paragraphs to
  // CommonMark, so they stay as written, code in their braces and a code span running on to the
  // next line included.
  const std::string opening = "# Elsewhere\n\n";
  const std::string opening_marked = "# Elsewhere {.chapter-marker epub-type=\"chapter\"}\n\n";
  EXPECT_EQ(inject_hidden_chapter_markers(opening + "#tag {`x`}\n"),
            opening_marked + "#tag {`x`}\n");
  EXPECT_EQ(inject_hidden_chapter_markers(opening + "#!/bin/sh `and\nmore` text\n"),
            opening_marked + "#!/bin/sh `and\nmore` text\n");
  // Contrast to the two lines above: with a space after "#" this is a real heading, so the pass
  // does write into its braces, and it keeps the id already there.
  EXPECT_EQ(inject_hidden_chapter_markers(opening + "# Plain {#id}\n"),
            opening_marked + "# Plain {#id .unlisted}\n");
}

TEST(CodeInPassesTest, LiteralReplacementLeavesKeptRangesOnBothPaths) {
  const std::string text = "$x$ `$x$` $x$ `$x$ $y$` $y$";
  // The two kept ranges are the code spans "`$x$`" and "`$x$ $y$`". Their offsets refer to the
  // text before any replacement.
  const std::vector<markdown::SourceRange> kept = CodeMap::find(text).ranges();
  ASSERT_EQ(kept.size(), 2u);
  // Placeholder-like replacements take the one-scan path; a replacement that holds a needle's
  // edge byte takes the literal sequence.
  const std::vector<LiteralReplacement> fast = {{"$x$", "X"}, {"$y$", "Y"}};
  // "$x$" is 3 bytes and "$X" is 2, so after the first replacement the first code span starts at
  // byte 3 instead of 4. The kept ranges have to follow such shifts from step to step, or the
  // later steps would protect the wrong bytes.
  const std::vector<LiteralReplacement> literal = {{"$x$", "$X"}, {"$y$", "$Y"}};
  EXPECT_EQ(replace_literals_sequentially(text, fast, kept), "X `$x$` X `$x$ $y$` Y");
  EXPECT_EQ(replace_literals_sequentially(text, literal, kept), "$X `$x$` $X `$x$ $y$` $Y");
  // An occurrence that would run across kept text is no occurrence.
  const std::string across = "$x`$`x$";
  EXPECT_EQ(replace_literals_sequentially(across, std::vector<LiteralReplacement>{{"$x`$`x$", "Z"}},
                                          CodeMap::find(across).ranges()),
            across);
}

}  // namespace
}  // namespace tessarine::pdf

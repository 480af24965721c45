// Running head/foot removal, footnote blocks and footnote markers, as one table of readings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdf/preprocessor/page_preprocessors.hpp"
#include "pdf/preprocessor/preprocess.hpp"

namespace tessarine::pdf::preprocessor {
namespace {
using ocr::mistral_ocr::MistralOcrResponse;
using ocr::mistral_ocr::MistralPage;
using Pages = std::vector<std::string>;

// `count` lines "<tag> line i", with `running` in place of line `running_line_at`.
std::string numbered_lines(const std::string& tag, int count, int running_line_at,
                           const std::string& running) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += (i ? "\n" : "") + (i == running_line_at ? running : tag + " line " + std::to_string(i));
  }
  return text;
}

// Page numbers start at 10, so an index never equals the page's position in the vector. Code that
// numbered the pages anew from 0 would fail the index check in the table test.
MistralOcrResponse reading(const Pages& markdowns) {
  MistralOcrResponse response;
  std::uint32_t index = 10;
  for (const std::string& markdown : markdowns) {
    response.pages.push_back({index++, markdown, {}, std::nullopt});
  }
  return response;
}

// Each row is one whole reading, since a running line can only be told by comparing pages: the
// same text may go from one reading and stay in another. The rows cover running lines first, then
// the footnote block, then the markers left in the text.
TEST(PreprocessOcrPages, RemovesRunningLinesFootnotesAndMarkers) {
  struct Case {
    const char* what;
    Pages in;
    Pages out;
  };
  const std::vector<Case> cases = {
      {"two pages keep a shared first line, but are trimmed",
       {"  Running head\nBody one\n", "Running head\nBody two"},
       {"Running head\nBody one", "Running head\nBody two"}},
      {"a head on two of three pages goes from the top of every page, each time",
       {"Journal of Things\nAlpha", "Journal of Things\nBeta\nJournal of Things", "Gamma"},
       {"Alpha", "Beta", "Gamma"}},
      {"a foot on two of four pages goes",
       {"Alpha text\nSeries foot", "Beta text\nSeries foot", "Gamma text", "Delta text"},
       {"Alpha text", "Beta text", "Gamma text", "Delta text"}},
      {"headings and one-character lines are never running lines",
       {"# Chapter\nRunning\nText one\n7", "# Chapter\nRunning\nText two\n7",
        "# Chapter\nRunning\nText three\n7"},
       {"# Chapter\nText one\n7", "# Chapter\nText two\n7", "# Chapter\nText three\n7"}},
      {"lines without a letter or digit are never running lines, though a real one goes",
       {"Head\n$$\nx = 1\n$$\n\\[\ny\n\\]", "Head\n$$\na = b\n$$\n---\n* * *",
        "Head\n$$\nc\n$$\n\\[\n---\n* * *"},
       {"$$\nx = 1\n$$\n\\[\ny\n\\]", "$$\na = b\n$$\n---\n* * *", "$$\nc\n$$\n\\[\n---\n* * *"}},
      {"a running line with only a digit or a non-Latin letter still counts",
       {"§ 1\nA", "§ 1\nB", "§ 1\nC", "Ω—\nD", "Ω—\nE", "Ω—\nF"},
       {"A", "B", "C", "D", "E", "F"}},
      {"differing page numbers stay",
       {"Text one\nPage 1", "Text two\nPage 2", "Text three\nPage 3"},
       {"Text one\nPage 1", "Text two\nPage 2", "Text three\nPage 3"}},
      {"on a short page a footer text goes even as the first line",
       {numbered_lines("A", 10, 9, "Foot of page"), numbered_lines("B", 10, 9, "Foot of page"),
        "Foot of page\nShort page\nend"},
       {numbered_lines("A", 9, -1, ""), numbered_lines("B", 9, -1, ""), "Short page\nend"}},
      {"a header text on line 6 of a 20-line page stays, and is no running line anywhere",
       {"Running head\nA1", "Running head\nB1", numbered_lines("C", 20, 5, "Running head")},
       {"Running head\nA1", "Running head\nB1", numbered_lines("C", 20, 5, "Running head")}},
      {"a header text below the header window of a short page stays",
       {numbered_lines("A", 7, 0, "Running head"), numbered_lines("B", 7, 0, "Running head"),
        numbered_lines("C", 8, 5, "Running head")},
       {numbered_lines("A", 7, 0, "").substr(1), numbered_lines("B", 7, 0, "").substr(1),
        numbered_lines("C", 8, 5, "Running head")}},
      {"once anything goes, line ends become \\n",
       {"Head\nOne", "Head\nTwo", "A\r\nB\n"},
       {"One", "Two", "A\nB"}},
      {"footnote block after a rule", {"Body text\n\n---\n[^1]: The note."}, {"Body text"}},
      {"definition below the text, marker removed", {"Text [^2] more\n[^2]: Note"}, {"Text  more"}},
      {"block on the first line empties the page", {"[^1]: Note\nmore"}, {""}},
      {"unconfirmed [^ line is ordinary text",
       {"[^a] is ordinary text\nmore text"},
       {"[^a] is ordinary text\nmore text"}},
      {"a digit line two below confirms", {"[^1] A note without colon\nsecond\n3 third"}, {""}},
      {"a confirming line five below is too far",
       {"Intro\n[^1] note\na\nb\nc\nd\n5 far"},
       {"Intro\n note\na\nb\nc\nd\n5 far"}},
      {"blank and rule lines above the cut go, a short line stops it",
       {"Body\n--\n***\n\n___\n[^3]: x"},
       {"Body\n--"}},
      {"LaTeX digit superscripts disappear", {"Newton$^{3}$ showed"}, {"Newton showed"}},
      {"an unbraced exponent too", {"x$^2$ + y"}, {"x + y"}},
      {"empty group and spaces",
       {"A${}^{4}$ B$ \\{ \\} ^ { 12 } $C"},
       {"A B$ \\{ \\} ^ { 12 } $C"}},
      {"a letter superscript stays", {"$^{a}$"}, {"$^{a}$"}},
      {"HTML superscripts of digits go", {"E = mc<sup>2</sup>"}, {"E = mc"}},
      {"empty page", {""}, {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The response is kept in a variable because the index check below compares the cleaned pages
    // with it; the other tests in this file that need no such comparison pass the reading
    // directly.
    MistralOcrResponse response = reading(c.in);
    auto pages = preprocess_ocr_pages(response);
    // The loop indexes `c.out` with positions of `pages`, so a differing page count has to end the
    // test here. It also shows that a page emptied by the cleaning is still returned, as the rows
    // expecting "" need.
    ASSERT_EQ(pages.size(), c.out.size());
    for (std::size_t i = 0; i < pages.size(); ++i) {
      EXPECT_EQ(pages[i].markdown, c.out[i]) << "page " << i;
      EXPECT_EQ(pages[i].index, response.pages[i].index);
    }
  }
}

// Lines that recur because of the Markdown or TeX they are (figures, fences, table rows, display
// math, environments, HTML) or that also stand in a page's body (a play's speakers) are no
// running lines; the plain running head beside them still goes.
TEST(PreprocessOcrPages, KeepsStructureAndBodyTextsThatRecurAtPageEdges) {
  // Only the recurring lines are listed; input and expectation are both built from them below, so
  // a new row needs no page texts.
  struct Case {
    const char* what;
    std::vector<std::string> lines;  // recurring at the top of each of three pages
  };
  const std::vector<Case> cases = {
      {"a picture the OCR names alike on every page", {"![img-0.jpeg](img-0.jpeg)"}},
      {"fence lines with info strings", {"```python", "```", "~~~ruby", "~~~"}},
      {"a table's repeated header row", {"| a | b |", "|---|---|", "| 1 | two |"}},
      {"display math and TeX environments",
       {"$$ E = mc^2 $$", "\\[ a + b \\]", "\\begin{aligned}", "\\end{aligned}"}},
      {"lines that begin with an HTML tag",
       {"<div class=\"note\">", "<img src=\"logo.png\"/>", "</div>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pages in;
    Pages out;
    // The three pages are alike except for their last line, so every line in `c.lines` recurs on
    // all of them close to the top, just as "Running head" does. What a line is, not how often or
    // where it stands, has to decide which one goes. The expected page is the body unchanged,
    // without the head and the newline after it.
    for (int page = 1; page <= 3; ++page) {
      std::string body;
      for (const std::string& line : c.lines) {
        body += line + "\n";
      }
      // The page number makes this line differ from page to page, so it cannot itself count as a
      // running line, and it ends the body without a trailing newline that trimming would remove.
      body += "Words of page " + std::to_string(page) + ".";
      in.push_back("Running head\n" + body);
      out.push_back(body);
    }
    auto pages = preprocess_ocr_pages(reading(in));
    ASSERT_EQ(pages.size(), out.size());
    for (std::size_t i = 0; i < pages.size(); ++i) {
      EXPECT_EQ(pages[i].markdown, out[i]) << "page " << i;
    }
  }

  // A play: the speakers' names open and close pages, and stand between speeches mid-page.
  Pages play;
  for (int page = 1; page <= 3; ++page) {
    const std::string number = std::to_string(page);
    std::string text = "HAMLET\nSpeech one of page " + number + ".\nHORATIO";
    for (int line = 0; line < 8; ++line) {
      text += "\nVerse " + std::to_string(line) + " of page " + number + ".";
      if (page == 2 && line == 3) {
        text += "\nHAMLET\nHORATIO";
      }
    }
    // HORATIO also stands third from the end, within reach of a footer check. "Act One" closes all
    // three pages and stands nowhere else, so it is the one line here that is a real running foot.
    text += "\nHORATIO\nHis reply on page " + number + ".\nAct One";
    play.push_back(text);
  }
  auto pages = preprocess_ocr_pages(reading(play));
  ASSERT_EQ(pages.size(), 3u);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    // Cutting at the last "\nAct One" takes off the foot and the newline before it, so the page
    // must end with "His reply on page N." and keep every name above it.
    const std::string expected = play[i].substr(0, play[i].rfind("\nAct One"));
    EXPECT_EQ(pages[i].markdown, expected) << "page " << i;
  }

  // An autolink is no tag: a running foot of a web address goes.
  auto linked = preprocess_ocr_pages(
      reading({"One.\n<https://example.org>", "Two.\n<https://example.org>", "Three."}));
  // Two of three pages carry the address, which is enough for a running line, as in the first
  // table. The check is that the angle brackets do not put it among the HTML lines that are kept.
  EXPECT_EQ(linked[0].markdown, "One.");
  EXPECT_EQ(linked[1].markdown, "Two.");
}

// The footnote passes leave code as the OCR wrote it (fenced and indented blocks, code spans,
// pre blocks, and a listing the page before left open), while the prose around it is cleaned.
TEST(PreprocessOcrPages, FootnotePassesLeaveCodeAsWritten) {
  // Both sides hold full pages, since a listing left open on one page changes how the next one is
  // read.
  struct Case {
    const char* what;
    Pages in;
    Pages out;
  };
  // Most rows place the same text in code and in prose, so a pass that skipped too much fails as
  // surely as one that skipped too little: `[^1]` stays in the code span and goes after "matches".
  // The last two rows turn on counting fences. After a page that leaves a fence open, a page with
  // a single fence starts inside the listing, and that fence closes it. A page with two fences has
  // a complete listing of its own, so its first line is prose and the marker [^2] there goes.
  const std::vector<Case> cases = {
      {"an HTML listing keeps its superscript, prose loses its own",
       {"```html\n<p>E = mc<sup>2</sup></p>\n```\n\nSo E = mc<sup>2</sup> holds."},
       {"```html\n<p>E = mc<sup>2</sup></p>\n```\n\nSo E = mc holds."}},
      {"a regular expression in a listing and a code span, a marker in prose",
       {"```python\ns = re.sub(r'[^1]', '', s)\n```\n\nThe class `[^1]` matches[^1] more."},
       {"```python\ns = re.sub(r'[^1]', '', s)\n```\n\nThe class `[^1]` matches more."}},
      {"a LaTeX listing keeps its superscripts",
       {"```latex\n$^2$ and ${}^{3}$\n```\n\nNewton$^{3}$ showed `$^2$` too."},
       {"```latex\n$^2$ and ${}^{3}$\n```\n\nNewton showed `$^2$` too."}},
      {"a fenced line never starts the footnote block",
       {"Intro.\n\n```\n[^abc]+ matches\n1 or more\n```\n\nProse after."},
       {"Intro.\n\n```\n[^abc]+ matches\n1 or more\n```\n\nProse after."}},
      {"an indented line never starts the footnote block",
       {"Intro.\n\n    [^abc]+ matches\n    1 or more\n\nProse after."},
       {"Intro.\n\n    [^abc]+ matches\n    1 or more\n\nProse after."}},
      {"a pre line never starts the footnote block",
       {"Intro.\n\n<pre>\n[^abc]+ matches\n1 or more\n</pre>\n\nProse after."},
       {"Intro.\n\n<pre>\n[^abc]+ matches\n1 or more\n</pre>\n\nProse after."}},
      {"a code line does not confirm a footnote start in prose",
       {"[^x] names the class\n\n```\n1 + 2\n```"},
       {"[^x] names the class\n\n```\n1 + 2\n```"}},
      {"the footnote block after a listing is still cut",
       {"```\n[^abc]+\n```\n\nProse[^1] here.\n\n---\n[^1]: The note."},
       {"```\n[^abc]+\n```\n\nProse here."}},
      {"an indented listing that opens the page keeps its indentation",
       {"\n    x = y<sup>2</sup>\n    z = 1\n\nProse<sup>2</sup>."},
       {"    x = y<sup>2</sup>\n    z = 1\n\nProse."}},
      {"a listing carried on from the page before is code",
       {"Listing:\n\n```\nline one",
        "[^abc]+ matches\n1 or more\n```\n\nProse[^1] after.\n\n"
        "[^1]: A note."},
       {"Listing:\n\n```\nline one", "[^abc]+ matches\n1 or more\n```\n\nProse after."}},
      {"a page whose fences pair up carries nothing on",
       {"Listing:\n\n```\nline one", "Text[^2] and\n\n```\n[^2]\n```"},
       {"Listing:\n\n```\nline one", "Text and\n\n```\n[^2]\n```"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto pages = preprocess_ocr_pages(reading(c.in));
    ASSERT_EQ(pages.size(), c.out.size());
    // The carried-on rows need every page compared: the first page must keep its unclosed fence as
    // it is, and only the second shows whether the open listing was taken into account.
    for (std::size_t i = 0; i < pages.size(); ++i) {
      EXPECT_EQ(pages[i].markdown, c.out[i]) << "page " << i;
    }
  }
}

// A page's first lines that go on with a listing of the page before keep their indentation when
// running heads go too; a page of prose is trimmed.
TEST(PreprocessOcrPages, ALaterPagesFirstLineOfCodeKeepsItsIndentationWhenRunningHeadsGo) {
  // Page 1 ends inside the python fence, so "    return x" on page 2 is code and its four spaces
  // mean something. Page 3 follows a closed fence, so the two spaces before "Plain words." are
  // trimmed. In both cases the line becomes the first one only after the head above it is gone, so
  // trimming has to come after that and know whether the page starts in code.
  const Pages in = {"Running head\n```python\ndef f():\n    x = 1",
                    "Running head\n    return x\n```\n\nProse.", "Running head\n  Plain words."};
  const Pages out = {"```python\ndef f():\n    x = 1", "    return x\n```\n\nProse.",
                     "Plain words."};
  const auto pages = preprocess_ocr_pages(reading(in));
  ASSERT_EQ(pages.size(), out.size());
  for (std::size_t i = 0; i < pages.size(); ++i) {
    EXPECT_EQ(pages[i].markdown, out[i]) << "page " << i;
  }
}

// The cleaning rewrites only the Markdown. Each page here loses both a running line and a marker,
// so the other fields are checked on pages that really were changed.
TEST(PreprocessOcrPages, KeepsIndexImagesAndDimensions) {
  MistralOcrResponse response;
  ocr::mistral_ocr::MistralImage image{"img-0.jpeg", 1, 2, 3, 4, "data"};
  for (std::uint32_t i = 0; i < 3; ++i) {
    // The indexes run 7, 6, 5, against the order of the pages, so sorting or renumbering would
    // show. The width 100 + i differs per page, which would reveal dimensions given to the wrong
    // page.
    response.pages.push_back({7 - i,
                              "Running\nText " + std::to_string(i) + "$^{1}$",
                              {image},
                              ocr::mistral_ocr::OcrPageDimensions{100 + i, 200, 72}});
  }
  auto pages = preprocess_ocr_pages(response);
  ASSERT_EQ(pages.size(), 3u);
  for (std::uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(pages[i].index, 7 - i);
    EXPECT_EQ(pages[i].images, response.pages[i].images);
    EXPECT_EQ(pages[i].dimensions, response.pages[i].dimensions);
    EXPECT_EQ(pages[i].markdown, "Text " + std::to_string(i));
  }
}

// This calls the marker pass alone, without running lines or footnote blocks. [^12] and
// <sup>3</sup> hold only digits and go, which joins a, b and c; [^x] and <sup>y</sup> stay with
// the spaces between them, and only the spaces at both ends are trimmed.
TEST(RemoveInlineMarkers, DeletesOnlyDigitMarkersAndTrims) {
  EXPECT_EQ(
      FootnotePreprocessor::remove_inline_markers("  a[^12]b<sup>3</sup>c [^x] <sup>y</sup> "),
      "abc [^x] <sup>y</sup>");
}

}  // namespace
}  // namespace tessarine::pdf::preprocessor

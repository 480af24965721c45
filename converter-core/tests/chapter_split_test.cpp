/*
 * Checks how Markdown is cut into chapters: where a chapter starts, which title and level it gets,
 * and what XHTML it carries. Tables of cases run through split_into_chapters, which takes either
 * Markdown or parsed events. The tests for hostile input also wrap each chapter with
 * generate_chapter_page and look for XML errors and active content in the finished page. Two
 * splitting rules run through the cases: level-1 headings split by default, but once a heading
 * carries the class chapter-marker, marked headings split instead, whatever their level.
 */
#include "converter/chapter_split.hpp"

#include <gtest/gtest.h>

#include "converter/page_templates.hpp"
#include "document/markdown/parser.hpp"
#include "epub_test_support.hpp"

namespace tessarine::converter::epub_generator {
namespace {

// The length of the chapters list is also the expected chapter count. An empty title in it is a
// real expectation, namely an untitled chapter.
struct TitleCase {
  const char* name;
  const char* markdown;
  std::vector<std::pair<std::string, int>> chapters;  // title, level
};

TEST(ChapterSplitTest, TitlesAndLevelsOfEveryRule) {
  // A title is the heading's text with code and tags left out but the spaces around them kept. In
  // "~~old~~ `c` <b>x</b>" the code span vanishes between two spaces, hence the double space in
  // "Big link old  x". When no text remains, the chapter's position supplies the title, so "#
  // `code`" in third place becomes "Chapter 3". Under the marker rule the level is the heading's
  // own, as 3 for "### Three".
  const TitleCase cases[] = {
      {"no heading: one numbered chapter", "Just text.\n\nMore.", {{"Chapter 1", 1}}},
      {"starts with a level-1 heading",
       "# Intro\n\ntext\n\n# Next\n\nmore",
       {{"Intro", 1}, {"Next", 1}}},
      {"leading text before the first heading",
       "lead\n\n# One\n\nx",
       {{"Chapter 1", 1}, {"One", 1}}},
      {"empty and code-only headings are numbered by position",
       "# A\n\n#\n\nx\n\n# `code`\n\ny",
       {{"A", 1}, {"Chapter 2", 1}, {"Chapter 3", 1}}},
      {"emphasis, links and strikethrough count; code and HTML do not",
       "# *Big* [link](u) ~~old~~ `c` <b>x</b>",
       {{"Big link old  x", 1}}},
      {"level-2 headings stay inside", "# One\n\n## Sub\n\n# Two", {{"One", 1}, {"Two", 1}}},
      {"empty document", "", {{"Content", 1}}},
      {"lone HTML comment before the first heading",
       "<!-- note -->\n\n# One\n",
       {{"Chapter 1", 1}, {"One", 1}}},
      {"markers: leading text is untitled",
       "lead\n\n# One {.chapter-marker}\n\nx",
       {{"", 1}, {"One", 1}}},
      {"markers: first block is a marker", "# One {.chapter-marker}\n\nx", {{"One", 1}}},
      {"markers: plain level-1 headings do not split",
       "# One {.chapter-marker}\n\n# Plain\n\n### Three {.chapter-marker}\n\ny",
       {{"One", 1}, {"Three", 3}}},
      {"markers: unlisted alone is no marker, both classes are",
       "# A {.chapter-marker}\n\n## B {.unlisted}\n\n## C {.chapter-marker .unlisted}",
       {{"A", 1}, {"C", 2}}},
      {"markers: attribute block is not part of the title",
       "## Title {.chapter-marker epub-type=\"chapter\"}\n\ntext",
       {{"Title", 2}}},
      {"markers: class must match whole and in case",
       "# A {.chapter-marker}\n\n# B {.chapter-markers}\n\n# C {.Chapter-Marker}",
       {{"A", 1}}},
      {"markers: lone comment before the first marker",
       "<!-- note -->\n\n# A {.chapter-marker}",
       {{"", 1}, {"A", 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto chapters = split_into_chapters(c.markdown);
    // The loop below indexes both lists with i, so a differing count must stop here. ASSERT_EQ
    // returns from the whole test, so the cases after a failing one do not run.
    ASSERT_EQ(chapters.size(), c.chapters.size());
    for (std::size_t i = 0; i < chapters.size(); ++i) {
      EXPECT_EQ(chapters[i].title, c.chapters[i].first) << "chapter " << i;
      EXPECT_EQ(chapters[i].level, c.chapters[i].second) << "chapter " << i;
    }
  }
}

TEST(ChapterSplitTest, ChapterContentIsTheNormalisedHtmlOfItsRun) {
  // Calling split_by_h1 directly skips the choice between the two splitting rules.
  const auto chapters =
      split_by_h1("# One\n\nline  \nbreak\n\n# Two {#t .c}\n\n![alt](images/a.png)\n");
  ASSERT_EQ(chapters.size(), 2u);
  EXPECT_EQ(chapters[0].content, "<h1>One</h1>\n<p>line<br />\nbreak</p>\n");
  // The heading's attribute block turns into id and class, and the paragraph that holds just an
  // image gets an inline style that cancels the indent.
  EXPECT_EQ(chapters[1].content,
            "<h1 id=\"t\" class=\"c\">Two</h1>\n<p style=\"text-indent: 0\"><img "
            "src=\"images/a.png\" alt=\"alt\" /></p>\n");

  const auto marked = split_into_chapters(
      "Lead <img src=\"x.png\" loading=\"lazy\">\n\n"
      "## M {.chapter-marker}\n\nbody");
  ASSERT_EQ(marked.size(), 2u);
  // Raw HTML is normalised as well: the img is closed for XML and its loading attribute is
  // dropped.
  EXPECT_EQ(marked[0].content, "<p>Lead <img src=\"x.png\" /></p>\n");
  EXPECT_EQ(marked[1].content, "<h2 class=\"chapter-marker\">M</h2>\n<p>body</p>\n");
}

// A caller that holds HTML hands it over as raw HTML events: a blank line inside ends nothing and
// Markdown-looking text inside stays text, where the same HTML written into Markdown would not.
TEST(ChapterSplitTest, RawHtmlEventsReachTheirChapterAsTheyAre) {
  // Both elements contain a blank line, and "*two*" and "# b" would be emphasis and a heading if
  // they were parsed as Markdown.
  const std::string html = "<pre><code>one\n\n*two* [x](u)\n</code></pre>\n<p>a\n\n# b</p>\n";
  std::vector<markdown::Event> events = markdown::parse("## M {.chapter-marker}");
  markdown::Event block;
  block.kind = markdown::EventKind::Html;
  block.text = html;
  // The block is copied in, not moved, because the same event is appended again after the second
  // marker.
  events.push_back(block);
  // The range-for keeps the parsed vector alive until the loop ends, so its events can be moved
  // out one at a time.
  for (auto& event : markdown::parse("# N {.chapter-marker}")) {
    events.push_back(std::move(event));
  }
  events.push_back(block);

  const auto chapters = split_into_chapters(events);
  ASSERT_EQ(chapters.size(), 2u);
  EXPECT_EQ(chapters[0].title, "M");
  EXPECT_EQ(chapters[0].level, 2);
  EXPECT_EQ(chapters[0].content, "<h2 class=\"chapter-marker\">M</h2>\n" + html);
  EXPECT_EQ(chapters[1].title, "N");
  EXPECT_EQ(chapters[1].content, "<h1 class=\"chapter-marker\">N</h1>\n" + html);
  // The counter-check: written into Markdown, the same HTML is cut at the blank line after "<p>a"
  // and "# b</p>" is read as a heading, so the content has to differ.
  EXPECT_NE(split_into_chapters("## M {.chapter-marker}\n\n" + html)[0].content,
            chapters[0].content);
}

TEST(ChapterSplitTest, ChoosesTheRuleByAnyMarkerHeading) {
  EXPECT_TRUE(has_chapter_marker("text\n\n#### Deep {.chapter-marker}\n"));
  // A heading inside a code fence is code, so its marker does not count.
  EXPECT_FALSE(has_chapter_marker("```\n# In code {.chapter-marker}\n```\n"));
  EXPECT_FALSE(has_chapter_marker("Text with .chapter-marker in it"));
}

// Prose that looks like a tag stays words in the chapter, its heading's title included; a tag the
// OCR left open stays in its paragraph instead of taking in the chapter after it, while the
// OCR's real inline HTML stays markup.
TEST(ChapterSplitTest, TagLikeProseIsTextAndAnOpenTagStaysInItsParagraph) {
  struct Case {
    const char* name;
    const char* markdown;
    const char* title;
    const char* content;
  };
  // <U>, <A> and <a href> name real HTML elements, so they become text because nothing closes them
  // within their heading or paragraph. <Warning> and <Tip> become text although they are closed,
  // because HTML has no such elements, while the closed <sub> stays markup. <Tip> on its own line
  // starts an HTML block, which is read again as prose and so ends up inside a paragraph.
  const Case cases[] = {
      {"generics named like elements", "# Using Vec<U>\n\nA Box<A> holds it.\n\nNext words.\n",
       "Using Vec<U>",
       "<h1>Using Vec&lt;U&gt;</h1>\n<p>A Box&lt;A&gt; holds it.</p>\n<p>Next words.</p>\n"},
      {"a link left open before the next page",
       "# One\n\nSee <a href=\"https://x.org\">text\n"
       "<!--TESSARINE_PAGE:1-->\nThe next page.\n",
       "One",
       "<h1>One</h1>\n<p>See &lt;a href=&quot;https://x.org&quot;&gt;text</p>\n"
       "<!--TESSARINE_PAGE:1-->\n<p>The next page.</p>\n"},
      {"elements HTML does not know in a well-formed chapter",
       "# One\n\n<Warning>Check.</Warning> and H<sub>2</sub>O\n\n<Tip>\nRest.\n</Tip>\n", "One",
       "<h1>One</h1>\n<p>&lt;Warning&gt;Check.&lt;/Warning&gt; and H<sub>2</sub>O</p>\n"
       "<p>&lt;Tip&gt;\nRest.\n&lt;/Tip&gt;</p>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto chapters = split_into_chapters(c.markdown);
    ASSERT_EQ(chapters.size(), 1u);
    // The title holds plain characters where the content holds escaped ones: "Vec<U>" against
    // "Vec&lt;U&gt;".
    EXPECT_EQ(chapters[0].title, c.title);
    EXPECT_EQ(chapters[0].content, c.content);
  }
}

// OCR text is outside input: whatever raw HTML it carries and wherever a chapter is cut, every
// chapter page is well-formed XML, runs nothing and keeps the words.
TEST(ChapterSplitTest, HostileMarkdownGivesWellFormedInertChapters) {
  struct HostileCase {
    const char* name;
    std::string markdown;
    std::vector<std::string> kept;  // in the joined chapter bodies
  };
  // A level-1 heading inside a list does not split it, but a marker heading does. In the ordered
  // list, "3. a" and "4. b" come first and the marker sits in item 4, so the list reopens in the
  // new chapter with start="4". The no-break space is expected as a character because XML does not
  // predefine &nbsp;, and the form feed disappears because XML 1.0 does not allow it.
  const HostileCase cases[] = {
      {"type parameter in text", "# One\n\nA vector<int> here.\n", {"vector&lt;int&gt; here"}},
      {"level-1 heading inside a list",
       "- item one\n- # Inside\n  more\n- item three\n\n# After\n",
       {"item one", "<ul>\n<li>\n<h1>Inside</h1>\nmore</li>\n<li>item three</li>\n</ul>", "After"}},
      {"marker heading inside an ordered list",
       "3. a\n4. b\n\n   ## X {.chapter-marker}\n\n   para\n5. c\n",
       {"<ol start=\"4\">\n<li>\n<h2 "
        "class=\"chapter-marker\">X</h2>\n<p>para</p>\n</li>\n<li>\n<p>c</p>"}},
      {"marker heading inside a block quote",
       "> quote\n>\n> ## Cut {.chapter-marker}\n>\n> rest\n",
       {"quote", "Cut", "rest"}},
      {"stray document end",
       "# One\n\ntext\n\n</body></html>\n\nmore text\n",
       {"text", "more text"}},
      {"script, handler and javascript link",
       "<script>alert(1)</script>\n\nA <img src=x onerror=alert(1)> and "
       "[x](javascript:alert(1)).\n",
       {"<img src=\"x\" />"}},
      {"raw HTML table",
       "<table><tr><td nowrap>a&nbsp;b</td></tr></table>\n",
       {"<td nowrap=\"nowrap\">a\u00A0b</td>"}},
      {"form feed in a title and its text",
       "# Intro\fduction\n\nline\fbreak\n",
       {"<h1>Introduction</h1>", "linebreak"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The bodies are joined so that a kept text may turn up in any chapter, wherever the cuts
    // fall.
    std::string bodies;
    for (const auto& chapter : split_into_chapters(c.markdown)) {
      // The whole page is checked rather than the bare body, so a title that breaks the XML fails
      // too.
      const std::string page = generate_chapter_page(chapter.title, chapter.content);
      EXPECT_EQ(epub_testing::xml_error(page), std::nullopt) << page;
      EXPECT_EQ(epub_testing::active_content(page), std::nullopt) << page;
      bodies += chapter.content;
    }
    for (const auto& text : c.kept) {
      EXPECT_NE(bodies.find(text), std::string::npos) << text << " in\n" << bodies;
    }
  }
}

// Inputs the chapter fuzz target once found, each of which gave a page that was not well-formed
// XML or that carried active content.
TEST(ChapterSplitTest, FuzzFindingsGiveWellFormedInertPages) {
  struct Case {
    const char* what;
    const char* markdown;
  };
  // "a\x05" and "b" are separate literals because a hex escape takes in every hex digit after it,
  // so "\x05b" would be the single character 0x5B. EF BF BF and EF BF BE encode U+FFFF and U+FFFE,
  // which UTF-8 can carry but XML forbids. "&#12;" looks harmless in the source and becomes a form
  // feed only once the reference is decoded. The prefix in "svg:x" has no namespace declaration.
  const Case cases[] = {
      {"raw HTML left open in a heading", "# Ch &a<div>quotes\" <b>bold</b>\n"},
      {"a control character in the text",
       "a\x05"
       "b\n"},
      {"a form feed written as a reference", "{.chapte&#12;ker}\n"},
      {"a control character in the title", "# Ti\x08tle\n"},
      {"noncharacters", "a \xEF\xBF\xBF b \xEF\xBF\xBE\n"},
      {"a chapter marker inside a list",
       "- one\n\n  # Chapter {.chapter-marker}\n\n  text\n- two\n"},
      {"a level-1 heading inside a list", "- one\n\n  # Chapter\n- two\n"},
      {"a prefixed heading attribute", "# Title {svg:x=1}\n"},
      {"an event attribute from a heading block", "# Title {onclick=\"alert(1)\"}\n"},
      {"a javascript: link", "[click](javascript:alert(1))\n"},
      {"a javascript: image", "![x](javascript:alert(1))\n"},
      {"a javascript: autolink", "<javascript:alert(1)>\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const Chapter& chapter : split_into_chapters(c.markdown)) {
      const std::string page = generate_chapter_page(chapter.title, chapter.content);
      EXPECT_EQ(epub_testing::xml_error(page), std::nullopt) << page;
      EXPECT_EQ(epub_testing::active_content(page), std::nullopt) << page;
    }
  }
}

}  // namespace
}  // namespace tessarine::converter::epub_generator

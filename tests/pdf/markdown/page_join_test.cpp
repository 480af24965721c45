// The page join: each page cleaned on its own and ended where it ends, the seams cut like any run
// of blank lines, and a listing split over two pages kept whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdf/markdown/html_cleanup.hpp"
#include "pdf/markdown/page_join.hpp"
#include "support/book_lines.hpp"

namespace tessarine::pdf {
namespace {

std::vector<MarkedPage> marked(const std::vector<std::string>& texts) {
  std::vector<MarkedPage> pages;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    pages.push_back({"<!--P" + std::to_string(i) + "-->", texts[i]});
  }
  return pages;
}

// The pages joined as they are, then cleaned as one text: what the join gives for prose.
std::string joined_then_cleaned(const std::vector<std::string>& texts) {
  std::string joined;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    joined += (i > 0 ? "\n\n<!--P" : "<!--P") + std::to_string(i) + "-->\n" + texts[i];
  }
  return clean_html_tags(joined).value();
}

TEST(PageJoinTest, ProsePagesComeOutAsTheWholeBookCleanedAtOnce) {
  const std::vector<std::vector<std::string>> books = {
      {"A", "B"},
      {"", ""},
      {"A\n", "\nB\n"},
      {"A\n\n", "\n\nB", "\n\n\n"},
      {"\n\n\n\n", "", "\n", "C"},
      {"a<br>b</p>", "<p>c <b>d</b>\n\n\n\ne</p>", "<div>f</div>\n\n\n"},
      {"x\r\n", "\r\n\r\ny"},
      {"<section><header>H</header></section>", "<span class=\"s\">t</span><BR/>u"},
  };
  for (const auto& texts : books) {
    EXPECT_EQ(join_marked_pages(marked(texts)).value().markdown, joined_then_cleaned(texts))
        << ::testing::PrintToString(texts);
  }
}

TEST(PageJoinTest, NoPageTakesInTheNext) {
  struct Case {
    const char* name;
    std::vector<std::string> pages;
    const char* expected;
  };
  const Case cases[] = {
      {"a fence the clean-up makes",
       {"Intro<br>```\nrest", "Next."},
       "<!--P0-->\nIntro  \n```\nrest\n```\n\n<!--P1-->\nNext."},
      {"a paragraph tag left unfinished keeps the next marker",
       {"Text <p class=\"x", "Next."},
       "<!--P0-->\nText <p class=\"x\n\n<!--P1-->\nNext."},
      {"an HTML block left unfinished",
       {"<div class=\"a", "Next."},
       "<!--P0-->\n<div class=\"a\">\n\n<!--P1-->\nNext."},
      {"a processing instruction",
       {"<?php echo $a;", "# Next"},
       "<!--P0-->\n<?php echo $a;?>\n\n<!--P1-->\n# Next"},
      {"an HTML listing keeps its tags and blank lines",
       {"```html\n<p>a<br>b</p>\n\n\n<b>c</b>\n```", "<b>d</b>"},
       "<!--P0-->\n```html\n<p>a<br>b</p>\n\n\n<b>c</b>\n```\n\n<!--P1-->\n**d**"},
      {"a listing the OCR split over two pages",
       {"Intro:\n\n```\none\ntwo", "three\n```\n\nAfter <b>it</b>.", "Last."},
       "<!--P0-->\nIntro:\n\n```\none\ntwo\nthree\n```\n\n<!--P1-->\n\nAfter **it**.\n\n"
       "<!--P2-->\nLast."},
      {"a listing over a page whose fences pair up ends with its page",
       {"```\none", "Prose.\n\n```\ncode\n```"},
       "<!--P0-->\n```\none\n```\n\n<!--P1-->\nProse.\n\n```\ncode\n```"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(join_marked_pages(marked(c.pages)).value().markdown, c.expected) << c.name;
  }
}

// Listings over page ends as the next page's fence lines show them: code stays code, prose
// stays prose, a chapter heading after a closing fence opens its page.
TEST(PageJoinTest, AListingGoesOnWhereTheNextPagesFenceLinesShowIt) {
  struct Case {
    const char* name;
    std::vector<std::string> pages;
    const char* expected;
  };
  const Case cases[] = {
      {"three listings, each split over two pages",
       {"```\na", "b\n```\n\nc\n\n```\nd", "e\n```\n\nf", "g\n\n```\nh", "LOST\n```\n\ni"},
       "<!--P0-->\n```\na\nb\n```\n\n<!--P1-->\n\nc\n\n```\nd\ne\n```\n\n<!--P2-->\n\nf\n\n"
       "<!--P3-->\ng\n\n```\nh\nLOST\n```\n\n<!--P4-->\n\ni"},
      {"a stray fence, then a chapter and a listing that runs on",
       {"Text.\n\n```", "# Chapter 2\n\nIts prose.\n\n```\ndef f():", "    pass\n```\n\nMore."},
       "<!--P0-->\nText.\n\n```\n```\n\n<!--P1-->\n# Chapter 2\n\nIts prose.\n\n```\ndef f():\n"
       "    pass\n```\n\n<!--P2-->\n\nMore."},
      {"the OCR fenced a continuation itself and opens a listing that runs on",
       {"```\none\ntwo", "```\nthree\n```\n\nProse.\n\n```\nfour", "```\nfive\n```\n\nEnd."},
       "<!--P0-->\n```\none\ntwo\n```\n\n<!--P1-->\n```\nthree\n```\n\nProse.\n\n```\nfour\n```"
       "\n\n<!--P2-->\n```\nfive\n```\n\nEnd."},
      {"a page closes one listing and opens the next",
       {"Listing:\n\n```\nline one", "tail\n```\n\nProse mid.\n\n```\nopen again"},
       "<!--P0-->\nListing:\n\n```\nline one\ntail\n```\n\n<!--P1-->\n\nProse mid.\n\n```\n"
       "open again\n```"},
      {"a page closes the listing and opens a chapter",
       {"```\ncode", "```\n\n# Chapter Three\n\nProse of three."},
       "<!--P0-->\n```\ncode\n```\n\n<!--P1-->\n\n# Chapter Three\n\nProse of three."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(join_marked_pages(marked(c.pages)).value().markdown, c.expected) << c.name;
  }
}

// A listing in a list item or a quote split over two pages is one listing, the prose after it
// prose; a tag left unfinished in a quote ends with its page; the continued lines keep their
// indentation.
TEST(PageJoinTest, ListingsAndTagsInQuotesAndListItemsEndOrGoOnAsAtTheTopLevel) {
  struct Case {
    const char* name;
    std::vector<std::string> pages;
    const char* expected;
  };
  const Case cases[] = {
      {"a listing in a list item",
       {"- Step:\n\n  ```\n  a = 1", "  b = 2\n  ```\n\nProse after."},
       "<!--P0-->\n- Step:\n\n  ```\n  a = 1\n  b = 2\n  ```\n\n<!--P1-->\n\nProse after."},
      {"a listing in a quote",
       {"> ```\n> a = 1", "> b = 2\n> ```\n\nProse after."},
       "<!--P0-->\n> ```\n> a = 1\n> b = 2\n> ```\n\n<!--P1-->\n\nProse after."},
      {"a tag left unfinished in a quote",
       {"> <div class=\"note", "Next page."},
       "<!--P0-->\n> <div class=\"note\">\n\n<!--P1-->\nNext page."},
      {"an indented continuation",
       {"```python\ndef f():\n    x = 1", "    return x\n```\n\nProse."},
       "<!--P0-->\n```python\ndef f():\n    x = 1\n    return x\n```\n\n<!--P1-->\n\nProse."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(join_marked_pages(marked(c.pages)).value().markdown, c.expected) << c.name;
  }
}

// Books whose listings run over page ends, one after another: each line of each page is in the
// book once, in order, on its own page or carried onto the end of the page before it.
TEST(PageJoinTest, EveryLineOfListingsOverPageEndsIsInTheBookOnceInOrder) {
  const std::vector<std::vector<std::string>> books = {
      {"```\na", "b\n```\n\nc\n\n```\nd", "e\n```\n\nf", "g\n\n```\nh", "LOST\n```\n\ni"},
      {"```\na", "b\n```\n\n```\nc", "d\n```\n\n```\ne", "f\n```\n\nEnd."},
      {"Text.\n\n```", "# Chapter 2\n\nIts prose.\n\n```\ndef f():", "    pass\n```\n\nMore."},
      {"```\none\ntwo", "```\nthree\n```\n\nProse.\n\n```\nfour", "```\nfive\n```\n\nEnd."},
      {"Listing:\n\n```\nline one", "tail\n```\n\nProse mid.\n\n```\nopen again", "last\n```"},
      {"```\na", "```", "```\nb", "c\n```\n```\n```", "~~~\nd", "e\n~~~"},
  };
  for (const auto& texts : books) {
    std::vector<std::string> markers;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      markers.push_back("<!--P" + std::to_string(i) + "-->");
    }
    const std::string book = join_marked_pages(marked(texts)).value().markdown;
    EXPECT_EQ(testing::lines_out_of_place(texts, markers, book), std::nullopt) << book;
  }
}

}  // namespace
}  // namespace tessarine::pdf

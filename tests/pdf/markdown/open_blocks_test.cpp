/*
 * Covers what happens when a page's Markdown stops inside something still open. end_open_blocks
 * appends what is needed to close it, so that the next page is not swallowed. For code listings
 * there is a second route: find_open_end describes what the page leaves open, and
 * listing_continuation takes that with the next page's text and returns how many of its leading
 * bytes belong to the listing, zero meaning none. The closing tables also feed each result back
 * in, since a closed page must not change again.
 */
#include <gtest/gtest.h>

#include <cstddef>

#include "pdf/markdown/open_blocks.hpp"

namespace tessarine::pdf {
namespace {

// When a page needs no closing, expected repeats it exactly.
struct Case {
  const char* name;
  const char* page;
  const char* expected;
};

TEST(OpenBlocksTest, ClosesOnlyATopLevelFenceLeftOpenAtThePageEnd) {
  // The added fence repeats the opening one's character and length, since a shorter or different
  // fence would be content: four backticks are closed by four. It starts at the left margin even
  // if the opening fence was indented. A line feed is added only when the last line lacks one.
  // Fences inside a list item or quote get nothing, because Markdown ends them with their
  // container.
  const Case cases[] = {
      {"empty page", "", ""},
      {"no fence", "Plain words.\n", "Plain words.\n"},
      {"backticks inside a line are no fence", "Use ```x``` here", "Use ```x``` here"},
      {"open fence", "Intro\n\n```\ncode", "Intro\n\n```\ncode\n```"},
      {"open fence ending in a line feed", "```\ncode\n", "```\ncode\n```"},
      {"open fence with blank lines at the end", "```\ncode\n\n\n", "```\ncode\n\n\n```"},
      {"closed fence", "```\ncode\n```", "```\ncode\n```"},
      {"closed fence, prose after it", "```\ncode\n```\nMore.", "```\ncode\n```\nMore."},
      {"stray fence as the last line", "Text.\n\n```", "Text.\n\n```\n```"},
      {"stray fence interrupting a paragraph", "Text.\n```\n", "Text.\n```\n```"},
      {"tilde fence", "~~~\ncode", "~~~\ncode\n~~~"},
      {"tilde line does not close a backtick fence", "```\ncode\n~~~", "```\ncode\n~~~\n```"},
      {"longer fence: a shorter line is content", "````\ncode\n```", "````\ncode\n```\n````"},
      {"a longer closing fence closes", "```\ncode\n`````", "```\ncode\n`````"},
      {"info string", "```bash\necho $HOME", "```bash\necho $HOME\n```"},
      {"a fence line with words does not close", "```\ncode\n``` x", "```\ncode\n``` x\n```"},
      {"closing fence indented three spaces", "```\ncode\n   ```", "```\ncode\n   ```"},
      {"a line indented four spaces is content", "```\ncode\n    ```", "```\ncode\n    ```\n```"},
      {"indented opening fence", "  ```\ncode", "  ```\ncode\n```"},
      {"fence in a list item", "- item\n\n  ```\n  code", "- item\n\n  ```\n  code"},
      {"fence in a quote", "> ```\n> code", "> ```\n> code"},
      {"indented code block", "    ```\n    code", "    ```\n    code"},
      {"crlf, open", "```\r\ncode\r\n", "```\r\ncode\r\n```"},
      {"crlf, open without a last line ending", "```\r\ncode", "```\r\ncode\n```"},
      {"crlf, closed", "```\r\ncode\r\n```\r\n", "```\r\ncode\r\n```\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(end_open_blocks(c.page), c.expected) << c.name;
    // A closing mark that was not recognised on the second pass would be added again, so this also
    // proves that the added line really closes the block.
    EXPECT_EQ(end_open_blocks(c.expected), c.expected) << c.name << ": closed for good";
  }
}

TEST(OpenBlocksTest, EndsAnHtmlBlockOrTagLeftOpenAtThePageEnd) {
  // Markdown ends comments, processing instructions, declarations and character data only at their
  // own closing mark, blank lines or not, and pre or script at an end tag; these need an ending. A
  // div block ends at a blank line, so only a tag cut off in the middle is completed. Endings go
  // on from the inside out: in the pre block with class="x cut off, first the quote, then the
  // angle bracket, then the end tag on its own line. A quote with no equals sign before it opens
  // no value and gets only the angle bracket.
  const Case cases[] = {
      {"processing instruction", "Text.\n\n<?php echo $a;", "Text.\n\n<?php echo $a;?>"},
      {"processing instruction with an arrow", "<?php $a->b();", "<?php $a->b();?>"},
      {"closed processing instruction", "<?php echo $a; ?>", "<?php echo $a; ?>"},
      {"comment", "<!-- note", "<!-- note-->"},
      {"comment over lines", "<!-- note\nmore", "<!-- note\nmore-->"},
      {"closed comment", "<!-- note -->", "<!-- note -->"},
      {"declaration", "<!DOCTYPE html", "<!DOCTYPE html>"},
      {"character data", "<![CDATA[ x < y", "<![CDATA[ x < y]]>"},
      {"pre block", "<pre>\nline one", "<pre>\nline one\n</pre>"},
      {"pre block ending in a line feed", "<pre>\nline one\n", "<pre>\nline one\n</pre>"},
      {"pre block in capitals", "<PRE>\nx", "<PRE>\nx\n</pre>"},
      {"closed pre block", "<pre>\nx\n</pre>", "<pre>\nx\n</pre>"},
      {"script block", "<script>\nif (a<b) {", "<script>\nif (a<b) {\n</script>"},
      {"an unfinished tag in a pre block", "<pre>\n<b class=\"x", "<pre>\n<b class=\"x\">\n</pre>"},
      {"unfinished start tag", "<div class=\"a\"", "<div class=\"a\">"},
      {"attribute value left open", "<div class=\"a", "<div class=\"a\">"},
      {"single-quoted value left open", "<div title='a b", "<div title='a b'>"},
      {"unfinished tag on a later line", "<div>\ntext <span id=x", "<div>\ntext <span id=x>"},
      {"a quote that is no attribute value", "<div data-x=1 \"", "<div data-x=1 \">"},
      {"finished div block", "<div class=\"a\">\ntext", "<div class=\"a\">\ntext"},
      {"a tag in a paragraph is text", "Use <div class=\"a", "Use <div class=\"a"},
      {"HTML block in a list item", "- <?php echo $a;", "- <?php echo $a;"},
      {"a processing instruction runs over blank lines", "<?php echo 1;\n\nText.",
       "<?php echo 1;\n\nText.?>"},
      {"an HTML block before the last block", "<div>\n\nText.", "<div>\n\nText."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(end_open_blocks(c.page), c.expected) << c.name;
    // An ending of the wrong kind, such as a bare angle bracket while a quoted value is still
    // open, would leave something for the second pass to add.
    EXPECT_EQ(end_open_blocks(c.expected), c.expected) << c.name << ": ended for good";
  }
}

TEST(OpenBlocksTest, AListingGoesOnOnlyIntoAPageWhoseFirstFenceLineClosesIt) {
  struct ContinuationCase {
    const char* name;
    const char* page;
    const char* next_page;
    std::size_t carried;  // bytes of the next page that carry the listing on
  };
  const ContinuationCase cases[] = {
      {"closed on the next page", "```\none", "two\n```\n\nProse.", 8},
      {"closed by its last line", "```\none", "two\n```", 7},
      {"a longer closing fence", "````\none", "two\n`````\nProse.", 10},
      {"the next page's fences pair up", "```\none", "Prose.\n\n```\ncode\n```\n", 0},
      {"a pair after the closing line", "```\none", "two\n```\n\n```\nx\n```\n", 8},
      {"the first fence line opens a block", "```\none", "two\n```python\nx", 0},
      {"a shorter fence does not close", "````\none", "two\n```\nx", 0},
      {"another fence character", "```\none", "two\n~~~\nx", 0},
      {"no fence line", "```\none", "two\nthree", 0},
      {"crlf", "```\r\none", "two\r\n```\r\nProse.", 10},
      {"nothing open", "```\none\n```", "two\n```\nx", 0},
      {"an open HTML block is no listing", "<pre>\none", "two\n```\nx", 0},
  };
  for (const ContinuationCase& c : cases) {
    // The opening fence's character and length are known only from the first page, so its open end
    // has to be found before the next page can be judged.
    EXPECT_EQ(listing_continuation(find_open_end(c.page), c.next_page), c.carried) << c.name;
  }
}

// The next page's fence lines, read with the lines around them, say whether it goes on with the
// listing: a fence with an info string only opens; a closing fence follows a code line and is
// followed by a blank line, prose or the page's end; an opening fence follows a blank line, prose
// or the page's start and is followed by code. Where the evidence does not choose, the listing
// ends with its page.
TEST(OpenBlocksTest, TheNextPagesFenceLinesSayWhetherItGoesOnWithTheListing) {
  struct ContinuationCase {
    const char* name;
    const char* page;
    const char* next_page;
    std::size_t carried;  // bytes of the next page that carry the listing on
  };
  // What follows a fence on the page's first line decides its role: before "three" it opens a
  // listing, giving 0, and before a blank line it closes one, giving 4 bytes. A line starting with
  // # is not taken as a heading by itself: "# comment" and "y = 2" stand right above a fence, so
  // they are code, and 10 + 6 + 4 = 20 bytes go on. A tilde line is plain content to a backtick
  // listing and is counted with it.
  const ContinuationCase cases[] = {
      {"a stray fence, then a heading and prose before a listing of the next page's own",
       "Text.\n\n```", "# Chapter 2\n\nIts prose.\n\n```\ndef f():", 0},
      {"the listing closed, then one opened that runs on", "Listing:\n\n```\nline one",
       "tail\n```\n\nProse mid.\n\n```\nopen again", 9},
      {"an indented code line, then the closing fence", "```\ndef f():", "    pass\n```\n\nMore.",
       13},
      {"the OCR fenced the continuation itself", "```\none\ntwo",
       "```\nthree\n```\n\nProse.\n\n```\nfour", 0},
      {"the closing fence, then a chapter", "```\ncode", "```\n\n# Chapter Three\n\nProse.", 4},
      {"a Python comment first", "```python\nx = 1", "# comment\ny = 2\n```\n\nProse.", 20},
      {"only the opening fence on the page", "Text.\n\n```", "code\nmore\n```\n\nAfter.", 14},
      {"a fence with an info string only opens", "```\none", "two\n```python\nx\n```\n\nProse.", 0},
      {"a closing fence after a blank line", "```\none", "two\n\n```\n\nProse.", 0},
      {"both readings fit: the one whose fences pair up", "```\none",
       "Prose.\n```\ncode\n```\nMore text.", 0},
      {"a listing of another fence in the continuation", "```\none", "two\n~~~\nthree\n```\n", 18},
  };
  for (const ContinuationCase& c : cases) {
    // Zero is also the answer when the evidence is undecided; the listing is then closed on its
    // own page and the next page is left whole.
    EXPECT_EQ(listing_continuation(find_open_end(c.page), c.next_page), c.carried) << c.name;
  }
}

// A listing in a quote or list item goes on with the next page's lines that carry the marks of
// its containers, up to its closing fence; a line without them ends it with its page.
TEST(OpenBlocksTest, AListingInAQuoteOrListItemGoesOnWithLinesThatCarryItsMarks) {
  struct ContinuationCase {
    const char* name;
    const char* page;
    const char* next_page;
    std::size_t carried;  // bytes of the next page that carry the listing on
  };
  const ContinuationCase cases[] = {
      {"a list item", "- Step:\n\n  ```\n  a = 1", "  b = 2\n  ```\n\nProse after.", 14},
      {"a quote", "> ```\n> a = 1", "> b = 2\n> ```\n\nProse after.", 14},
      {"an ordered item", "1. Step:\n\n   ```\n   a = 1", "   b = 2\n   ```\n\nAfter.", 16},
      {"a quote in a list item", "- > ```\n  > a = 1", "  > b = 2\n  > ```\n\nAfter.", 18},
      {"a blank line in a list item's listing", "- x\n\n  ```\n  a", "  b\n\n  c\n  ```\n\nAfter.",
       15},
      {"a line without the quote's mark", "> ```\n> a = 1", "b = 2\n> ```\n\nProse.", 0},
      {"a line indented less than the item", "- Step:\n\n  ```\n  a = 1", "b = 2\n  ```\n\nAfter.",
       0},
  };
  for (const ContinuationCase& c : cases) {
    EXPECT_EQ(listing_continuation(find_open_end(c.page), c.next_page), c.carried) << c.name;
  }
}

TEST(OpenBlocksTest, EndsATagLeftUnfinishedInAQuoteOrListItem) {
  // Leaving the quote or list item ends the Markdown block but not the tag: in the finished HTML
  // an open attribute value would run on to the next quote character. That is why tags are
  // completed inside containers while fences there are left alone. Only the missing characters are
  // added, on the same line, so no container marks are needed.
  const Case cases[] = {
      {"attribute value in a quote", "> <div class=\"note", "> <div class=\"note\">"},
      {"single-quoted value in a list item", "- <div title='a", "- <div title='a'>"},
      {"a tag in a quote after other blocks", "> Text.\n>\n> <div class=\"a\"",
       "> Text.\n>\n> <div class=\"a\">"},
      {"a tag in a list item in a quote", "> - <div id=x", "> - <div id=x>"},
      {"a finished tag in a quote", "> <div class=\"a\">\n> text", "> <div class=\"a\">\n> text"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(end_open_blocks(c.page), c.expected) << c.name;
    EXPECT_EQ(end_open_blocks(c.expected), c.expected) << c.name << ": ended for good";
  }
}

}  // namespace
}  // namespace tessarine::pdf

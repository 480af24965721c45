/*
 * Checks close_open_fence, which returns a page's Markdown with a closing fence added when a code
 * fence outside any list or quote is still open at the end. Its table is the one that the
 * open-blocks tests run on end_open_blocks, so the two functions have to agree on fences, and a
 * changed rule must be changed in both tables.
 */
#include <gtest/gtest.h>

#include "pdf/markdown/open_fence.hpp"

namespace tessarine::pdf {
namespace {

struct Case {
  const char* name;
  const char* page;
  const char* expected;
};

TEST(OpenFenceTest, ClosesOnlyATopLevelFenceLeftOpenAtThePageEnd) {
  // Some rows differ only in the last line. Three spaces before a closing fence are allowed and
  // four make it content, so the second page gets another fence. A fence with nothing after it
  // still opens a block and is closed by a copy of itself. Carriage returns stay as they are, and
  // a line feed that has to be added is a plain one.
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
    EXPECT_EQ(close_open_fence(c.page), c.expected) << c.name;
    // Running the result through once more shows that the added fence is read as a closing one and
    // not as the start of a new block.
    EXPECT_EQ(close_open_fence(c.expected), c.expected) << c.name << ": closed for good";
  }
}

}  // namespace
}  // namespace tessarine::pdf

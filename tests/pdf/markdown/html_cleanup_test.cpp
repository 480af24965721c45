#include <gtest/gtest.h>

#include "pdf/markdown/html_cleanup.hpp"

namespace tessarine::pdf {
namespace {

TEST(HtmlCleanupTest, Table) {
  struct Case {
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      {"a<br>b<BR />c", "a  \nb  \nc"},
      {"<p class=\"x\">Para</p>", "\n\nPara\n\n"},
      {"<div><span style=\"a\">x</span></div>", "x"},
      {"<strong>b</strong> <b>c</b> <em>d</em> <i>e</i>", "**b** **c** *d* *e*"},
      {"<section id=s><header>H</header></section>", "H"},
      {"<P>upper</P> <table><tr><td>1</td></tr></table> &amp;",
       "<P>upper</P> <table><tr><td>1</td></tr></table> &amp;"},
      {"a\n\n\n\nb", "a\n\nb"},
      {"<pre>keep</pre> <param>", "<pre>keep</pre> <param>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clean_html_tags(c.input).value(), c.expected) << c.input;
  }
}

}  // namespace
}  // namespace tessarine::pdf

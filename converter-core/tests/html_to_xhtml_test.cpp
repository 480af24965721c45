#include "converter/html_to_xhtml.hpp"

#include <gtest/gtest.h>

namespace tessarine::converter::epub_generator {
namespace {

struct NormalisationCase {
  const char* name;
  const char* input;
  const char* expected;
};

TEST(HtmlToXhtmlTest, NormalisesEveryCaseOfTheTable) {
  const NormalisationCase cases[] = {
      {"bare line break", "a<br>b", "a<br />b"},
      {"self-closed line break", "a<br/>b", "a<br/>b"},
      {"self-closed with space", "a<br />b", "a<br />b"},
      {"image loses loading and decoding",
       R"(<img src="a.png" alt="A" loading="lazy" decoding="async">)",
       R"(<img src="a.png" alt="A" />)"},
      {"formula image loses data attribute only",
       R"(<img class="math-display" style="height: 2em" src="m.png" data-tall="true">)",
       R"(<img class="math-display" style="height: 2em" src="m.png" />)"},
      {"stray void end tags vanish", "x</br><p>y</img></p></ br >", "x<p>y</p>"},
      {"upper-case tags untouched", "<BR><IMG SRC=\"a.png\">", "<BR><IMG SRC=\"a.png\">"},
      {"single-quoted and unquoted values", "<img sizes='100vw' srcset=a.png src=\"b.png\">",
       "<img src=\"b.png\" />"},
      {"value-less attribute stays", "<img loading src=\"a.png\">",
       "<img loading src=\"a.png\" />"},
      {"spaces around equals stay", "<img loading = \"lazy\">", "<img loading = \"lazy\" />"},
      {"attribute-like text outside tags", "<p>set loading=lazy here</p>", "<p>set here</p>"},
      {"colgroup untouched", "<table><colgroup><col span=\"2\"></colgroup></table>",
       "<table><colgroup><col span=\"2\" /></colgroup></table>"},
      {"names that only start like void ones", "<image x><metadata><basefont><wbrx>",
       "<image x><metadata><basefont><wbrx>"},
      {"task-list input stays", R"(<input type="checkbox" disabled="" />)",
       R"(<input type="checkbox" disabled="" />)"},
      {"attributes on their own lines", "<hr\n  class=\"x\"\n>", "<hr class=\"x\" />"},
      {"empty text", "", ""},
      {"text without tags", "plain & simple", "plain & simple"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(html_to_xhtml(c.input), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tessarine::converter::epub_generator

/*
 * Feeds HTML fragments to html_to_xhtml and compares the whole result with the expected text, so a
 * lost space counts as much as a lost tag. The tables pin down two jobs: closing void elements the
 * XML way, and dropping attributes such as loading, decoding, srcset, sizes and data-* from tags.
 * The first covers the basic forms, the second separates tags from text and comments, and the
 * third separates attributes from words inside quoted values. The tests share only the row type.
 */
#include "converter/html_to_xhtml.hpp"

#include <gtest/gtest.h>

namespace tessarine::converter::epub_generator {
namespace {

// One row of a table. The name appears only in the failure message, so it should tell the rows of
// its table apart.
struct NormalisationCase {
  const char* name;
  const char* input;
  const char* expected;
};

TEST(HtmlToXhtmlTest, NormalisesEveryCaseOfTheTable) {
  // Several rows mark limits of the conversion. A void tag that is already closed keeps its
  // spelling, so <br/> gains no space. Upper-case tags get no slash. An attribute is dropped only
  // when its name touches the equals sign: loading without a value and loading = "lazy" both stay.
  // A dropped attribute takes the white space before it along, which is why alt="A" is followed
  // directly by " />". Names are matched whole, so colgroup is not taken for col.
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
      {"attribute-like text outside tags", "<p>set loading=lazy here</p>",
       "<p>set loading=lazy here</p>"},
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
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch.
  for (const auto& c : cases) {
    EXPECT_EQ(html_to_xhtml(c.input), c.expected) << c.name;
  }
}

// Only markup loses the attributes e-book readers reject: text, character references, code
// (whose "<" the renderer escapes) and comments keep every character, beside tags that lose them
// exactly as before.
TEST(HtmlToXhtmlTest, DropsAttributesFromTagsOnly) {
  // The comment rows fix where a comment ends: <!--> and <!---> are complete at once, so the i
  // tags after them lose their data attributes, while an unclosed <!-- runs to the end of the
  // input and keeps everything. A > inside quotes does not end a tag, so in title="a > b"
  // data-x="1" the second attribute still goes. End tags, upper-case tags and a tag cut off by the
  // end of the input lose attributes too.
  const NormalisationCase cases[] = {
      {"prose that reads like attributes",
       "<p>Call f(x, sizes=[1, 2]) and set loading=lazy here.</p>",
       "<p>Call f(x, sizes=[1, 2]) and set loading=lazy here.</p>"},
      {"block code with an escaped script tag",
       "<pre><code>&lt;script src=&quot;x.js&quot; crossorigin=&quot;anonymous&quot;&gt;"
       "&lt;/script&gt;\n</code></pre>",
       "<pre><code>&lt;script src=&quot;x.js&quot; crossorigin=&quot;anonymous&quot;&gt;"
       "&lt;/script&gt;\n</code></pre>"},
      {"code spans with an image and a data attribute",
       "<p><code>&lt;img srcset=&quot;a.png 2x&quot;&gt;</code> and "
       "<code>&lt;p data-x=&quot;1&quot;&gt;</code></p>",
       "<p><code>&lt;img srcset=&quot;a.png 2x&quot;&gt;</code> and "
       "<code>&lt;p data-x=&quot;1&quot;&gt;</code></p>"},
      {"unquoted-looking text after a character reference", "<p>&quot; data-x=1 &#9; sizes=a</p>",
       "<p>&quot; data-x=1 &#9; sizes=a</p>"},
      {"comments", "<!-- <span data-x=\"1\"> loading=lazy --><p>a</p><!-- sizes=b",
       "<!-- <span data-x=\"1\"> loading=lazy --><p>a</p><!-- sizes=b"},
      {"comments closed at once", "<!--> sizes=a<i data-x=\"1\">b</i><!---><i data-y=\"2\">c</i>",
       "<!--> sizes=a<i>b</i><!---><i>c</i>"},
      {"a tag beside the same words as text",
       "<p>set loading=lazy <img src=\"a.png\" loading=\"lazy\"> data-x=1</p>",
       "<p>set loading=lazy <img src=\"a.png\" /> data-x=1</p>"},
      {"a tag after a comment", "<!-- x --><span data-x=\"1\" title=\"t\">y</span>",
       "<!-- x --><span title=\"t\">y</span>"},
      {"a quoted value holding > and <",
       "<span title=\"a > b\" data-x=\"1\">c</span><span title=\"x<b data-y=1>\" "
       "sizes=\"2\">d</span> sizes=e",
       "<span title=\"a > b\">c</span><span title=\"x<b data-y=1>\">d</span> sizes=e"},
      {"an end tag", "<p>a</p data-x=\"1\"> data-x=2", "<p>a</p> data-x=2"},
      {"an upper-case tag", "<IMG SRC=\"a.png\" loading=\"lazy\">", "<IMG SRC=\"a.png\">"},
      {"a tag left open at the end", "<p>a sizes=b</p><span data-x=1 title=c",
       "<p>a sizes=b</p><span title=c"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(html_to_xhtml(c.input), c.expected) << c.name;
  }
}

// An attribute goes only where it stands as an attribute of its tag: words in another
// attribute's quoted value that read like one stay, while the tag's own attributes go as before.
TEST(HtmlToXhtmlTest, KeepsAttributeLikeWordsInsideOtherAttributesValues) {
  // The last row shows why values must be read from left to right. Searching for loading="..."
  // anywhere would start inside the title and take loading=" loading=" as one attribute, breaking
  // both. Read in order, the title ends at its second quote and only the real loading="lazy" is
  // dropped. The row with alt = " srcset=a.png" asks the same of a value set apart from its equals
  // sign by spaces.
  const NormalisationCase cases[] = {
      {"a link title", R"(<a href="https://example.com" title="set loading=lazy here">docs</a>)",
       R"(<a href="https://example.com" title="set loading=lazy here">docs</a>)"},
      {"alt text whose unquoted-looking value would take the closing quote",
       R"(<img src="a.png" alt="see sizes=[1,2]" />)",
       R"(<img src="a.png" alt="see sizes=[1,2]" />)"},
      {"alt text with a call", R"html(<img src="a.png" alt="f(x, sizes=[1, 2])">)html",
       R"html(<img src="a.png" alt="f(x, sizes=[1, 2])" />)html"},
      {"single-quoted values and data attributes",
       "<span title='a data-x=1 b' data-y=\"2\" lang=\"en crossorigin=x\">c</span>",
       "<span title='a data-x=1 b' lang=\"en crossorigin=x\">c</span>"},
      {"a value spaced from its equals sign", "<img alt = \" srcset=a.png\" loading=lazy>",
       "<img alt = \" srcset=a.png\" />"},
      {"a value holding a quoted dropped attribute",
       R"(<img title='x loading="lazy" y' decoding="async" src="a.png">)",
       R"(<img title='x loading="lazy" y' src="a.png" />)"},
      {"a title holding a quote before the tag's own attribute",
       R"(<img title="x loading=" loading="lazy" src="a.png">)",
       R"(<img title="x loading=" src="a.png" />)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(html_to_xhtml(c.input), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tessarine::converter::epub_generator

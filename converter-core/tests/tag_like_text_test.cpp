/*
 * Checks which raw HTML in Markdown stays markup and which becomes visible text, such as the <U>
 * in Vec<U>. The rendered helpers parse the Markdown, pass the events through
 * with_tag_like_text_as_text and render the outcome, the same path for each expected string. The
 * tests cover tags that turn into text, markup that must stay, and the independence of top-level
 * blocks from one another.
 */
#include "converter/tag_like_text.hpp"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "document/markdown/html_renderer.hpp"
#include "document/markdown/parser.hpp"

namespace tessarine::converter {
namespace {

using markdown::Event;

// The conversion returns nullopt when it has nothing to change, and then the original events are
// rendered. Otherwise the new events are owned by with_text, which has to stay alive until
// render_html has read the span over them.
std::string rendered(std::span<const Event> events) {
  const auto with_text = with_tag_like_text_as_text(events);
  return markdown::render_html(with_text ? std::span<const Event>(*with_text) : events);
}

// The parsed events are a temporary that lasts until the inner call returns, long enough because
// the result is a string of its own.
std::string rendered(const std::string& markdown) {
  return rendered(markdown::parse(markdown));
}

struct Case {
  const char* name;
  const char* markdown;
  const char* html;  // as rendered after the raw HTML that is text became text
};

// Which raw HTML of OCR text is markup: one rule for every block of the book.
TEST(TagLikeTextTest, RawHtmlIsMarkupOnlyWhereHtmlWouldReadItSo) {
  // A known element needs its end tag within the same paragraph, heading or cell. In "<b>one
  // <b>two</b> three" the end tag goes to the inner start tag, so the outer one becomes text. A
  // slash doesn't close an element such as u. Unknown names become text even when paired, and so
  // does an unknown end tag, while a stray known end tag stays. An HTML block of unknown elements
  // may be read again as Markdown, which is why *the* turns into emphasis there.
  const Case cases[] = {
      {"generics named like elements", "A Vec<U> holds values. Use Box<A> or List<Object> here.",
       "<p>A Vec&lt;U&gt; holds values. Use Box&lt;A&gt; or List&lt;Object&gt; here.</p>\n"},
      {"more generics named like elements", "Pair<B>, List<Option> and Stack<Header>.",
       "<p>Pair&lt;B&gt;, List&lt;Option&gt; and Stack&lt;Header&gt;.</p>\n"},
      {"generics with unknown names", "Templates: std::vector<T> holds T; List<String> too.",
       "<p>Templates: std::vector&lt;T&gt; holds T; List&lt;String&gt; too.</p>\n"},
      {"underline left open", "Note <u>underlined words",
       "<p>Note &lt;u&gt;underlined words</p>\n"},
      {"link left open", "See <a href=\"https://x.org\">text",
       "<p>See &lt;a href=&quot;https://x.org&quot;&gt;text</p>\n"},
      {"code left open", "Type <code>ls -l", "<p>Type &lt;code&gt;ls -l</p>\n"},
      {"small left open", "Some <small>fine print", "<p>Some &lt;small&gt;fine print</p>\n"},
      {"script left open", "Map<Script> here", "<p>Map&lt;Script&gt; here</p>\n"},
      {"known element written closed by a slash", "a <u/> b", "<p>a &lt;u/&gt; b</p>\n"},
      {"closed in the next paragraph only", "Start <u>here\n\nand end</u> there.",
       "<p>Start &lt;u&gt;here</p>\n<p>and end</u> there.</p>\n"},
      {"the outer of two of one name", "<b>one <b>two</b> three",
       "<p>&lt;b&gt;one <b>two</b> three</p>\n"},
      {"in a heading", "## Using Vec<U>", "<h2>Using Vec&lt;U&gt;</h2>\n"},
      {"in a table cell", "| a | b |\n|---|---|\n| Box<A> | <b>x</b> |",
       "<table>\n<thead>\n<tr>\n<th>a</th>\n<th>b</th>\n</tr>\n</thead>\n<tbody>\n<tr>\n"
       "<td>Box&lt;A&gt;</td>\n<td><b>x</b></td>\n</tr>\n</tbody>\n</table>\n"},
      {"unknown element inline", "<Warning>Check the cable.</Warning>",
       "<p>&lt;Warning&gt;Check the cable.&lt;/Warning&gt;</p>\n"},
      {"unknown void-looking element inline", "Use <responsive-image src=\"foo.jpg\" /> here.",
       "<p>Use &lt;responsive-image src=&quot;foo.jpg&quot; /&gt; here.</p>\n"},
      {"unknown end tag that closes nothing", "done</Warning> here",
       "<p>done&lt;/Warning&gt; here</p>\n"},
      {"unknown element as an HTML block", "<Warning>  \nCheck *the* cable.\n</Warning>",
       "<p>&lt;Warning&gt;<br />\nCheck <em>the</em> cable.\n&lt;/Warning&gt;</p>\n"},
      {"unknown void-looking element as an HTML block", "<responsive-image src=\"foo.jpg\" />",
       "<p>&lt;responsive-image src=&quot;foo.jpg&quot; /&gt;</p>\n"},
      {"unknown element in an HTML block of known ones", "<div>\n<T>x</T>\n</div>",
       "<div>\n&lt;T&gt;x&lt;/T&gt;\n</div>\n"},
      {"unknown element in an HTML block beside other text", "<T>\nif a < b\n",
       "&lt;T&gt;\nif a < b\n"},
      {"an escaped tag in an HTML block of prose", "<T>\n\\<X> and \\\\<Y>",
       "<p>&lt;T&gt;\n&lt;X&gt; and \\&lt;Y&gt;</p>\n"},
      {"an image's description", "![a <u> b](x.png) for Vec<U>",
       "<p><img src=\"x.png\" alt=\"a  b\" /> for Vec&lt;U&gt;</p>\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rendered(c.markdown), c.html) << c.name;
  }
}

// The OCR's real inline HTML, void elements and HTML blocks of known elements stay as written.
TEST(TagLikeTextTest, RealMarkupStaysAsWritten) {
  // Names match without regard to case, so <B> pairs with </b>, and elements may overlap as in
  // <b><i>crossed</b></i>. Inside svg the names circle and title count as markup, with the slash
  // closing them. A known element left open inside a div block stays as well, unlike one in a
  // paragraph, and code is never raw HTML.
  const char* const cases[] = {
      "Water is H<sub>2</sub>O, x<sup>n</sup> grows, <small>small</small> words.",
      "One<br>two <img src=\"a.png\"> and <br/> <wbr> end",
      "<B>upper</b> and <b><i>crossed</b></i>",
      "[see <u>this](https://x.org) words</u>",
      "A dot <svg width=\"4\"><circle r=\"2\"/><title/></svg> and <math/> here.",
      "<div class=\"note\">\nA note <u>left open\n",
      "stray known end</u> and <!-- a comment --> stay",
      "```\nVec<U> and <u>code\n```",
      "`Box<A>` in a span",
  };
  for (const char* markdown : cases) {
    const std::vector<Event> events = markdown::parse(markdown);
    // Expecting nullopt is stricter than comparing HTML: the function must report that there was
    // nothing to change.
    EXPECT_EQ(with_tag_like_text_as_text(events), std::nullopt) << markdown;
  }
}

// A block comes out the same alone, as a preview page holds it, and within its chapter, after
// blocks that leave markup open.
TEST(TagLikeTextTest, EachTopLevelBlockIsJudgedOnItsOwn) {
  // Several blocks leave something open: math and mi in the first, div in the third, and u in one
  // list item with its end tag in the next. If that state leaked, an open math element could make
  // the later <String> pass as markup.
  const std::vector<std::string> blocks = {
      "<math>\n<mi>x",
      "After the formula, List<String> and Vec<U>.",
      "<div>\n<T>\n",
      "- one <u>left\n- two</u> and <Warning>",
      "> quoted Box<A> <b>bold</b>",
  };
  std::string whole;
  std::string alone;
  for (const std::string& block : blocks) {
    // The empty line ends an HTML block, so the open math or div doesn't swallow the block after
    // it.
    whole += block + "\n\n";
    alone += rendered(block);
  }
  EXPECT_EQ(rendered(whole), alone);
  // Equality alone would also hold if both renderings kept these tags as markup, so the expected
  // text is checked too.
  EXPECT_NE(alone.find("List&lt;String&gt; and Vec&lt;U&gt;."), std::string::npos) << alone;
}

}  // namespace
}  // namespace tessarine::converter

/*
 * Feeds raw HTML bodies to chapter_body_xhtml and checks what comes back, either against an exact
 * string or, for stranger markup, against two properties of the finished page. The usual path is
 * body, then generate_chapter_page, then xml_error and active_content, which give an empty
 * optional when they find nothing to report. The page is checked and not just the body, because a
 * body is a fragment with no root element of its own. The tests share no state, so they can run in
 * any order.
 */
#include "converter/xhtml_repair.hpp"

#include <gtest/gtest.h>

#include <string>

#include "converter/page_templates.hpp"
#include "epub_test_support.hpp"

namespace tessarine::converter::epub_generator {
namespace {

using namespace std::string_literals;
using epub_testing::active_content;
using epub_testing::xml_error;

// One row of the table below. The name goes into SCOPED_TRACE, so a failed expectation says which
// row it came from.
struct BodyCase {
  const char* name;
  std::string html;  // a rendered chapter body
  // Compared byte for byte, so spacing, attribute quotes and the form of void elements count: `<hr
  // />` and `<hr/>` would be different results.
  std::string expected;
};

// Raw HTML that OCR text carries into a chapter, and the body that goes into the page.
TEST(ChapterBodyXhtmlTest, RepairsBrokenOrActiveBodiesAndKeepsSoundOnes) {
  // The expected side also shows what an HTML parser adds by itself. In the value-less attribute
  // row, nowrap becomes nowrap="nowrap", and the tbody that HTML implies around the row appears in
  // the output, though the input has none.
  const BodyCase cases[] = {
      {"unknown tag is the text it was", "<p>A vector<int> of sizes.</p>\n",
       "<p>A vector&lt;int&gt; of sizes.</p>\n"},
      {"unknown tag with its own end tag", "<p>a <T>b</T> c & d</p>",
       "<p>a &lt;T&gt;b&lt;/T&gt; c &amp; d</p>"},
      {"named HTML entities", "<p>a&nbsp;b&eacute;</p>", "<p>a\u00A0b\u00E9</p>"},
      {"bare ampersand in raw HTML", "<p>AT&T</p>", "<p>AT&amp;T</p>"},
      {"form feed alone keeps the body", "<p>one\ftwo</p>\n", "<p>onetwo</p>\n"},
      {"noncharacters and controls", "<p>a\uFFFEb\uFFFFc\x01\x1F d</p>", "<p>abc d</p>"},
      {"reference to a control character", "<p>a&#12;b&#xFFFF;c</p>", "<p>abc</p>"},
      {"upper-case void element", "<p>a</p><HR><p>b</p>", "<p>a</p><hr /><p>b</p>"},
      {"value-less attribute", "<table><tr><td nowrap>x</td></tr></table>",
       "<table><tbody><tr><td nowrap=\"nowrap\">x</td></tr></tbody></table>"},
      {"unquoted attribute", "<p align=center>Title</p>", "<p align=\"center\">Title</p>"},
      {"unclosed element", "<p>x<sup>2</p>\n<p>y</p>", "<p>x<sup>2</sup></p>\n<p>y</p>"},
      {"comment with a double hyphen", "<!-- a -- b --->\n<p>x</p>",
       "<!-- a - - b - -->\n<p>x</p>"},
      {"chapter cut after a list opened", "<ul>\n<li>one</li>\n<li>two\n",
       "<ul>\n<li>one</li>\n<li>two\n</li></ul>"},
      {"chapter cut before a list closed", "<h1>Two</h1>\n</li>\n</ul>\n<p>after</p>\n",
       "<h1>Two</h1>\n\n\n<p>after</p>\n"},
      {"stray document end", "<p>a</p>\n</body></html>\n<p>b</p>\n", "<p>a</p>\n\n<p>b</p>\n"},
      {"script element", "<p>a</p>\n<script>alert(1)</script>\n<p>b</p>", "<p>a</p>\n\n<p>b</p>"},
      {"script in upper case", "<SCRIPT SRC=\"x.js\"></SCRIPT><p>a</p>", "<p>a</p>"},
      {"event attribute on a broken image", "<p><img src=x onerror=alert(1)></p>",
       "<p><img src=\"x\" /></p>"},
      {"event attribute in a well-formed body", "<p onclick=\"steal()\">a</p>", "<p>a</p>"},
      {"javascript link", "<p><a href=\"javascript:alert(1)\">x</a></p>", "<p><a>x</a></p>"},
      {"javascript link hidden by case, spaces and a tab",
       "<a href=\" JaVa&#9;Script:alert(1)\" title=\"t\">x</a>", "<a title=\"t\">x</a>"},
      {"script inside SVG", "<svg><script>alert(1)</script><circle r=\"1\"/></svg>",
       "<svg><circle r=\"1\"/></svg>"},
      {"embedded document", "<iframe srcdoc=\"<script>alert(1)</script>\"></iframe>", ""},
      // What loads from outside goes before the repair, so the rest of the chapter stays markup.
      {"unclosed frame",
       "<figure>\n<iframe src=\"https://example.invalid/frame\">\n<img src=\"f.png\" alt=\"f\">"
       "\n</figure>\n<p>After <b>it</b>.</p>\n<ul>\n<li>item</li>\n</ul>\n",
       "<figure>\n\n<img src=\"f.png\" alt=\"f\" />\n</figure>\n<p>After <b>it</b>.</p>\n<ul>\n"
       "<li>item</li>\n</ul>\n"},
      {"frame with fallback text", "<p>a</p><iframe src=\"x\">fallback</iframe><p>b</p>",
       "<p>a</p><p>b</p>"},
      {"outside loaders keep their content",
       "<object data=\"x.swf\"><param name=\"m\" value=\"v\">Fallback</object>"
       "<embed src=\"x.swf\"><form action=\"https://x\"><p>In form</p></form>"
       "<applet code=\"x\">Applet text</applet>",
       "<param name=\"m\" value=\"v\" />Fallback<p>In form</p>Applet text"},
      {"redirects and links in the body",
       "<base href=\"https://x/\"><meta http-equiv=\"refresh\" content=\"0;url=https://x\">"
       "<link rel=\"stylesheet\" href=\"https://x/s.css\"><p>kept</p>",
       "<p>kept</p>"},
      {"frameset", "<frameset><frame src=\"x\" /></frameset><p>kept</p>", "<p>kept</p>"},
      {"data URLs other than pictures",
       "<p><a href=\"data:text/html,x\">d</a><img src=\"data:image/svg+xml,x\" />"
       "<img src=\"data:image/png;base64,AAAA\" /><a href=\"data:text&sol;html,y\">e</a></p>",
       "<p><a>d</a><img /><img src=\"data:image/png;base64,AAAA\" /><a>e</a></p>"},
      {"handler before another attribute", "<p onclick=\"x\"title=\"t\">a</p>",
       "<p title=\"t\">a</p>"},
      // Sound bodies keep the normalised output byte for byte.
      {"sound body",
       "<h1 id=\"i\" class=\"chapter-marker\" epub-type=\"chapter\">Intro</h1>\n"
       "<!-- page 2 -->\n<p>a &amp; b<br>\nc&#160;d</p>\n"
       "<div class=\"math-block-row\"><img class=\"math-display\" src=\"f.png\" "
       "data-tall=\"true\"><span class=\"eq-num\">(1)</span></div>\n",
       "<h1 id=\"i\" class=\"chapter-marker\" epub-type=\"chapter\">Intro</h1>\n"
       "<!-- page 2 -->\n<p>a &amp; b<br />\nc&#160;d</p>\n"
       "<div class=\"math-block-row\"><img class=\"math-display\" src=\"f.png\" /><span "
       "class=\"eq-num\">(1)</span></div>\n"},
      {"empty body", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The page further down is built from this result, not from c.html, so a row tests the repair
    // and the page template together.
    const std::string body = chapter_body_xhtml(c.html);
    EXPECT_EQ(body, c.expected);
    const std::string page = generate_chapter_page("T", body);
    // An empty optional means no fault was found. The page is printed on failure because the fault
    // may lie anywhere in it.
    EXPECT_EQ(xml_error(page), std::nullopt) << page;
    EXPECT_EQ(active_content(page), std::nullopt) << page;
  }
}

// An element whose content an HTML parser reads as raw text, left open by OCR text, would take
// the rest of the chapter as its text (hidden, or shown as markup): its start tag goes instead.
// Written with its end tag, it stays as it was.
TEST(ChapterBodyXhtmlTest, AnUnclosedRawTextElementLeavesTheRestOfTheChapterMarkup) {
  // Holds a paragraph, inline markup and a list, so if an open element swallowed the rest of the
  // chapter, these tags would come back missing or escaped and the comparison would fail.
  const std::string after = "\n<p>After <b>it</b>.</p>\n<ul>\n<li>item</li>\n</ul>\n";
  // The last name repeats the first in capitals: tag names in HTML ignore case, so the repair must
  // find both.
  for (const char* name :
       {"style", "textarea", "title", "xmp", "noembed", "noframes", "plaintext", "STYLE"}) {
    SCOPED_TRACE(name);
    // The start tag carries an attribute, so the whole tag has to go and not just its name.
    // "Before <style class="x">words" leaves "Before words", with the single space that stood
    // before the tag.
    const std::string body =
        chapter_body_xhtml("<p>Before <" + std::string(name) + " class=\"x\">words</p>" + after);
    EXPECT_EQ(body, "<p>Before words</p>" + after);
    const std::string page = generate_chapter_page("T", body);
    EXPECT_EQ(xml_error(page), std::nullopt) << page;
    EXPECT_EQ(active_content(page), std::nullopt) << page;
  }
  // One after another, each hiding the next from the parser.
  std::string chain;
  // Three rounds give nine open start tags. While a title is open, the xmp and style after it are
  // only its text, so they show up as elements only once the title's tag is gone.
  for (int i = 0; i < 3; ++i) {
    chain += "<p>Part " + std::to_string(i) + " <title><xmp><style>";
  }
  // The input closes only the last paragraph. The first two end where the next `<p>` starts, as
  // HTML parsing rules have it, which is why three `</p>` are expected.
  EXPECT_EQ(chapter_body_xhtml(chain + "</p>" + after),
            "<p>Part 0 </p><p>Part 1 </p><p>Part 2 </p>" + after);
  // A chapter about markup whose prose mentions the element again and again.
  std::string prose;
  std::string expected;
  for (int i = 0; i < 60; ++i) {
    prose += "<p>Mention " + std::to_string(i) + " of the <title> element.</p>\n";
    // The two spaces are intended: the tag is removed, and the spaces on either side of it stay.
    expected += "<p>Mention " + std::to_string(i) + " of the  element.</p>\n";
  }
  EXPECT_EQ(chapter_body_xhtml(prose + after), expected + after);
  // Hostile text with thousands: past the parses' budget the rest is text a reader sees, never
  // hidden.
  std::string flood;
  // Makes 8000 start tags, two for each round, where the prose above has 60.
  for (int i = 0; i < 4000; ++i) {
    flood += "<style><script>";
  }
  const std::string body = chapter_body_xhtml(flood + after);
  // The end of `after` must still be there, but escaped, which shows that the tail was turned into
  // readable text and not dropped.
  EXPECT_TRUE(body.ends_with("&lt;li&gt;item&lt;/li&gt;\n&lt;/ul&gt;\n")) << body.substr(0, 200);
  // An escaped tag begins with `&lt;`, so this search finds only a tag that is still live markup.
  EXPECT_EQ(body.find("<style"), std::string::npos) << body.substr(0, 200);
  EXPECT_EQ(body.find("<script"), std::string::npos) << body.substr(0, 200);
  const std::string page = generate_chapter_page("T", body);
  // Only the first 200 characters are printed, since this page is built from a very long input.
  EXPECT_EQ(xml_error(page), std::nullopt) << page.substr(0, 200);

  for (const std::string closed : {"<p>a <title>t</title> b</p>", "<style>p { color: red }</style>",
                                   "<textarea>a &lt;b&gt;</textarea>"}) {
    // With end tags present the body must come back unchanged, including the style rule's braces
    // and the references inside the textarea.
    EXPECT_EQ(chapter_body_xhtml(closed + after), closed + after);
  }
}

// Whatever the markup, the page is well-formed XML and runs nothing.
TEST(ChapterBodyXhtmlTest, AnyMarkupGivesAWellFormedInertPage) {
  // A thousand nested elements without an end tag, so the result needs a thousand closing tags to
  // be well-formed.
  std::string deep;
  for (int i = 0; i < 1000; ++i) {
    deep += "<div>";
  }
  // These inputs have no expected body, because only the page's properties matter. The one with a
  // NUL needs the s suffix: the literal then keeps its full length, where a plain C string would
  // end at the NUL after "<p>".
  const std::string cases[] = {
      deep + "deep",
      "<p a\"b=1 =c x:y=z xmlns=\"urn:other\" xml:lang=\"en\">attribute names</p>",
      "<p xmlns:evil=\"urn:x\"><evil:b>prefixed</evil:b></p>",
      "<svg><a xlink:href=\"#x\" viewbox=\"0 0 1 1\"><foo/></a><foreignObject><p>in</p>"
      "</foreignObject></svg>",
      "<math><mrow><mi>x</mi></mrow></math>",
      "<![CDATA[ x ]]> <?pi x?> <!DOCTYPE html> ]]> text",
      "<template><p>t</p></template><noscript><p>n</p></noscript>",
      "<table>stray text<tr><td>c</td></tr></table>",
      "<p>\x00nul and <b><i>misnested</b></i></p>"s,
      "<style>p > a { color: red }</style><title>x</title><textarea><b></textarea>",
      "<a href=\"javas\ncript:alert(1)\">x</a><form action=\"javascript:x\"><button "
      "formaction=\"JAVASCRIPT:y\">b</button></form><svg><set attributeName=\"href\" "
      "to=\"javascript:z\"/></svg>",
      "<body onload=\"x()\"><html onclick=\"y()\"><p>body attributes</p>",
      "<img src=\"a.png\" alt=\"<script>alert(1)</script>\">",
      "<!-->\n<!--->\n<!-- x -- > y -->",
      "<p>\xEF\xBF\xBE</p><p",
  };
  for (const auto& html : cases) {
    // The first input is 5004 characters long, so the trace shows just its beginning.
    SCOPED_TRACE(html.substr(0, 120));
    const std::string page = generate_chapter_page("T", chapter_body_xhtml(html));
    EXPECT_EQ(xml_error(page), std::nullopt) << page.substr(0, 2000);
    EXPECT_EQ(active_content(page), std::nullopt) << page.substr(0, 2000);
  }
}

TEST(ChapterBodyXhtmlTest, TitlesLoseTheCharactersXmlForbids) {
  // The title holds a form feed and U+FFFF, neither of which XML 1.0 allows even as a reference.
  // They have to be dropped, as escaping could not help, and the two halves then join to
  // "Introduction".
  const std::string page = generate_chapter_page("Intro\fduction\uFFFF", "<p>x</p>");
  EXPECT_EQ(xml_error(page), std::nullopt);
  EXPECT_NE(page.find("<title>Introduction</title>"), std::string::npos) << page;
  // This title needs both treatments: the control character has to go, while the ampersand and the
  // angle brackets have to be escaped.
  EXPECT_EQ(xml_error(generate_title_page("Book\x01 & <Title>")), std::nullopt);
}

}  // namespace
}  // namespace tessarine::converter::epub_generator

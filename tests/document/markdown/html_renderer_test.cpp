/*
 * Parses short Markdown samples into events, renders them and compares the HTML byte for byte with
 * the text written here. The golden table covers whole documents. The tests after it work on the
 * event list itself: how tight and loose lists differ, what a run of events cut at any place
 * renders to, and where raw HTML lands in the output. render_html takes a whole list or a span
 * over part of one, and a second form also reports placements, which tie ranges of the output back
 * to events by index.
 */
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "document/markdown/html_renderer.hpp"
#include "document/markdown/parser.hpp"
#include "event_checks.hpp"

namespace tessarine::markdown {
namespace {

struct Golden {
  const char* markdown;
  const char* html;
};

// Comparison is exact, so the newline after each block's closing tag belongs to the expected text.
// Raw HTML passes through unescaped, while the same characters in plain text or code come out as
// entities.
const Golden kGolden[] = {
    {"a & b < c > d \"e\" &amp; &copy; \\*",
     "<p>a &amp; b &lt; c &gt; d &quot;e&quot; &amp; © *</p>\n"},
    {"![Fig \"1\" & *it*](images/page-0001-img-0001.png)",
     "<p><img src=\"images/page-0001-img-0001.png\" alt=\"Fig &quot;1&quot; &amp; it\" /></p>\n"},
    {"![a](x.png \"T & t\")", "<p><img src=\"x.png\" alt=\"a\" title=\"T &amp; t\" /></p>\n"},
    {"[x](http://a.test/?b=1&c=\"2\" \"t\")",
     "<p><a href=\"http://a.test/?b=1&amp;c=&quot;2&quot;\" title=\"t\">x</a></p>\n"},
    {"<div class='x'>\n<b>raw</b>\n</div>\n", "<div class='x'>\n<b>raw</b>\n</div>\n"},
    {"<!--TESSARINE_PAGE:3-->\nText\n", "<!--TESSARINE_PAGE:3-->\n<p>Text</p>\n"},
    {"x <span data-a=\"1\">y</span> <img src=\"a.png\">",
     "<p>x <span data-a=\"1\">y</span> <img src=\"a.png\"></p>\n"},
    {"- [ ] open\n- [x] done\n",
     "<ul>\n<li><input type=\"checkbox\" disabled=\"\" />open</li>\n"
     "<li><input type=\"checkbox\" checked=\"\" disabled=\"\" />done</li>\n</ul>\n"},
    {"- [ ] loose\n\n- b\n",
     "<ul>\n<li><input type=\"checkbox\" disabled=\"\" />\n<p>loose</p>\n</li>\n<li>\n<p>b</p>\n"
     "</li>\n</ul>\n"},
    {"a\\\nb  \nc\nd", "<p>a<br />\nb<br />\nc\nd</p>\n"},
    {"***\n---\n", "<hr />\n<hr />\n"},
    {"~~gone~~ ~x~", "<p><del>gone</del> <del>x</del></p>\n"},
    {"*em* **strong** `a<b`", "<p><em>em</em> <strong>strong</strong> <code>a&lt;b</code></p>\n"},
    {"| a | b | c |\n|:--|:-:|--:|\n| 1 | 2 | 3 |\n",
     "<table>\n<thead>\n<tr>\n<th style=\"text-align: left\">a</th>\n"
     "<th style=\"text-align: center\">b</th>\n<th style=\"text-align: right\">c</th>\n</tr>\n"
     "</thead>\n<tbody>\n<tr>\n<td style=\"text-align: left\">1</td>\n"
     "<td style=\"text-align: center\">2</td>\n<td style=\"text-align: right\">3</td>\n</tr>\n"
     "</tbody>\n</table>\n"},
    {"| h |\n|---|\n", "<table>\n<thead>\n<tr>\n<th>h</th>\n</tr>\n</thead>\n</table>\n"},
    {"```rust info\nfn <a>() {}\n```\n",
     "<pre><code class=\"language-rust\">fn &lt;a&gt;() {}\n</code></pre>\n"},
    {"    indented\n", "<pre><code>indented\n</code></pre>\n"},
    {"3. c\n4. d\n", "<ol start=\"3\">\n<li>c</li>\n<li>d</li>\n</ol>\n"},
    {"1. a\n   - b\n", "<ol>\n<li>a\n<ul>\n<li>b</li>\n</ul>\n</li>\n</ol>\n"},
    {"> q\n>\n> r\n", "<blockquote>\n<p>q</p>\n<p>r</p>\n</blockquote>\n"},
    {"Setext\n===\n", "<h1>Setext</h1>\n"},
    // Extensions that stay off: autolinks, the tag filter, footnotes, smart punctuation.
    {"www.example.com and http://x.test", "<p>www.example.com and http://x.test</p>\n"},
    {"<title>kept</title>\n", "<title>kept</title>\n"},
    {"note[^1] \"quoted\" -- dash", "<p>note[^1] &quot;quoted&quot; -- dash</p>\n"},
    {"", ""},
};

TEST(HtmlRendererTest, MatchesGoldenOutput) {
  for (const Golden& golden : kGolden) {
    // The check below does not stop the loop, so the trace is what tells which sample failed.
    SCOPED_TRACE(golden.markdown);
    EXPECT_EQ(render_html(parse(golden.markdown)), golden.html);
  }
}

TEST(HtmlRendererTest, TightListItemsHaveNoParagraphEvents) {
  const auto events = parse("- a\n- b\n\n1. x\n\n2. y\n");
  const auto lists = testing::starts_of(events, TagKind::List);
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_TRUE(lists[0]->tag.tight);
  EXPECT_FALSE(lists[0]->tag.start.has_value());
  // The blank line between "1. x" and "2. y" makes this list loose, which is why its items keep
  // their paragraphs.
  EXPECT_FALSE(lists[1]->tag.tight);
  EXPECT_EQ(lists[1]->tag.start, 1u);
  // Only the loose list's two items hold paragraphs.
  EXPECT_EQ(testing::starts_of(events, TagKind::Paragraph).size(), 2u);
}

TEST(HtmlRendererTest, RendersACutBlockQuoteWithoutCrashing) {
  // The sample has no image on purpose: an image's alt text is gathered across events, so cutting
  // inside one would not give two halves that join up.
  const std::string markdown = "> # Title {.chapter-marker}\n>\n> para *one*\n>\n> - item\n";
  const auto events = parse(markdown);
  ASSERT_TRUE(testing::events_are_well_formed(markdown, events));
  const std::span<const Event> all(events);
  // Running up to and including size() also covers an empty head at 0 and an empty tail at the
  // end.
  for (std::size_t cut = 0; cut <= events.size(); ++cut) {
    const std::string head = render_html(all.first(cut));
    const std::string tail = render_html(all.subspan(cut));
    EXPECT_EQ(head + tail, render_html(all)) << "cut at " << cut;
  }
  // The quote opens in one half and closes in the other. The renderer writes just the tags whose
  // events it is given and does not balance them.
  const std::size_t half = events.size() / 2;
  EXPECT_NE(render_html(all.first(half)).find("<blockquote>"), std::string::npos);
  EXPECT_EQ(render_html(all.first(half)).find("</blockquote>"), std::string::npos);
  EXPECT_NE(render_html(all.subspan(half)).find("</blockquote>"), std::string::npos);
}

TEST(HtmlRendererTest, ImageWithoutItsEndTakesTheRestAsAltText) {
  const auto events = parse("![alt *text*](a.png) after");
  // Paragraph start, image start, and its content, without the image's end.
  std::vector<Event> run(events.begin(), events.begin() + 5);
  // The run stops after the text inside the emphasis, so alt joins "alt " and "text" without
  // markup. The paragraph's end is not in the run either, hence no closing tag.
  EXPECT_EQ(render_html(run), "<p><img src=\"a.png\" alt=\"alt text\" />");
}

TEST(HtmlRendererTest, PlacesTheTextOfEveryRawHtmlEventItWrites) {
  const auto events = parse("x <sup>2</sup> ![a <b>c</b>](i.png)\n\n<div>\nraw\n</div>\n");
  std::vector<RawHtmlPlacement> placements;
  const std::string html = render_html(events, placements);
  // Asking for placements must not change the HTML.
  EXPECT_EQ(html, render_html(events));
  std::vector<std::string> placed;
  for (const RawHtmlPlacement& placement : placements) {
    // begin and end are byte offsets into the rendered string, with end one past the last byte.
    placed.push_back(html.substr(placement.begin, placement.end - placement.begin));
    EXPECT_EQ(placed.back(), events[placement.event].text);
  }
  // The image's alt text holds no markup.
  EXPECT_EQ(placed, (std::vector<std::string>{"<sup>", "</sup>", "<div>\nraw\n</div>\n"}));
}

}  // namespace
}  // namespace tessarine::markdown

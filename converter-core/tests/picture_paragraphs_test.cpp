/*
 * Checks that a paragraph holding nothing but pictures gets a zero text indent and that other HTML
 * comes back byte for byte. One test feeds HTML strings straight to unindented_picture_paragraphs;
 * the other goes through split_into_chapters, to show that chapter content already carries the
 * change. Both compare text, so the place and spacing of the inserted style attribute matter.
 */
#include "converter/picture_paragraphs.hpp"

#include <gtest/gtest.h>

#include "converter/chapter_split.hpp"

namespace tessarine::converter::epub_generator {
namespace {

// The opening tag expected for a bare lower-case paragraph. The style goes in right after the
// element name and the rest of the tag stays, so cases with a class or an upper-case P spell out
// their own expected tag.
constexpr const char* kUnindented = "<p style=\"text-indent: 0\">";

TEST(PictureParagraphsTest, OnlyParagraphsOfPicturesLoseTheirIndent) {
  struct Case {
    const char* name;
    std::string html;
    std::string expected;
  };
  const std::string figure = "<img src=\"images/a.png\" alt=\"Figure 1.1\" />";
  // White space and line breaks may stand beside the pictures, but at least one picture is needed.
  // Words, a link around the picture, a style attribute of its own or a missing end tag each leave
  // the paragraph as it was. Paragraph tags inside comments or quoted attribute values don't
  // count, and the > in alt='a > b' doesn't end the picture's tag.
  const Case cases[] = {
      {"a picture alone", "<p>" + figure + "</p>\n", kUnindented + figure + "</p>\n"},
      {"pictures with white space and line breaks",
       "<p>\n" + figure + "\n<img src=b.png><br />\n<IMG SRC='c.png' alt='a > b'>\n</p>",
       std::string("<p style=\"text-indent: 0\">\n") + figure +
           "\n<img src=b.png><br />\n<IMG SRC='c.png' alt='a > b'>\n</p>"},
      {"attributes of the paragraph stay", "<p class=\"x\">" + figure + "</p>",
       "<p style=\"text-indent: 0\" class=\"x\">" + figure + "</p>"},
      {"a picture in words", "<p>See " + figure + " here.</p>", "<p>See " + figure + " here.</p>"},
      {"words after the picture", "<p>" + figure + "\nFigure 1.1: the horizon</p>",
       "<p>" + figure + "\nFigure 1.1: the horizon</p>"},
      {"a linked picture", "<p><a href=\"x\">" + figure + "</a></p>",
       "<p><a href=\"x\">" + figure + "</a></p>"},
      {"a paragraph without a picture", "<p></p><p><br /></p>", "<p></p><p><br /></p>"},
      {"a paragraph with its own style", "<p style=\"color: red\">" + figure + "</p>",
       "<p style=\"color: red\">" + figure + "</p>"},
      {"a paragraph not closed", "<p>" + figure, "<p>" + figure},
      {"other elements named with p", "<pre>" + figure + "</pre><param>" + figure + "</p>",
       "<pre>" + figure + "</pre><param>" + figure + "</p>"},
      {"a picture tag not finished", "<p><img src=\"a.png", "<p><img src=\"a.png"},
      {"a paragraph in an attribute's value",
       "<a title=\"<p>" + figure + "</p>\">x</a><span title='<p><img src=a></p>'>y</span>",
       "<a title=\"<p>" + figure + "</p>\">x</a><span title='<p><img src=a></p>'>y</span>"},
      {"a paragraph in a comment", "<!-- <p>" + figure + "</p> --><p>" + figure + "</p>",
       "<!-- <p>" + figure + "</p> -->" + kUnindented + figure + "</p>"},
      {"an element whose name begins with p", "<p-x>" + figure + "</p-x>",
       "<p-x>" + figure + "</p-x>"},
      {"each of several", "<p>a</p>\n<p>" + figure + "</p>\n<p>b</p>\n<P>" + figure + "</P>",
       "<p>a</p>\n" + std::string(kUnindented) + figure +
           "</p>\n<p>b</p>\n<P style=\"text-indent: 0\">" + figure + "</P>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unindented_picture_paragraphs(c.html), c.expected) << c.name;
  }
}

// The chapters of both roads: Markdown rendered by the builder, and stored HTML handed to it as
// raw HTML.
TEST(PictureParagraphsTest, ChaptersCarryTheUnindentedParagraphs) {
  const auto chapters = split_into_chapters(
      "# One\n\nFirst words.\n\n![Figure 1.1](images/horizon.png)\n\n"
      "<p><img src=\"images/b.png\" alt=\"\"></p>\n\nMore words.");
  // Ends the test when the count is wrong, because the next line reads the first chapter.
  ASSERT_EQ(chapters.size(), 1u);
  const std::string& content = chapters[0].content;
  // The text searched for stops after src, so the test doesn't depend on how the rest of the
  // picture's tag is written.
  EXPECT_NE(content.find("<p style=\"text-indent: 0\"><img src=\"images/horizon.png\""),
            std::string::npos)
      << content;
  EXPECT_NE(content.find("<p style=\"text-indent: 0\"><img src=\"images/b.png\""),
            std::string::npos)
      << content;
  // Paragraphs of words must keep a bare tag, or the indent would be lost throughout the chapter.
  EXPECT_NE(content.find("<p>First words.</p>"), std::string::npos) << content;
  EXPECT_NE(content.find("<p>More words.</p>"), std::string::npos) << content;
}

}  // namespace
}  // namespace tessarine::converter::epub_generator

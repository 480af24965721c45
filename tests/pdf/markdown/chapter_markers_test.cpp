#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdf/markdown/chapter_markers.hpp"

namespace tessarine::pdf {
namespace {

TEST(HeadingRuleTest, Table) {
  struct Case {
    const char* line;
    bool heading;
    const char* text;
    std::uint32_t level;
  };
  const Case cases[] = {
      {"# One", true, "One", 1},
      {"#Preface", true, "Preface", 1},
      {"  ### Detail  ", true, "Detail", 3},
      {"##### Five", true, "Five", 5},
      {"###### Six", false, "", 0},
      {"#", false, "", 0},
      {"#   ", false, "", 0},
      {"text # no", false, "", 0},
  };
  for (const auto& c : cases) {
    auto heading = heading_of_line(c.line);
    ASSERT_EQ(heading.has_value(), c.heading) << c.line;
    if (heading) {
      EXPECT_EQ(heading->text, c.text);
      EXPECT_EQ(heading->level, c.level);
    }
  }
}

TEST(ChapterMarkersTest, PageFirstHeadingsBecomeChapterStarts) {
  std::vector<std::string> pages{"\n# One\ntext", "## Two\nmore", "#### Four\nx", "plain\n# Late"};
  auto headings = collect_page_first_line_headings(pages);
  ASSERT_EQ(headings.size(), 2u);
  std::string markdown = "# One\ntext\n## Two\nmore\n### Detail\n#### Four\n";
  EXPECT_EQ(inject_hidden_chapter_markers(markdown, headings),
            "# One {.chapter-marker epub-type=\"chapter\"}\ntext\n"
            "## Two {.chapter-marker epub-type=\"chapter\"}\nmore\n"
            "### Detail {.unlisted}\n#### Four {.unlisted}\n");
}

TEST(ChapterMarkersTest, NoPageFirstHeadingLeavesTextUnchanged) {
  EXPECT_EQ(inject_hidden_chapter_markers("# A\n", {}), "# A\n");
}

TEST(ChapterMarkersTest, RepeatedHeadingTextGetsOneStartPerPage) {
  std::vector<HeadingLine> headings{*heading_of_line("# Part"), *heading_of_line("# Part")};
  EXPECT_EQ(inject_hidden_chapter_markers("# Part\n# Part\n# Part", headings),
            "# Part {.chapter-marker epub-type=\"chapter\"}\n"
            "# Part {.chapter-marker epub-type=\"chapter\"}\n# Part {.unlisted}");
}

TEST(ChapterMarkersTest, LineRewrites) {
  struct Case {
    const char* line;
    bool selected;
    const char* expected;
  };
  const Case cases[] = {
      {"# Intro {#intro .unlisted style=\"display:none\"}", true,
       "# Intro {#intro .chapter-marker epub-type=\"chapter\"}"},
      {"# Set {x}", true, "# Set {x .chapter-marker epub-type=\"chapter\"}"},
      {"# Keep {epub-type=\"part\"}", true, "# Keep {epub-type=\"part\" .chapter-marker}"},
      {"## Note {.chapter-marker}", false, "## Note {.chapter-marker .unlisted}"},
      {"#hashtag", false, "#hashtag {.unlisted}"},
      {"#", false, "#"},
      {"  # Lead\r", false, "  # Lead {.unlisted}\r"},
      {"  # Lead\r", true, "  # Lead {.chapter-marker epub-type=\"chapter\"}\r"},
      {"#{}", false, "# {.unlisted}"},
  };
  for (const auto& c : cases) {
    std::vector<HeadingLine> selected;
    if (c.selected) {
      selected.push_back(*heading_of_line(c.line));
    } else {
      selected.push_back(HeadingLine{"# never", "never", 1});
    }
    EXPECT_EQ(inject_hidden_chapter_markers(std::string(c.line) + "\n", selected),
              std::string(c.expected) + "\n")
        << c.line;
  }
}

}  // namespace
}  // namespace tessarine::pdf

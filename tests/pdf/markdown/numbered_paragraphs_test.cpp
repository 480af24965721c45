#include <gtest/gtest.h>

#include "pdf/markdown/numbered_paragraphs.hpp"

namespace tessarine::pdf {
namespace {

TEST(ParagraphNumberTest, LeadingNumbers) {
  struct Case {
    const char* text;
    bool found;
    std::uint64_t first;
    std::uint64_t last;
  };
  const Case cases[] = {
      {"14. Alpha", true, 14, 14},      {"15–17. Beta", true, 15, 17},
      {"15-17. Beta", true, 15, 17},    {"15—17. Beta", true, 15, 17},
      {"15 – 17. Beta", false, 0, 0},   {"17–15. Beta", false, 0, 0},
      {"1234567890. Ten", false, 0, 0}, {"123456789. Nine", true, 123456789, 123456789},
      {"14.Alpha", false, 0, 0},        {"14.", false, 0, 0},
      {"14.  ", false, 0, 0},           {"14) Alpha", false, 0, 0},
      {"+14. Alpha", false, 0, 0},      {"14\tx. y", false, 0, 0},
  };
  for (const auto& c : cases) {
    auto number = paragraph_number(c.text, 100, NumberedKind::Paragraph);
    ASSERT_EQ(number.has_value(), c.found) << c.text;
    if (number) {
      EXPECT_EQ(number->first, c.first) << c.text;
      EXPECT_EQ(number->last, c.last) << c.text;
    }
  }
  EXPECT_EQ(paragraph_number("14. Alpha", 100, NumberedKind::ListItem)->period_offset, 102u);
}

TEST(NumberedParagraphsTest, EscapesListPeriodsInRunsWithARange) {
  struct Case {
    const char* name;
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      {"run with a range", "14. Alpha\n\n15–17. Beta\n\n18. Gamma\n",
       "14\\. Alpha\n\n15–17. Beta\n\n18\\. Gamma\n"},
      {"run without a range", "14. Alpha\n\n15. Beta\n\n16. Gamma\n",
       "14. Alpha\n\n15. Beta\n\n16. Gamma\n"},
      {"gap closes the run", "14. A\n\n15–16. B\n\n20. C\n", "14\\. A\n\n15–16. B\n\n20. C\n"},
      {"page marker keeps the run", "14. A\n\n<!--TESSARINE_PAGE:3-->\n15–16. B\n",
       "14\\. A\n\n<!--TESSARINE_PAGE:3-->\n15–16. B\n"},
      {"heading breaks the run", "14. A\n\n# H\n\n15–16. B\n", "14. A\n\n# H\n\n15–16. B\n"},
      {"bullet list breaks the run", "14. A\n\n- x\n\n15–16. B\n", "14. A\n\n- x\n\n15–16. B\n"},
      {"tight list is invalid", "14. A\n15. B\n\n16–17. C\n", "14. A\n15. B\n\n16–17. C\n"},
      {"loose list counts", "14. A\n\n15. B\n\n16–17. C\n", "14\\. A\n\n15\\. B\n\n16–17. C\n"},
      {"parenthesis list never counts", "14) A\n\n15–16. B\n", "14) A\n\n15–16. B\n"},
      {"item with two paragraphs is invalid", "14. A\n\n    more\n\n15–16. B\n",
       "14. A\n\n    more\n\n15–16. B\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(preserve_numbered_paragraphs(c.input), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tessarine::pdf

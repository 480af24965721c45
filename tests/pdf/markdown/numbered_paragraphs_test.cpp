/*
 * Covers two steps that keep printed paragraph numbers from turning into list numbering.
 * paragraph_number reads a number or range at the start of one text, and
 * preserve_numbered_paragraphs goes over a whole document and puts a backslash before the list
 * marks whose numbers have to stay as text. Whether a mark is escaped depends on its neighbours,
 * so many inputs are there to come back unchanged.
 */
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
  // A number has at most nine digits, the limit Markdown sets for list numbers, so 123456789 is
  // read and 1234567890 is not. A range must rise and have no spaces around its dash. The full
  // stop must be followed by a space and then by some text.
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
    // The zeros in the rows that find nothing are placeholders and are not compared.
    if (number) {
      EXPECT_EQ(number->first, c.first) << c.text;
      EXPECT_EQ(number->last, c.last) << c.text;
    }
  }
  // The period's offset counts from the offset passed in: 100 plus the two digits of "14" gives
  // 102.
  EXPECT_EQ(paragraph_number("14. Alpha", 100, NumberedKind::ListItem)->period_offset, 102u);
}

TEST(NumberedParagraphsTest, EscapesListPeriodsInRunsWithARange) {
  struct Case {
    const char* name;
    const char* input;
    const char* expected;
  };
  // Markdown does not read "15–17." as a list mark, so a range is a plain paragraph amid list
  // items. A run needs each number to be one past the last: 14, then 15–17, then 18. After 15–16
  // only 17 would go on, so 20 falls outside and keeps its list mark. A page marker is passed
  // over, while a heading or a bullet list ends the run.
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

// A reader numbers a list's items on from its first; wherever that would show other numbers
// than the printed ones, the printed numbers stay as text, tight lists included. Lists whose
// numbers follow each other, or whose items hold more than a paragraph, stay lists.
TEST(NumberedParagraphsTest, KeepsPrintedNumbersThatAReaderWouldRenumber) {
  struct Case {
    const char* name;
    const char* input;
    const char* expected;
  };
  // The numbers 1, 3, 5, 7 would be shown as 1, 2, 3, 4, so the whole list is escaped, its first
  // mark included. In the row with a gap and a range, 20 is escaped because it shares a list with
  // 18, not because of the range. Lists on either side of a page marker are separate, and each
  // starts at its own printed number.
  const Case cases[] = {
      {"answers to the odd exercises", "1. 42\n3. 17\n5. 8\n7. 11\n",
       "1\\. 42\n3\\. 17\n5\\. 8\n7\\. 11\n"},
      {"years", "1914. War began.\n\n1918. War ended.\n\n1939. War again.",
       "1914\\. War began.\n\n1918\\. War ended.\n\n1939\\. War again."},
      {"a gap after consecutive items", "1. a\n\n2. b\n\n5. c\n", "1\\. a\n\n2\\. b\n\n5\\. c\n"},
      {"falling numbers", "3. c\n2. b\n1. a\n", "3\\. c\n2\\. b\n1\\. a\n"},
      {"a repeated number", "1. a\n1. b\n", "1\\. a\n1\\. b\n"},
      {"parenthesis numbers", "Key:\n\n1) a\n4) b\n", "Key:\n\n1\\) a\n4\\) b\n"},
      {"an item over two lines", "2. two\n   lines\n4. four\n", "2\\. two\n   lines\n4\\. four\n"},
      {"a gap and a range in one run", "14. A\n\n15–17. B\n\n18. C\n\n20. D\n",
       "14\\. A\n\n15–17. B\n\n18\\. C\n\n20\\. D\n"},
      {"consecutive numbers, tight", "3. a\n4. b\n5. c\n", "3. a\n4. b\n5. c\n"},
      {"consecutive numbers, parenthesis", "1) a\n2) b\n", "1) a\n2) b\n"},
      {"a page marker between two lists", "1. a\n\n<!--TESSARINE_PAGE:3-->\n3. b\n",
       "1. a\n\n<!--TESSARINE_PAGE:3-->\n3. b\n"},
      {"an item holding a list", "1. a\n   - x\n3. b\n", "1. a\n   - x\n3. b\n"},
      {"an item of two paragraphs", "1. a\n\n   more\n\n3. b\n", "1. a\n\n   more\n\n3. b\n"},
      {"a list in a quote", "> 1. a\n> 3. b\n", "> 1. a\n> 3. b\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(preserve_numbered_paragraphs(c.input), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tessarine::pdf

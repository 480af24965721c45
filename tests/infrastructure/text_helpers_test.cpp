/*
 * Pins down the exact results of the base64, Unicode, regex and UUID helpers, down to error texts
 * and byte offsets. The inputs are small for the most part and put an awkward byte, such as a NUL,
 * a stray 0xFF or part of a multi-byte character, where a boundary or a step could go wrong. The
 * regex tests also keep "no match" apart from "the search could not finish", which the try_ calls
 * report as an error. The tests share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "infrastructure/text/base64.hpp"
#include "infrastructure/text/regex.hpp"
#include "infrastructure/text/unicode.hpp"
#include "infrastructure/text/uuid.hpp"

namespace tessarine::infrastructure {
namespace {

TEST(Base64Test, RoundTripsEveryTailLength) {
  // The explicit length is needed because the text starts with a NUL, which would otherwise end it
  // at once. It counts the 11 written bytes plus the literal's own terminator, so the prefixes of
  // 0 to 12 bytes cover each remainder modulo 3.
  const std::string bytes("\x00\xff\x10 binary\x80", 12);
  for (std::size_t n = 0; n <= bytes.size(); ++n) {
    std::string encoded = base64_encode(std::string_view(bytes).substr(0, n));
    EXPECT_EQ(encoded.size() % 4, 0u);
    auto decoded = base64_decode(encoded);
    ASSERT_TRUE(decoded.has_value()) << encoded;
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), bytes.substr(0, n));
  }
  EXPECT_EQ(base64_encode(std::string_view("foob")), "Zm9vYg==");
}

TEST(Base64Test, DecodingIsStrictAndCanonical) {
  struct Case {
    std::string_view text;
    std::string_view error;  // empty: accepted
  };
  // Messages give the symbol's byte value in decimal and its offset from 0. In "Zm9vYh==" the 'h'
  // stands for 33, binary 100001, whose low four bits belong to no output byte and must be zero;
  // 'g', 32, is the accepted spelling. A bad symbol is reported even when the length is wrong too,
  // as in the nine characters around the line feed.
  const Case cases[] = {
      {"", ""},
      {"Zm9vYg==", ""},
      {"Zm9vYmE=", ""},
      {"Zm9vYmFy", ""},
      {"Zm9vYg", "Invalid input length."},           // padding is required
      {"Zm9vY===", "Invalid symbol 61, offset 5."},  // three '='
      {"Zm=vYg==", "Invalid symbol 61, offset 2."},  // padding inside
      {"Zm9v\nYg==", "Invalid symbol 10, offset 4."},
      {"Zm9v Yg==", "Invalid symbol 32, offset 4."},
      {"Zm9-", "Invalid symbol 45, offset 3."},            // URL-safe alphabet is not accepted
      {"Zm9vYh==", "Invalid last symbol 104, offset 5."},  // non-zero trailing bits
      {"Zm9vYmF=", "Invalid last symbol 70, offset 6."},
      {"Z===", "Invalid symbol 61, offset 1."},
      {"=", "Invalid input length."},
  };
  for (const auto& [text, error] : cases) {
    auto decoded = base64_decode(text);
    if (error.empty()) {
      EXPECT_TRUE(decoded.has_value()) << text;
    } else {
      ASSERT_FALSE(decoded.has_value()) << text;
      EXPECT_EQ(decoded.error(), error) << text;
    }
  }
}

TEST(UnicodeTest, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim("\u00A0\u2003 text\tx \u3000\n"), "text\tx");
  EXPECT_EQ(trim(" \u200B "), "\u200B") << "a zero-width space is not White_Space";
  EXPECT_EQ(trim("   "), "");
  EXPECT_EQ(trim_start("  a "), "a ");
  EXPECT_EQ(trim_end("  a \xff "), "  a \xff") << "a bad byte stops the trim";
}

TEST(UnicodeTest, LowerCasesFullyWithTheFinalSigma) {
  EXPECT_EQ(to_lower("TRACE"), "trace");
  // A sigma at the end of a word becomes "ς" and one elsewhere "σ", so lower-casing has to look at
  // the neighbouring letters.
  EXPECT_EQ(to_lower("ΟΔΟΣ ΣΟΦΟΣ"), "οδος σοφος");
  EXPECT_EQ(to_lower("İ"), "i\u0307");  // one character becomes two
  EXPECT_EQ(to_lower("ÄÖÜ Straße"), "äöü straße");
  EXPECT_EQ(ascii_lower("ÄBC"), "Äbc");
  EXPECT_EQ(char_count("a€😀"), 3u);
}

TEST(RegexTest, FindsWithByteOffsetsAndNamedGroups) {
  static const Regex kPage(R"(<!--PAGE:(?<number>\d+)-->)");
  std::string_view subject = "é<!--PAGE:12-->x<!--PAGE:3-->";
  auto first = kPage.find(subject);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->start(), 2u);  // bytes, not characters
  EXPECT_EQ(first->group("number"), "12");
  auto all = kPage.find_all(subject);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].group(1), "3");
  EXPECT_EQ(kPage.group_index("missing"), -1);

  // An optional group that took no part in the match has no value, so callers must check before
  // reading it.
  static const Regex kOptional(R"(a(b)?c)");
  auto match = kOptional.find("ac");
  ASSERT_TRUE(match.has_value());
  EXPECT_FALSE(match->group(1).has_value());
}

TEST(RegexTest, ReplacesLiterallyAndAdvancesOverEmptyMatches) {
  static const Regex kDigits(R"(\d+)");
  EXPECT_EQ(kDigits.replace_all_literal("a1b22c", "$1\\0"), "a$1\\0b$1\\0c");
  EXPECT_EQ(kDigits.replace_all(
                "a1b22", [](const RegexMatch& m) { return "<" + std::string(m.str()) + ">"; }),
            "a<1>b<22>");
  EXPECT_EQ(kDigits.replace_first("1 2", [](const RegexMatch&) { return std::string("x"); }),
            "x 2");

  static const Regex kEmpty(R"(x*)");
  // The pattern matches empty text at byte offsets 0, 1 and 3. A step of one byte after the match
  // at 1 would land inside the two-byte "é" and split it.
  EXPECT_EQ(kEmpty.replace_all_literal("aé", "-"), "-a-é-");  // steps a whole character
  EXPECT_EQ(kEmpty.find_all("aé").size(), 3u);
}

TEST(RegexTest, UsesUnicodePropertiesAndAnchorsAtTheVeryEnd) {
  static const Regex kWord(R"(^\w+$)");
  EXPECT_TRUE(kWord.is_match("Ωμέγα"));
  EXPECT_FALSE(kWord.is_match("word\n")) << "$ does not match before a final line feed";
  static const Regex kLines(R"(^x$)", {.multiline = true});
  EXPECT_EQ(kLines.find_all("x\ny\nx").size(), 2u);
  EXPECT_FALSE(kWord.is_match("\xff")) << "invalid UTF-8 never matches";
  std::string error;
  EXPECT_FALSE(Regex::try_compile("(", {}, &error).has_value());
  EXPECT_FALSE(error.empty());
}

TEST(RegexTest, AWalkBetweenTwoOffsetsKeepsTheContextBeforeAndEndsNoLineAtItsEnd) {
  auto between = [](const Regex& pattern, std::string_view subject, std::size_t start,
                    std::size_t end) {
    std::vector<std::string> found;
    EXPECT_TRUE(pattern.try_for_each_between(subject, start, end, [&](const RegexMatch& m) {
      found.emplace_back(m.str());
      EXPECT_GE(m.start(), start);
      EXPECT_LE(m.end(), end);
      return true;
    }));
    return found;
  };
  using Found = std::vector<std::string>;
  static const Regex kLine(R"((?m)^\w+ \d$)");
  const std::string text = "ab 1\ncd 2 and more";
  EXPECT_EQ(between(kLine, text, 0, text.size()), Found{"ab 1"});
  // "cd 2" is followed by more text in the subject: the cut is no line end.
  EXPECT_EQ(between(kLine, text, 5, 9), Found{});
  // The line feed sits at offset 4, just past the range, so "$" cannot see it. Text before the
  // start is visible to the pattern, text after the end is not.
  EXPECT_EQ(between(kLine, text, 0, 4), Found{}) << "not the subject's end, not a line end";
  // Starting inside a line: "^" still knows the text before the start.
  EXPECT_EQ(between(kLine, "xab 1", 1, 5), Found{});
  // The lone dollar in backticks is at offset 8, outside both ranges below. Were it visible, "$b
  // `$" or "$` c$" would be taken for a pair.
  static const Regex kDollars(R"(\$[^$]+\$)");
  EXPECT_EQ(between(kDollars, "$a$ $b `$` c$", 0, 7), (Found{"$a$"}));
  EXPECT_EQ(between(kDollars, "$a$ $b `$` c$", 10, 13), Found{});
}

TEST(RegexTest, AMatchThatCannotFinishIsAnErrorNotTheEndOfTheMatches) {
  // Nested repetition backtracks past the match limit at the second position.
  static const Regex kRunaway(R"(x|(a+)+$)");
  // After matching "x", the pattern can split the 40 letters in 2^39 ways before the final "b"
  // rules them all out. The match already found must not be returned as if it were the full list.
  const std::string subject = "x" + std::string(40, 'a') + "b";
  EXPECT_FALSE(kRunaway.try_find_all(subject).has_value());
  EXPECT_FALSE(kRunaway.try_replace_all_literal(subject, "y").has_value());
  EXPECT_EQ(kRunaway.replace_all_literal(subject, "y"), subject) << "unchanged, never partial";

  // A repeated group over thousands of lines outgrows the JIT's default stack.
  static const Regex kLinesOfDollars(R"((?m)^(?:\$[^\$\n]+\$\s*)+$)");
  std::string lines;
  for (int i = 0; i < 5000; ++i) {
    lines += "$x_{" + std::to_string(i) + "}$\n";
  }
  // "\s*" also consumes line feeds, so all 5000 lines form a single match that includes the last
  // line feed.
  auto matches = kLinesOfDollars.try_find_all(lines);
  ASSERT_TRUE(matches.has_value()) << matches.error().display();
  ASSERT_EQ(matches->size(), 1u);
  EXPECT_EQ((*matches)[0].str(), lines);
}

TEST(UuidTest, MakesVersionFourIdsAndChecksTheForm) {
  std::string id = new_uuid_v4();
  ASSERT_EQ(id.size(), 36u);
  // With hyphens at 8, 13, 18 and 23, index 14 is the version digit and index 19 the variant
  // digit, whose top bits 10 allow just 8, 9, a or b.
  EXPECT_EQ(id[14], '4');
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
  EXPECT_TRUE(is_uuid(id));
  EXPECT_NE(new_uuid_v4(), id);
  // The check covers the form alone: upper case passes, and so does a third group that starts with
  // "D" instead of 4.
  EXPECT_TRUE(is_uuid("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
  EXPECT_FALSE(is_uuid("6f9619ff8b86d011b42d00c04fc964ff"));
  EXPECT_FALSE(is_uuid("../6f9619ff-8b86-d011-b42d-00c04fc9"));
}

}  // namespace
}  // namespace tessarine::infrastructure

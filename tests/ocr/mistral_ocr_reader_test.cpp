// The strict reader and the pretty writer of OCR readings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ocr/mistral_ocr.hpp"

namespace tessarine::ocr::mistral_ocr {
namespace {

// Pastes the body unchecked between the brackets of the pages list. A body may therefore hold
// several pages separated by commas, or a broken piece of one, and "]}" still follows it.
std::string page_json(const std::string& body) {
  return R"({"pages":[)" + body + "]}";
}

// Pins which error wins when a reading has several. A repeated key is reported as soon as it is
// met, even with a syntax error after it. A missing key is reported for the first absent one in
// the record's order: "{}" lacks both index and markdown but names index, and an image with only
// an id and top_left_x names top_left_y.
TEST(MistralOcrReader, RejectsBrokenReadingsWithTheReadersMessage) {
  struct Case {
    const char* what;
    std::string json;
    std::string message;  // exact, or the beginning when it ends with "*"
  };
  // A complete set of required image keys without the braces, so that a case can add one more key
  // and have nothing else wrong with the image.
  const std::string image_ok =
      R"("id":"img-0.jpeg","top_left_x":1,"top_left_y":2,"bottom_right_x":3,"bottom_right_y":4)";
  // Type and range are told apart. 2.0 is refused as a floating point number although it is whole.
  // 4294967296 is 2^32, one more than a u32 holds, and is still read as an integer, so the value
  // is blamed. 18446744073709551616 is 2^64, which no 64-bit integer holds; it is taken as
  // floating point, so the type is blamed. For an i32 corner the first refused values are
  // 2147483648 and -2147483649. Null is accepted for dimensions but not for images, yet a null
  // dimensions still counts as the first of two.
  const std::vector<Case> cases = {
      // duplicate keys
      {"two markdown keys", page_json(R"({"index":0,"markdown":"a","markdown":"b"})"),
       "duplicate field `markdown`"},
      {"two pages keys", R"({"pages":[],"pages":[]})", "duplicate field `pages`"},
      {"two image ids",
       page_json(R"({"index":0,"markdown":"","images":[{)" + image_ok + R"(,"id":"x"}]})"),
       "duplicate field `id`"},
      {"two widths",
       page_json(R"({"index":0,"markdown":"","dimensions":{"width":1,"width":2,"height":3}})"),
       "duplicate field `width`"},
      {"null then value",
       page_json(
           R"({"index":0,"markdown":"","dimensions":null,"dimensions":{"width":1,"height":1}})"),
       "duplicate field `dimensions`"},
      // missing keys
      {"no pages", R"({"model":"mistral-ocr-latest"})", "missing field `pages`"},
      {"no index nor markdown", page_json("{}"), "missing field `index`"},
      {"no markdown", page_json(R"({"index":0})"), "missing field `markdown`"},
      {"image without corners",
       page_json(R"({"index":0,"markdown":"","images":[{"id":"a","top_left_x":1}]})"),
       "missing field `top_left_y`"},
      {"image without id",
       page_json(R"({"index":0,"markdown":"","images":[{"bottom_right_y":1}]})"),
       "missing field `id`"},
      {"dimensions without height",
       page_json(R"({"index":0,"markdown":"","dimensions":{"width":1,"dpi":null}})"),
       "missing field `height`"},
      {"second page bad", page_json(R"({"index":0,"markdown":""},{"markdown":""})"),
       "missing field `index`"},
      // wrong types
      {"quoted index", page_json(R"({"index":"3","markdown":""})"),
       "invalid type: string, expected u32"},
      {"fraction index", page_json(R"({"index":2.0,"markdown":""})"),
       "invalid type: floating point `2.0`, expected u32"},
      {"quoted width",
       page_json(R"({"index":0,"markdown":"","dimensions":{"width":"100","height":1}})"),
       "invalid type: string, expected u32"},
      {"null images", page_json(R"({"index":0,"markdown":"","images":null})"),
       "invalid type: null, expected a sequence"},
      {"numeric markdown", page_json(R"({"index":0,"markdown":5})"),
       "invalid type: integer `5`, expected a string"},
      {"null id", page_json(R"({"index":0,"markdown":"","images":[{"id":null}]})"),
       "invalid type: null, expected a string"},
      {"fraction corner",
       page_json(R"({"index":0,"markdown":"","images":[{"id":"a","top_left_x":1.5}]})"),
       "invalid type: floating point `1.5`, expected i32"},
      {"pages as object", R"({"pages":{}})", "invalid type: map, expected a sequence"},
      {"page as number", R"({"pages":[7]})",
       "invalid type: integer `7`, expected struct MistralPage"},
      {"image as list", page_json(R"({"index":0,"markdown":"","images":[[]]})"),
       "invalid type: sequence, expected struct MistralImage"},
      {"dimensions as list", page_json(R"({"index":0,"markdown":"","dimensions":[1,2]})"),
       "invalid type: sequence, expected struct OcrPageDimensions"},
      {"root list", "[]", "invalid type: sequence, expected struct MistralOcrResponse"},
      {"root null", "null", "invalid type: null, expected struct MistralOcrResponse"},
      // out of range
      {"negative index", page_json(R"({"index":-1,"markdown":""})"),
       "invalid value: integer `-1`, expected u32"},
      {"index beyond 32 bits", page_json(R"({"index":4294967296,"markdown":""})"),
       "invalid value: integer `4294967296`, expected u32"},
      {"negative dpi",
       page_json(R"({"index":0,"markdown":"","dimensions":{"width":1,"height":1,"dpi":-3}})"),
       "invalid value: integer `-3`, expected u32"},
      {"corner beyond i32",
       page_json(R"({"index":0,"markdown":"","images":[{"id":"a","top_left_x":2147483648}]})"),
       "invalid value: integer `2147483648`, expected i32"},
      {"corner below i32",
       page_json(R"({"index":0,"markdown":"","images":[{"id":"a","top_left_x":-2147483649}]})"),
       "invalid value: integer `-2147483649`, expected i32"},
      {"index beyond 64 bits", page_json(R"({"index":18446744073709551616,"markdown":""})"),
       "invalid type: floating point `18446744073709551616`, expected u32"},
      // not JSON
      {"empty", "", "parse error*"},
      {"truncated", R"({"pages":[{"index":0,)", "parse error*"},
      {"trailing text", R"({"pages":[]} extra)", "parse error*"},
      {"invalid UTF-8", page_json("{\"index\":0,\"markdown\":\"\xff\"}"), "parse error*"},
      {"duplicate before syntax error", page_json(R"({"index":0,"index":1,)"),
       "duplicate field `index`"},
  };
  for (const Case& c : cases) {
    // Adds the name of the case to each failure below, since the loop runs the same lines for the
    // whole table.
    SCOPED_TRACE(c.what);
    auto result = read_mistral_ocr_response(c.json);
    // Must stop the test here: a reading that was accepted has no error to compare.
    ASSERT_FALSE(result);
    if (c.message.ends_with("*")) {
      // Drops the star before comparing: "parse error*" has 12 characters, of which the first 11
      // must match. The rest of a syntax message is left open.
      EXPECT_TRUE(result.error().starts_with(c.message.substr(0, c.message.size() - 1)))
          << result.error();
    } else {
      EXPECT_EQ(result.error(), c.message);
    }
  }
}

// Keys outside the records are skipped with whatever they hold, such as the nested lists in
// image_annotation. The rule against duplicates covers listed keys only, so the second "model"
// does no harm.
TEST(MistralOcrReader, ReadsListedKeysAndDropsTheRest) {
  // The raw string needs its own delimiter, because the markdown value contains )" and would end a
  // plain one. The \n inside it stays a JSON escape, which the reader turns into a line break.
  const std::string reply = R"json({
    "model": "mistral-ocr-latest", "usage_info": {"pages_processed": 2}, "model": "again",
    "pages": [
      {"index": 4, "markdown": "# Title\n![img-0.jpeg](img-0.jpeg)", "header": null,
       "images": [{"id": "img-0.jpeg", "top_left_x": 10, "top_left_y": 20, "bottom_right_x": 300,
                   "bottom_right_y": 400, "image_base64": "data:image/jpeg;base64,AAAA",
                   "image_annotation": {"deep": [[[1]]]}}],
       "dimensions": {"width": 1700, "height": 2200, "dpi": 200}},
      {"index": 5, "markdown": "", "dimensions": null},
      {"index": 6, "markdown": "x", "images": [], "dimensions": {"width": 1, "height": 2, "dpi": null}}
    ]})json";
  auto result = read_mistral_ocr_response(reply);
  ASSERT_TRUE(result) << result.error();
  // Stops the test on a wrong count, because the lines below index into the pages.
  ASSERT_EQ(result->pages.size(), 3u);
  const MistralPage& first = result->pages[0];
  EXPECT_EQ(first.index, 4u);
  EXPECT_EQ(first.markdown, "# Title\n![img-0.jpeg](img-0.jpeg)");
  ASSERT_EQ(first.images.size(), 1u);
  EXPECT_EQ(first.images[0],
            (MistralImage{"img-0.jpeg", 10, 20, 300, 400, "data:image/jpeg;base64,AAAA"}));
  EXPECT_EQ(first.dimensions, (OcrPageDimensions{1700, 2200, 200}));
  // The second page has no images key, which reads as an empty list, and its null dimensions read
  // as absent.
  EXPECT_TRUE(result->pages[1].images.empty());
  EXPECT_FALSE(result->pages[1].dimensions.has_value());
  // A null dpi is the same as no dpi and does not make the dimensions invalid.
  EXPECT_EQ(result->pages[2].dimensions, (OcrPageDimensions{1, 2, std::nullopt}));

  // The same rules for stored bytes.
  std::vector<std::uint8_t> bytes(reply.begin(), reply.end());
  // The span is built explicitly to choose the overload for bytes over the one for text.
  auto from_bytes = read_mistral_ocr_response(std::span<const std::uint8_t>(bytes));
  ASSERT_TRUE(from_bytes);
  EXPECT_EQ(*from_bytes, *result);

  // Written back: listed keys only, in order, and read back to the same records.
  auto written = write_mistral_ocr_response(*result);
  ASSERT_TRUE(written);
  EXPECT_EQ(written->find("model"), std::string::npos);
  EXPECT_EQ(written->find("image_annotation"), std::string::npos);
  auto again = read_mistral_ocr_response(*written);
  ASSERT_TRUE(again);
  // Writing loses nothing that the reader kept, so a stored reading can stand in for the parsed
  // one.
  EXPECT_EQ(*again, *result);
}

// Compares the whole text, so a change in key order, indentation or spacing fails the test.
TEST(MistralOcrWriter, WritesThePrettyFormExactly) {
  MistralOcrResponse response;
  // Covers both sorts of special character: "É" and "é" are written as plain UTF-8, while the
  // quotes and the line break are escaped.
  response.pages.push_back({0, "Été \"quoted\"\n", {}, std::nullopt});
  response.pages.push_back(
      {1, "", {{"img-1", -1, 2, 3, 4, std::nullopt}}, OcrPageDimensions{5, 6, std::nullopt}});
  auto written = write_mistral_ocr_response(response);
  ASSERT_TRUE(written);
  // Absent values are written as null and not left out, and an empty list stays on one line as [].
  // No line break follows the last brace. Backslashes in this raw string are literal, so \n here
  // means the two characters the writer puts out.
  EXPECT_EQ(*written, R"({
  "pages": [
    {
      "index": 0,
      "markdown": "Été \"quoted\"\n",
      "images": [],
      "dimensions": null
    },
    {
      "index": 1,
      "markdown": "",
      "images": [
        {
          "id": "img-1",
          "top_left_x": -1,
          "top_left_y": 2,
          "bottom_right_x": 3,
          "bottom_right_y": 4,
          "image_base64": null
        }
      ],
      "dimensions": {
        "width": 5,
        "height": 6,
        "dpi": null
      }
    }
  ]
})");
  // The overload for streams must give the same bytes as the one that returns a string.
  std::ostringstream stream;
  ASSERT_TRUE(write_mistral_ocr_response(response, stream));
  EXPECT_EQ(stream.str(), *written);
}

TEST(MistralOcrReader, HostileInputIsBoundedAndNeverCrashes) {
  // Deep nesting under a key the reader skips: walked, not stored.
  const std::size_t depth = 200'000;
  // The brackets balance, so this is valid JSON and must be accepted. A reader that called itself
  // once for each bracket could run out of stack at 200,000 levels.
  std::string deep =
      R"({"usage":)" + std::string(depth, '[') + std::string(depth, ']') + R"(,"pages":[]})";
  auto skipped = read_mistral_ocr_response(deep);
  ASSERT_TRUE(skipped) << skipped.error();
  EXPECT_TRUE(skipped->pages.empty());

  // Deep nesting where a record is expected fails at the first wrong bracket.
  std::string nested_pages = R"({"pages":)" + std::string(depth, '[');
  // The first bracket opens the pages list, and the second stands where a page should be. The
  // brackets are never closed, so a reader that went on to the end of the text before checking
  // types would report a parse error instead.
  auto refused = read_mistral_ocr_response(nested_pages);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "invalid type: sequence, expected struct MistralPage");

  // Many pages and a large page text.
  std::string many = R"({"pages":[)";
  for (int i = 0; i < 20'000; ++i) {
    // The comma goes before each page but the first, so the list needs no trimming at the end.
    many +=
        (i ? "," : "") + std::string(R"({"index":)") + std::to_string(i) + R"(,"markdown":"p"})";
  }
  // The last page brings the count to 20,001, with indexes 0 to 20000, and carries a text of 8 <<
  // 20 = 8,388,608 characters.
  many += R"(,{"index":20000,"markdown":")" + std::string(8 << 20, 'x') + R"("}]})";
  auto large = read_mistral_ocr_response(many);
  ASSERT_TRUE(large);
  ASSERT_EQ(large->pages.size(), 20'001u);
  EXPECT_EQ(large->pages.back().markdown.size(), std::size_t{8} << 20);

  // Every prefix of a valid reading is refused without a crash.
  const std::string valid =
      R"({"pages":[{"index":0,"markdown":"a\u00e9","images":[{"id":"i","top_left_x":0,"top_left_y":0,"bottom_right_x":1,"bottom_right_y":1}],"dimensions":{"width":1,"height":1}}]})";
  // The whole text must be accepted first, or the refusals below would prove nothing about cutting
  // it.
  ASSERT_TRUE(read_mistral_ocr_response(valid));
  for (std::size_t cut = 0; cut < valid.size(); ++cut) {
    // The view ends at cut while the bytes of valid go on behind it, so the reader has to keep to
    // the length it is given and can't count on a terminating zero.
    EXPECT_FALSE(read_mistral_ocr_response(std::string_view(valid).substr(0, cut))) << cut;
  }
}

}  // namespace
}  // namespace tessarine::ocr::mistral_ocr

/*
 * Checks the parsing and printing of the records passed into and out of the conversion code,
 * without running a conversion. Request text goes through the strict JSON parser and then
 * PdfRequest::from_command, so some bad input is refused by the first stage and some by the
 * second. The remaining tests turn a response and a pending conversion into JSON, read the latter
 * back, and drive the in-memory map that holds pending conversions by id.
 */
#include <gtest/gtest.h>

#include "infrastructure/json_strict.hpp"
#include "main/pdf_request.hpp"
#include "pdf/conversion_records.hpp"

namespace tessarine {
namespace {

using nlohmann::json;

// Dereferences the result without a check, so pass only text the strict parser accepts; a test
// that expects a parse failure calls parse_json_strict itself.
json parse(const char* text) {
  return *infrastructure::parse_json_strict(text);
}

TEST(PdfRequestTest, ReadsObjectAndArrayForms) {
  struct Case {
    const char* name;
    const char* request;
    bool ok;
  };
  // The array form is positional: path, title, author, first page, last page, render flag,
  // formulas. Its seventh element is required even when null, whereas the object form may leave
  // out ebook_author and formulas. 4294967296 is 2^32, one more than a 32-bit page number can
  // hold.
  const Case cases[] = {
      {"without author",
       R"({"pdf_path":"/a.pdf","ebook_title":"T","start_page":1,"end_page":2,"render_formulas":true})",
       true},
      {"null author",
       R"({"pdf_path":"/a.pdf","ebook_title":"T","ebook_author":null,"start_page":1,"end_page":2,"render_formulas":false})",
       true},
      {"missing render_formulas",
       R"({"pdf_path":"/a.pdf","ebook_title":"T","start_page":1,"end_page":2})", false},
      {"formulas list accepted",
       R"({"pdf_path":"p","ebook_title":"T","start_page":1,"end_page":1,"render_formulas":true,"formulas":[{"latex":"x","hash":"h","svg":"AA==","is_block":true}]})",
       true},
      {"formulas as a number",
       R"({"pdf_path":"p","ebook_title":"T","start_page":1,"end_page":1,"render_formulas":true,"formulas":3})",
       false},
      {"seven-element array", R"(["/a.pdf","T",null,1,3,true,null])", true},
      {"six-element array", R"(["/a.pdf","T",null,1,3,true])", false},
      {"negative page",
       R"({"pdf_path":"p","ebook_title":"T","start_page":-1,"end_page":1,"render_formulas":true})",
       false},
      {"page beyond u32",
       R"({"pdf_path":"p","ebook_title":"T","start_page":4294967296,"end_page":1,"render_formulas":true})",
       false},
      {"string instead of object", R"("request")", false},
      {"NUL byte in the path",
       R"({"pdf_path":"/b/book\u0000.pdf","ebook_title":"T","start_page":1,"end_page":1,"render_formulas":true})",
       false},
      {"unknown keys ignored",
       R"({"pdf_path":"p","ebook_title":"T","start_page":1,"end_page":1,"render_formulas":true,"extra":1})",
       true},
  };
  for (const auto& c : cases) {
    auto request = app::PdfRequest::from_command(parse(c.request));
    // error() may only be read on a failed result, hence the conditional in the message.
    EXPECT_EQ(request.has_value(), c.ok) << c.name << (request ? "" : ": " + request.error());
  }
  auto array = app::PdfRequest::from_command(parse(R"(["/a.pdf","T","Ann",2,3,true,null])"));
  ASSERT_TRUE(array);
  EXPECT_EQ(array->ebook_author, "Ann");
  EXPECT_EQ(array->start_page, 2u);
  EXPECT_EQ(array->end_page, 3u);
  EXPECT_FALSE(array->formulas.has_value());
}

TEST(PdfRequestTest, RepeatedKeysAreRejectedWhenParsing) {
  auto parsed = infrastructure::parse_json_strict(R"({"pdf_path":"a","pdf_path":"b"})");
  ASSERT_FALSE(parsed);
  EXPECT_NE(parsed.error().find("pdf_path"), std::string::npos);
}

TEST(ConvertResponseTest, AbsentFileIsWrittenAsNull) {
  app::ConvertResponse response{false, "failed", std::nullopt, std::nullopt};
  EXPECT_EQ(response.body().dump(),
            R"({"success":false,"message":"failed","file_path":null,"filename":null})");
}

TEST(PendingConversionTest, JsonRoundTripAndDefaults) {
  pdf::PendingConversion pending{true,         "id-1",   "/tmp/x", "md", "Title",
                                 std::nullopt, "/a.pdf", 2,        5,    "job"};
  auto written = pdf::to_json(pending);
  ASSERT_TRUE(written);
  // ebook_author sorts before is_sample, so this holds only if the writer keeps its own key order
  // and does not sort.
  EXPECT_EQ(written->begin().key(), "is_sample");
  EXPECT_TRUE((*written)["ebook_author"].is_null());
  auto read = pdf::pending_conversion_from_json(json::parse(written->dump()));
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, pending);

  // Parsing the dumped text again gives each case its own full copy, so one erased key does not
  // affect the next case.
  json without_sample = json::parse(written->dump());
  without_sample.erase("is_sample");
  EXPECT_FALSE(pdf::pending_conversion_from_json(without_sample)->is_sample);

  json without_markdown = json::parse(written->dump());
  without_markdown.erase("markdown_content");
  EXPECT_FALSE(pdf::pending_conversion_from_json(without_markdown));

  // The byte 0xff never occurs in UTF-8, so this path cannot be written as JSON and to_json has to
  // return an error.
  pending.temp_path = std::string("/tmp/\xff");
  EXPECT_FALSE(pdf::to_json(pending));
}

TEST(PendingConversionsTest, InsertReplacesAndTakeRemoves) {
  pdf::PendingConversions map;
  pdf::PendingConversion first;
  first.conversion_id = "c";
  first.ebook_title = "first";
  map.insert(first);
  first.ebook_title = "second";
  // Same id "c" as before, so the newer record takes the place of the older one.
  map.insert(first);
  EXPECT_EQ(map.copy("c")->ebook_title, "second");
  auto taken = map.take("c");
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->ebook_title, "second");
  auto missing = map.take("c");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "Processing error: Conversion ID not found: c");
}

}  // namespace
}  // namespace tessarine

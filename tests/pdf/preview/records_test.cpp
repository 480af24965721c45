// The preview records' JSON forms: key order, nulls, defaults, and what the reader refuses.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <fmt/format.h>

#include "infrastructure/json_strict.hpp"
#include "pdf/preview/records.hpp"
#include "pdf/preview/session_summary.hpp"

namespace tessarine::pdf::preview {
namespace {

using nlohmann::json;

// Serves both as input and as the exact expected output, so its key order, two-space indent and
// number spelling must match what the writer produces with dump(2). Reordering or reformatting it
// breaks the round trip even though the JSON means the same. Several tests parse it and change one
// part.
constexpr const char* kManifest = R"({
  "is_sample": true,
  "schema_version": 1,
  "session_id": "4b0ed4a4-8d6f-4f43-9a8e-3c6f0a1b2c3d",
  "title": "Book",
  "author": "Ann",
  "source_pdf_path": "/books/book.pdf",
  "start_page": 3,
  "end_page": 9,
  "page_count": 7,
  "created_at": -5,
  "updated_at": 1700000000,
  "status": "exported",
  "chapters": [
    {
      "block_order": 2,
      "id": "c1",
      "page_index": 0,
      "block_id": "page-0-block-2",
      "title": "One",
      "level": 1
    }
  ],
  "style": {
    "font_family": "serif",
    "font_size": 100,
    "line_height": 1.6
  },
  "cover_file": "cover/cover.png",
  "history_id": "4b0ed4a4-8d6f-4f43-9a8e-3c6f0a1b2c3d",
  "credit_job_id": "job-1"
})";

TEST(PreviewRecordsTest, ManifestRoundTripsInFileFormWithItsKeyOrder) {
  auto manifest = manifest_from_text(kManifest);
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->status, PreviewStatus::Exported);
  // A time before 1970 must survive, so the field has to stay signed.
  EXPECT_EQ(manifest->created_at, -5);
  EXPECT_FLOAT_EQ(manifest->style.line_height, 1.6f);
  EXPECT_EQ(to_json(*manifest).dump(2), kManifest);  // "1.6", not 1.600000023841858
}

TEST(PreviewRecordsTest, OptionalManifestKeysReadAsAbsentAndAreWrittenAsNull) {
  json value = json::parse(kManifest);
  for (const char* key : {"is_sample", "author", "cover_file", "credit_job_id"}) {
    value.erase(key);
  }
  // author was erased in the loop and now comes back as an explicit null. The reader must treat
  // both forms alike: the other optional keys are missing, this one is null, and all of them read
  // as absent.
  value["author"] = nullptr;
  auto manifest = manifest_from_json(value);
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_FALSE(manifest->is_sample);
  EXPECT_FALSE(manifest->author || manifest->cover_file || manifest->credit_job_id);
  const auto written = to_json(*manifest);
  EXPECT_EQ(written["is_sample"], false);
  for (const char* key : {"author", "cover_file", "credit_job_id"}) {
    // contains has to come first: operator[] on a const JSON object requires that the key exists.
    EXPECT_TRUE(written.contains(key) && written[key].is_null()) << key;
  }
}

TEST(PreviewRecordsTest, ReaderRefusesMissingKeysWrongStatusesAndNumbersThatDoNotFit) {
  struct Case {
    const char* name;
    std::function<void(json&)> change;
  };
  // Each case breaks one rule. The numeric ones sit outside the range of their type: 256 is one
  // more than 8 bits hold, 70000 is above the 16-bit maximum of 65535, and 4294967296 is one more
  // than 32 bits hold. 1e300 is a finite double but far above the float maximum of about 3.4e38.
  // None of them may be wrapped, cut or rounded into range, and 1.5 must not become 1.
  const Case cases[] = {
      {"no style", [](json& m) { m.erase("style"); }},
      {"no chapters", [](json& m) { m.erase("chapters"); }},
      {"no history id", [](json& m) { m.erase("history_id"); }},
      {"capital status", [](json& m) { m["status"] = "Ready"; }},
      {"unknown status", [](json& m) { m["status"] = "done"; }},
      {"level 256", [](json& m) { m["chapters"][0]["level"] = 256; }},
      {"negative page index", [](json& m) { m["chapters"][0]["page_index"] = -1; }},
      {"font size 70000", [](json& m) { m["style"]["font_size"] = 70000; }},
      {"start page above u32", [](json& m) { m["start_page"] = 4294967296LL; }},
      {"fractional page count", [](json& m) { m["page_count"] = 1.5; }},
      {"text title", [](json& m) { m["title"] = 5; }},
      {"huge line height", [](json& m) { m["style"]["line_height"] = 1e300; }},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case keeps one change from hiding whether the next is refused for its
    // own reason.
    json value = json::parse(kManifest);
    c.change(value);
    EXPECT_FALSE(manifest_from_json(value)) << c.name;
  }
  // Only the settings validation refuses a font size that fits 16 bits.
  json small = json::parse(kManifest);
  small["style"]["font_size"] = 70;
  EXPECT_TRUE(manifest_from_json(small));
}

TEST(PreviewRecordsTest, FileTextWithARepeatedKeyIsRefused) {
  std::string text = kManifest;
  // find returns the first match, which is the book's title and not the chapter's, so the object
  // ends up with two title keys. An ordinary nlohmann parse would silently keep one of them, which
  // is why the text reader has to detect this itself.
  text.insert(text.find("\"title\""), "\"title\": \"Other\",\n  ");
  const auto manifest = manifest_from_text(text);
  ASSERT_FALSE(manifest);
  EXPECT_NE(manifest.error().find("duplicate field `title`"), std::string::npos);

  const auto page = page_from_text(
      R"({"page_index":0,"source_page_number":1,"excluded":false,"excluded":true,"blocks":[]})");
  EXPECT_FALSE(page);
}

TEST(PreviewRecordsTest, PagesAndBlocksKeepOrderIgnoreUnknownKeysAndNeedTheirRequiredKeys) {
  // Apart from the unknown note, the keys of the page and of its block stand in the reverse of the
  // written order. The expected text below then shows that the order comes from the writer and not
  // from the input.
  const char* text =
      R"({"note":"x","blocks":[{"heading_level":null,"plain_text":"Hi","export_html":"<p>Hi</p>",)"
      R"("preview_html":"<p>Hi</p>","kind":"paragraph","order":0,"id":"page-4-block-0"}],)"
      R"("excluded":true,"source_page_number":12,"page_index":4})";
  auto page = page_from_text(text);
  ASSERT_TRUE(page) << page.error();
  EXPECT_FALSE(page->blocks[0].heading_level);
  const std::string compact = to_json(*page).dump();
  EXPECT_EQ(compact, R"({"page_index":4,"source_page_number":12,"excluded":true,"blocks":[{"id":)"
                     R"("page-4-block-0","order":0,"kind":"paragraph","preview_html":"<p>Hi</p>",)"
                     R"("export_html":"<p>Hi</p>","plain_text":"Hi","heading_level":null}]})");
  // The file form has the same keys in the same order; only white space differs.
  std::string pretty = to_json(*page).dump(2);
  // Stripping works only while no value in the sample contains a space or a line break. Text such
  // as "Hi there" would lose its space here but keep it in the compact form.
  std::erase_if(pretty, [](char c) { return c == ' ' || c == '\n'; });
  EXPECT_EQ(pretty, compact);

  // Marks the line between required and optional: excluded and plain_text must be present, even
  // though false or empty text might seem natural defaults, while heading_level may be missing as
  // well as null.
  json no_excluded = json::parse(compact);
  no_excluded.erase("excluded");
  EXPECT_FALSE(page_from_json(no_excluded));
  json no_plain_text = json::parse(compact);
  no_plain_text["blocks"][0].erase("plain_text");
  EXPECT_FALSE(page_from_json(no_plain_text));
  json missing_level = json::parse(compact);
  missing_level["blocks"][0].erase("heading_level");
  ASSERT_TRUE(page_from_json(missing_level));
  json level = json::parse(compact);
  level["blocks"][0]["heading_level"] = 2;
  EXPECT_EQ(page_from_json(level)->blocks[0].heading_level, 2);
}

TEST(PreviewRecordsTest, ChapterWithoutBlockOrderReadsAsZero) {
  // block_order is the one key left out of this chapter, and it must not make the chapter
  // unreadable.
  auto chapter = chapter_from_json(json::parse(
      R"({"id":"c","page_index":1,"block_id":"page-1-block-0","title":"T","level":2})"));
  ASSERT_TRUE(chapter) << chapter.error();
  EXPECT_EQ(chapter->block_order, 0u);
}

TEST(PreviewRecordsTest, LineHeightsAreWrittenAsTheirShortestDecimal) {
  // A float such as 1.4f is not exactly 1.4, and widening it to double before printing would show
  // the extra digits. The writer must give the shortest decimal that reads back as the same float.
  // The whole number 2.0 keeps its ".0".
  for (auto [height, text] :
       {std::pair{1.4f, "1.4"}, {1.6f, "1.6"}, {1.8f, "1.8"}, {2.0f, "2.0"}}) {
    PreviewStyleOptions style;
    style.line_height = height;
    // Doubled braces are fmt's way to write literal ones. Only the single pair after line_height
    // is filled in, and without quotes, since the value is a JSON number.
    EXPECT_EQ(to_json(style).dump(), fmt::format(R"({{"font_family":"serif","font_size":100,)"
                                                 R"("line_height":{}}})",
                                                 text));
  }
}

TEST(PreviewRecordsTest, SummaryIsCompactWithEveryKeyInOrder) {
  // The author, both cover fields, the chapters and the style are left at their defaults. The
  // expected text therefore shows that unset optionals appear as null and an empty chapter list as
  // [], with no key dropped.
  PreviewSessionSummary summary;
  summary.session_id = "s";
  summary.history_id = "h";
  summary.title = "T";
  summary.page_count = 2;
  summary.first_source_page = 5;
  summary.updated_at = 7;
  summary.status = PreviewStatus::Preparing;
  EXPECT_EQ(to_json(summary).dump(),
            R"({"session_id":"s","history_id":"h","title":"T","author":null,"page_count":2,)"
            R"("first_source_page":5,"updated_at":7,"status":"preparing","chapters":[],)"
            R"("style":{"font_family":"serif","font_size":100,"line_height":1.6},)"
            R"("cover_data_url":null,"cover_default_directory":null})");
}

}  // namespace
}  // namespace tessarine::pdf::preview

namespace tessarine::pdf::preview {
namespace {

// Page files are read without a JSON tree; the result must match the tree reader's over a
// strict parse, acceptance and values alike.
TEST(PreviewRecordsTest, PageFileReaderAgreesWithTheTreeReader) {
  const std::string block =
      R"({"id":"page-0-block-0","order":0,"kind":"paragraph","preview_html":"<p>\u00e9</p>",)"
      R"("export_html":"","plain_text":"a\nb","heading_level":HL})";
  // extra lands after the closing bracket of blocks and before the final brace, so a non-empty
  // value must start with its own comma.
  auto page = [&](const std::string& extra, const std::string& level = "null") {
    std::string b = block;
    b.replace(b.find("HL"), 2, level);
    return R"({"page_index":2,"source_page_number":3,"excluded":false,"blocks":[)" + b + "]" +
           extra + "}";
  };
  // The cases cover heading levels at the edge of their type, missing keys, wrong types and broken
  // text. The note cases put repeated keys inside a value the page does not use, at several
  // depths, because a reader that skips unknown values must still judge them as the strict parse
  // does. No verdict is written beside a case: the tree reader supplies it.
  const std::string cases[] = {
      page(""),
      page("", "2"),
      page("", "256"),
      page("", "-1"),
      page("", "1.0"),
      page(R"(,"note":{"a":[1,{"b":2}],"c":null})"),
      page(R"(,"note":{"a":1,"a":2})"),
      page(R"(,"note":[{"x":1,"x":1}])"),
      page(R"(,"note":1,"note":2)"),
      page(R"(,"excluded":true)"),
      R"({"page_index":2,"source_page_number":3,"blocks":[]})",
      R"({"page_index":-2,"source_page_number":3,"excluded":false,"blocks":[]})",
      R"({"page_index":2,"source_page_number":4294967296,"excluded":false,"blocks":[]})",
      R"({"page_index":2,"source_page_number":3,"excluded":false,"blocks":null})",
      R"({"page_index":2,"source_page_number":3,"excluded":"no","blocks":[]})",
      R"({"page_index":{},"source_page_number":3,"excluded":false,"blocks":[]})",
      R"({"page_index":2,"source_page_number":3,"excluded":false,"blocks":[[]]})",
      R"({"page_index":2,"source_page_number":3,"excluded":false,"blocks":[{"id":"x"}]})",
      R"({"page_index":2,"source_page_number":3,"excluded":false,"blocks":[]} x)",
      R"([])",
      R"("page")",
      R"({"page_index":2,)",
  };
  for (const std::string& text : cases) {
    const auto streamed = page_from_text(text);
    const auto tree = infrastructure::parse_json_strict(text);
    // When the strict parse fails, any error will do as the expected value. Only acceptance and
    // the accepted pages are compared, so the two readers may word their messages differently.
    const auto expected =
        tree ? page_from_json(*tree) : std::expected<PreviewPage, std::string>(std::unexpected(""));
    EXPECT_EQ(streamed.has_value(), expected.has_value()) << text;
    // Values exist only when both sides accepted. A disagreement has already been reported by the
    // check above, and dereferencing a failed result here would be undefined.
    if (streamed && expected) {
      EXPECT_EQ(*streamed, *expected) << text;
    }
  }
}

}  // namespace
}  // namespace tessarine::pdf::preview

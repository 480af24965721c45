// The preview's book is the book the user reviewed: books exported through the real commands and
// wiring from sessions prepared over a generated PDF, OCR read by a fake Mistral API on
// 127.0.0.1. Each block reaches its chapter as the page stores it, whatever its HTML holds, the
// editor's marks on images reach no chapter, whether or not the page was ever opened, and prose
// that looks like a tag stays words through the editor's save.
#include <gtest/gtest.h>

#include <gumbo.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "epub_test_support.hpp"
#include "infrastructure/settings.hpp"
#include "infrastructure/text/regex.hpp"
#include "infrastructure/text/unicode.hpp"
#include "pdf/preview/session_files.hpp"
#include "pdf/preview/store_files.hpp"
#include "support/database_fixture.hpp"
#include "support/fake_job_api.hpp"
#include "support/fake_mistral_api.hpp"
#include "support/pdfium_env.hpp"
#include "support/picture_pdf.hpp"
#include "support/temp_dir.hpp"
#include "support/web_view_fragment.hpp"
#include "support/wired_commands.hpp"

namespace tessarine::app {
namespace {

namespace fs = std::filesystem;
namespace preview = pdf::preview;
using converter::epub_testing::read_zip_entries;
using nlohmann::json;
using testing::chapter_body;
using testing::read_text_file;
using testing::WebViewFragment;

// The HTML's tree as a text that two serialisations of one tree share: elements with their
// attributes sorted, text with its character references decoded, comments; white space around
// and between elements counts for nothing, white space inside `pre` counts. The export's own
// headings, which only cut and name chapters and are hidden in the book, are left out.
class TreeText {
 public:
  explicit TreeText(const std::string& html) {
    GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
    walk(*output->root, false);
    gumbo_destroy_output(&kGumboDefaultOptions, output);
  }
  const std::string& text() const { return text_; }

 private:
  void walk(const GumboNode& node, bool in_pre) {
    switch (node.type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_CDATA:
        text_ +=
            in_pre ? std::string_view(node.v.text.text) : infrastructure::trim(node.v.text.text);
        return;
      case GUMBO_NODE_WHITESPACE:
        if (in_pre) {
          text_ += node.v.text.text;
        }
        return;
      case GUMBO_NODE_COMMENT:
        text_ += fmt::format("<!--{}-->", node.v.text.text);
        return;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE:
        break;
      default:
        return;
    }
    const GumboElement& element = node.v.element;
    const std::string name = gumbo_normalized_tagname(element.tag);
    std::vector<std::pair<std::string, std::string>> attributes;
    for (unsigned i = 0; i < element.attributes.length; ++i) {
      const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[i]);
      attributes.emplace_back(attribute->name, attribute->value);
    }
    std::sort(attributes.begin(), attributes.end());
    const bool structural = name == "html" || name == "head" || name == "body";
    if (name == "head" || (attributes.size() == 1 && attributes[0].first == "class" &&
                           attributes[0].second.find("preview-toc-anchor") != std::string::npos)) {
      return;
    }
    if (!structural) {
      text_ += "<" + name;
      for (const auto& [key, value] : attributes) {
        text_ += fmt::format(" {}=\"{}\"", key, value);
      }
      text_ += ">";
    }
    for (unsigned i = 0; i < element.children.length; ++i) {
      walk(*static_cast<const GumboNode*>(element.children.data[i]), in_pre || name == "pre");
    }
    if (!structural) {
      text_ += "</" + name + ">";
    }
  }

  std::string text_;
};

std::string tree_text(const std::string& html) {
  return TreeText(html).text();
}

// The OCR reading answers each PDF page with its entry of `page_texts`; "{picture}" stands for
// the Markdown link of the page's picture.
class PreviewBookTest : public ::testing::Test {
 protected:
  void start(std::vector<std::string> page_texts, std::vector<testing::PicturePage> pages) {
    page_texts_ = std::move(page_texts);
    pages_ = std::move(pages);
    pages_.resize(page_texts_.size());
    testing::use_bundled_pdfium();
    testing::write_picture_pdf(pdf_, pages_);
    mistral_.on(testing::kOcrRoute, [this](const httplib::Request& request) {
      const auto body = json::parse(request.body);
      ocr::mistral_ocr::MistralOcrResponse reading;
      for (std::uint32_t index : body["pages"].get<std::vector<std::uint32_t>>()) {
        auto page = testing::ocr_page_for(pages_.at(index), index);
        std::string text = page_texts_.at(index);
        if (const auto slot = text.find("{picture}"); slot != std::string::npos) {
          text.replace(slot, 9, page.markdown.substr(page.markdown.find("![")));
        }
        page.markdown = text;
        reading.pages.push_back(std::move(page));
      }
      return testing::FakeReply{.status = 200, .body = ocr::mistral_ocr::to_json(reading).dump()};
    });
    infrastructure::UserSettings user_settings;
    user_settings.output_directory = (dir_ / "books").string();
    user_settings.open_folder_after_conversion = false;
    settings_ =
        std::make_shared<infrastructure::UserSettingsState>(dir_ / "settings.json", user_settings);
    ASSERT_TRUE(settings_->save_mistral_api_key("sk-direct-key"));
    commands_.emplace(database_.shared(), settings_, maker_.config());
  }

  json call(const char* command, json arguments) {
    const auto [ok, answer] = commands_->call(command, std::move(arguments));
    EXPECT_TRUE(ok) << command << ": " << answer.dump();
    return answer;
  }

  std::string prepare() {
    const json request = {{"pdf_path", pdf_.string()},
                          {"ebook_title", "Reviewed"},
                          {"start_page", 1},
                          {"end_page", page_texts_.size()},
                          {"render_formulas", false}};
    return call("prepare_pdf_preview", {{"request", request}})["session_id"].get<std::string>();
  }

  // The book's chapter files by entry name.
  std::map<std::string, std::string> export_chapters(const std::string& session_id) {
    const json answer = call("finalize_pdf_preview", {{"request", {{"session_id", session_id}}}});
    book_ = answer["file_path"].get<std::string>();
    std::map<std::string, std::string> chapters;
    for (const auto& entry : read_zip_entries(book_)) {
      if (entry.name.starts_with("OEBPS/chapter_")) {
        chapters[entry.name] = entry.data;
      }
    }
    return chapters;
  }

  // The page files as they lie on disk.
  std::vector<std::string> page_files(const std::string& session_id) {
    std::vector<std::string> files;
    for (std::size_t index = 0; index < page_texts_.size(); ++index) {
      files.push_back(read_text_file(*preview::page_path(session_id, index)));
    }
    return files;
  }

  testing::TempDir dir_;
  const fs::path pdf_ = dir_ / "book.pdf";
  std::vector<std::string> page_texts_;
  std::vector<testing::PicturePage> pages_;
  fs::path book_;
  testing::DatabaseFixture database_;
  testing::FakeJobApi maker_;
  testing::FakeMistralApi mistral_;
  std::unique_ptr<testing::ScopedEnv> mistral_env_ = mistral_.use_as_mistral();
  std::shared_ptr<infrastructure::UserSettingsState> settings_;
  std::optional<testing::WiredCommands> commands_;
};

// Blocks whose HTML a Markdown reader would cut at a blank line, or read as Markdown where it is
// text. Each is one page; none opens with a heading, so the book is one untitled chapter.
TEST_F(PreviewBookTest, EveryBlockReachesItsChapterAsItIsStored) {
  struct Case {
    const char* name;
    const char* ocr;
  };
  const Case cases[] = {
      {"code with a blank line in a list item",
       "- item\n\n  ```\n  first line\n\n  [x](https://example.com/y) and *star*\n  ```"},
      {"code with a blank line in a quote",
       "> ```\n> first line\n>\n> [x](https://example.com/y) and *star*\n> ```"},
      {"a paragraph holding two line feeds", "foo&#10;&#10;bar"},
      {"literal list text beside a dropped script", "<script>alert(1)</script>1. *bar*"},
      {"an ordered list holding code with a blank line",
       "1. steps\n\n       # not a heading\n\n       last *line*"},
      {"a table whose cells hold code and two line feeds",
       "| code | note |\n|---|---|\n| `a *b*` | one&#10;&#10;- two |"},
      {"a quote holding a list holding code",
       "> - point\n>\n>   ```\n>   one\n>\n>   _two_\n>   ```"},
      {"a top-level code block with a blank line", "```\nalpha\n\n*beta*\n```"},
  };
  std::vector<std::string> texts;
  for (const Case& c : cases) {
    texts.push_back(c.ocr);
  }
  start(texts, {});
  const std::string id = prepare();

  std::string stored;
  std::vector<std::string> stored_by_case;
  for (std::size_t index = 0; index < std::size(cases); ++index) {
    auto page = preview::load_page_canonical(id, index);
    ASSERT_TRUE(page) << page.error().display();
    std::string html;
    for (const auto& block : page->blocks) {
      html += block.export_html;
    }
    stored_by_case.push_back(tree_text(html));
    stored += html;
  }
  const auto chapters = export_chapters(id);
  ASSERT_EQ(chapters.size(), 1u);
  const std::string chapter = tree_text(chapters.begin()->second);
  for (std::size_t index = 0; index < std::size(cases); ++index) {
    SCOPED_TRACE(cases[index].name);
    EXPECT_NE(chapter.find(stored_by_case[index]), std::string::npos)
        << "stored: " << stored_by_case[index];
  }
  EXPECT_EQ(chapter, tree_text(stored));
  EXPECT_NE(read_text_file(preview::preview_sessions_dir() / id / "content.md").find("foo\n\nbar"),
            std::string::npos)
      << "the working file shows the assembled document";
}

// The preparation stores each image with the editor's marks; only the editor's save took them
// off. A book exported before any page is opened is now the book exported after every page
// was opened and saved unchanged, and the stored pages keep their marks.
TEST_F(PreviewBookTest, TheEditorsImageMarksReachNoChapterWhetherOrNotAPageWasOpened) {
  testing::PicturePage figure;
  figure.pictures.push_back({.id = "img-0.jpeg", .x = 40, .y = 120, .width = 120, .height = 80});
  start({"# Figures\n\nA figure follows.\n\n{picture}\n\nAfter the figure.",
         "Second page, its figure inline {picture} in the text."},
        {figure, figure});
  const std::string id = prepare();
  const std::vector<std::string> prepared = page_files(id);
  for (const std::string& file : prepared) {
    ASSERT_NE(file.find("tabindex"), std::string::npos) << "the preparation marks every image";
  }

  const auto unopened = export_chapters(id);
  const fs::path unopened_book = dir_ / "unopened.epub";
  fs::copy_file(book_, unopened_book);
  std::string text;
  for (const auto& [name, xhtml] : unopened) {
    text += xhtml;
  }
  EXPECT_EQ(text.find("tabindex"), std::string::npos) << text;
  EXPECT_EQ(text.find("data-preview"), std::string::npos) << text;
  EXPECT_NE(text.find("<img src=\"images/page-0001-"), std::string::npos) << text;
  EXPECT_EQ(page_files(id), prepared) << "the stored pages stay as they are";

  // Every page opened and saved unchanged, in the forms the editor sends: the stored image
  // source back in place of the inline copy, and in the export form the image without the
  // marks, written out by the web view (no closing slash).
  const infrastructure::Regex shown_source(R"re(src="data:[^"]*" data-export-src="([^"]*)")re");
  const infrastructure::Regex marked_image(
      R"re(<img data-preview-image-id="[^"]*" tabindex="0" ([^>]*?) ?/>)re");
  for (std::size_t index = 0; index < page_texts_.size(); ++index) {
    json page = call("get_pdf_preview_page", {{"sessionId", id}, {"pageIndex", index}});
    for (json& block : page["blocks"]) {
      const std::string preview_html = shown_source.replace_all(
          block["preview_html"].get<std::string>(), [](const infrastructure::RegexMatch& match) {
            return fmt::format("src=\"{}\"", *match.group(1));
          });
      block["preview_html"] = preview_html;
      block["export_html"] =
          marked_image.replace_all(preview_html, [](const infrastructure::RegexMatch& match) {
            return fmt::format("<img {}>", *match.group(1));
          });
    }
    EXPECT_EQ(call("save_pdf_preview_page", {{"request", {{"session_id", id}, {"page", page}}}}),
              json());
  }
  EXPECT_NE(page_files(id), prepared) << "the pages were saved in the editor's forms";
  EXPECT_EQ(export_chapters(id), unopened);
  converter::epub_testing::expect_only_allowed_epubcheck_messages({unopened_book, book_});
}

// Generics written in prose, as the OCR reads them when a book sets them in the body font, reach
// the Markdown parser as inline HTML. They are text wherever the user meets them: the page the
// editor shows, search, a save of the page in the forms the editor sends, and the book. Real
// inline HTML beside them stays markup.
TEST_F(PreviewBookTest, ProseThatLooksLikeATagStaysTextThroughTheEditorAndTheBook) {
  testing::PicturePage figure;
  figure.pictures.push_back({.id = "img-0.jpeg", .x = 40, .y = 120, .width = 120, .height = 80});
  const std::vector<std::string> prose = {
      "Templates: std::vector<T> holds T; List<String> too.",
      "A generic vector<int> and a map<string, int> in prose.",
  };
  const std::string control =
      "Water is H<sub>2</sub>O, x<sup>n</sup> grows, <small>small</small> words around {picture} "
      "here.";
  const std::vector<std::string> control_elements = {"p", "sub", "sup", "small", "img"};
  start({prose[0] + "\n\n" + prose[1] + "\n\n" + control}, {figure});
  const std::string id = prepare();

  json page = call("get_pdf_preview_page", {{"sessionId", id}, {"pageIndex", 0u}});
  ASSERT_EQ(page["blocks"].size(), 3u) << page.dump();
  for (std::size_t index = 0; index < prose.size(); ++index) {
    SCOPED_TRACE(prose[index]);
    const json& block = page["blocks"][index];
    for (const char* key : {"preview_html", "export_html"}) {
      const WebViewFragment shown(block[key].get<std::string>());
      EXPECT_EQ(shown.text(), prose[index]) << key;
      EXPECT_EQ(shown.elements(), std::vector<std::string>{"p"}) << key;
    }
    EXPECT_EQ(block["plain_text"], prose[index]);
  }
  EXPECT_EQ(WebViewFragment(page["blocks"][2]["preview_html"].get<std::string>()).elements(),
            control_elements);

  struct Search {
    const char* query;
    std::uint64_t block_order;
  };
  for (const Search& search : {Search{"vector<T>", 0}, Search{"List<String>", 0},
                               Search{"vector<int>", 1}, Search{"map<string, int>", 1}}) {
    std::vector<std::uint64_t> found;
    for (const json& hit :
         call("search_pdf_preview", {{"sessionId", id}, {"query", search.query}})) {
      found.push_back(hit["block_order"].get<std::uint64_t>());
    }
    EXPECT_EQ(found, std::vector<std::uint64_t>{search.block_order}) << search.query;
  }

  // Saved unchanged as the editor does.
  EXPECT_EQ(
      call("save_pdf_preview_page",
           {{"request", {{"session_id", id}, {"page", testing::page_saved_unchanged(page)}}}}),
      json());
  const json saved = call("get_pdf_preview_page", {{"sessionId", id}, {"pageIndex", 0u}});
  for (std::size_t index = 0; index < prose.size(); ++index) {
    EXPECT_EQ(saved["blocks"][index]["plain_text"], prose[index]);
  }

  const auto chapters = export_chapters(id);
  ASSERT_EQ(chapters.size(), 1u);
  const WebViewFragment book(chapter_body(chapters.begin()->second));
  for (const std::string& line : prose) {
    EXPECT_NE(book.text().find(line), std::string::npos) << book.text();
  }
  std::vector<std::string> expected = {"h1", "p", "p"};  // the heading is the hidden anchor
  expected.insert(expected.end(), control_elements.begin(), control_elements.end());
  EXPECT_EQ(book.elements(), expected) << chapters.begin()->second;
  converter::epub_testing::expect_only_allowed_epubcheck_messages({book_});
}

}  // namespace
}  // namespace tessarine::app

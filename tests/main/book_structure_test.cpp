// The book's chapters, headings and printed numbers as a reader meets them: OCR pages of
// textbooks, histories and modern non-fiction through the direct conversion and through the
// preview prepared and exported, with the real step 1 and post-OCR pipeline against a fake
// Mistral API on 127.0.0.1. Both roads give the same chapters, contents and visible lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "epub_test_support.hpp"
#include "infrastructure/text/regex.hpp"
#include "infrastructure/text/unicode.hpp"
#include "main/convert_pdf_command.hpp"
#include "main/preview_commands.hpp"
#include "main/preview_preparation_commands.hpp"
#include "support/conversion_world.hpp"
#include "support/picture_pdf.hpp"

namespace tessarine::app {
namespace {

namespace fs = std::filesystem;
using converter::epub_testing::chapter_pages;
using converter::epub_testing::read_zip_entry;
using testing::FakeReply;

enum class Road { Direct, Preview };

const char* road_name(Road road) {
  return road == Road::Direct ? "direct conversion" : "preview prepared and exported";
}

std::string attribute_of(std::string_view tag, std::string_view name) {
  const std::string key = fmt::format(" {}=\"", name);
  const std::size_t at = tag.find(key);
  if (at == std::string_view::npos) {
    return {};
  }
  const std::size_t start = at + key.size();
  return std::string(tag.substr(start, tag.find('"', start) - start));
}

std::string decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out += text[i];
      continue;
    }
    const std::size_t end = text.find(';', i);
    const std::string_view name = text.substr(i + 1, end - i - 1);
    if (name == "amp") {
      out += '&';
    } else if (name == "lt") {
      out += '<';
    } else if (name == "gt") {
      out += '>';
    } else if (name == "quot") {
      out += '"';
    } else if (name == "#39" || name == "apos") {
      out += '\'';
    } else if (name == "#160" || name == "nbsp") {
      out += ' ';
    } else {
      out += text.substr(i, end - i + 1);
    }
    i = end;
  }
  return out;
}

// The lines a reader shows of a chapter page: the text of its body, block by block and line by
// line, each ordered list item behind the number the reader gives it, hidden anchors left out.
std::vector<std::string> reader_lines(std::string_view xhtml) {
  struct Open {
    std::string name;
    bool hidden = false;
    std::uint64_t next_number = 1;  // ol
  };
  std::vector<Open> open;
  std::string text;
  const std::size_t body = xhtml.find("<body");
  std::size_t position = body == std::string_view::npos ? xhtml.size() : xhtml.find('>', body) + 1;
  const std::size_t body_end = std::min(xhtml.find("</body>"), xhtml.size());
  const auto hidden = [&] { return !open.empty() && open.back().hidden; };
  while (position < body_end) {
    const std::size_t tag_start = xhtml.find('<', position);
    const std::size_t text_end = std::min(tag_start, body_end);
    if (!hidden()) {
      text += decoded(xhtml.substr(position, text_end - position));
    }
    if (text_end == body_end) {
      break;
    }
    const std::size_t tag_end = xhtml.find('>', tag_start);
    const std::string_view tag = xhtml.substr(tag_start, tag_end + 1 - tag_start);
    position = tag_end + 1;
    const bool closing = tag.starts_with("</");
    const bool empty = tag.ends_with("/>");
    const std::size_t name_start = closing ? 2 : 1;
    const std::string name(
        tag.substr(name_start, tag.find_first_of(" />", name_start) - name_start));
    const bool block = name == "p" || name == "li" || name == "br" || name == "pre" ||
                       name == "div" || name == "blockquote" || name == "tr" ||
                       (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6');
    if (block) {
      text += '\n';
    }
    if (closing) {
      if (!open.empty()) {
        open.pop_back();
      }
      continue;
    }
    if (empty) {
      continue;
    }
    Open element{name, hidden() || attribute_of(tag, "class").find("preview-toc-anchor") !=
                                       std::string::npos};
    if (name == "ol") {
      const std::string start = attribute_of(tag, "start");
      element.next_number = start.empty() ? 1 : std::stoull(start);
    }
    if (name == "li" && !open.empty() && open.back().name == "ol" && !element.hidden) {
      text += fmt::format("{}. ", open.back().next_number++);
    }
    open.push_back(std::move(element));
  }
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line =
        infrastructure::trim(std::string_view(text).substr(start, end - start));
    if (!line.empty()) {
      lines.emplace_back(line);
    }
    start = end + 1;
  }
  return lines;
}

// The chapters that show anything, each as its lines.
std::vector<std::vector<std::string>> shown_chapters(const fs::path& book) {
  std::vector<std::vector<std::string>> chapters;
  for (const std::string& page : chapter_pages(book)) {
    if (auto lines = reader_lines(page); !lines.empty()) {
      chapters.push_back(std::move(lines));
    }
  }
  return chapters;
}

// The titles of the table of contents, the title page's left out.
std::vector<std::string> contents(const fs::path& book) {
  static const infrastructure::Regex label("<navPoint[^>]*>\\s*<navLabel><text>([^<]*)</text>");
  static const infrastructure::Regex source("<content src=\"([^\"]*)\"");
  std::vector<std::string> titles;
  const std::string ncx = read_zip_entry(book, "OEBPS/toc.ncx").value_or("");
  std::size_t at = 0;
  while (const auto point = label.find(ncx, at)) {
    at = point->end();
    const auto target = source.find(ncx, at);
    if (target && target->group(1)->find("chapter_") != std::string_view::npos) {
      titles.push_back(decoded(*point->group(1)));
    }
  }
  return titles;
}

std::size_t count_of(std::string_view text, std::string_view needle) {
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

// Converts OCR pages (one per blank PDF page) over the Mistral road with the user's key, on
// either road, with heading correction on and formulas left as written.
class BookStructureTest : public ::testing::Test, protected testing::ConversionWorld {
 protected:
  void SetUp() override {
    configure([](infrastructure::config::AppConfig& config) {
      config.pdf.post_processor.enable_heading_correction = true;
    });
    mistral_.on(testing::kOcrRoute, [this](const httplib::Request& request) {
      const auto body = nlohmann::json::parse(request.body);
      if (body.value("include_image_base64", false)) {
        return FakeReply{.status = 200, .body = testing::fake_ocr_reply_for(request.body)};
      }
      std::lock_guard lock(page_texts_mutex_);
      ocr::mistral_ocr::MistralOcrResponse reading;
      for (std::uint32_t index : body["pages"].get<std::vector<std::uint32_t>>()) {
        auto page = testing::ocr_page_for(testing::PicturePage{}, index);
        page.markdown = page_texts_.at(index);
        reading.pages.push_back(std::move(page));
      }
      return FakeReply{.status = 200, .body = ocr::mistral_ocr::to_json(reading).dump()};
    });
    use_key();
  }

  // The book's path, or nullopt (with the failure recorded) when a command failed.
  std::optional<fs::path> convert(const std::vector<std::string>& page_texts, Road road) {
    {
      std::lock_guard lock(page_texts_mutex_);
      page_texts_ = page_texts;
    }
    const int book = ++books_;
    const fs::path pdf = dir_ / fmt::format("book-{}.pdf", book);
    testing::write_picture_pdf(pdf, std::vector<testing::PicturePage>(page_texts.size()));
    PdfRequest request;
    request.pdf_path = pdf.string();
    request.ebook_title = fmt::format("Book {}", book);
    request.start_page = 1;
    request.end_page = static_cast<std::uint32_t>(page_texts.size());
    request.render_formulas = false;

    CommandResult answer;
    if (road == Road::Direct) {
      answer = convert_pdf_to_epub(request, direct_services());
    } else {
      auto summary = prepare_pdf_preview(request, preview_services());
      if (!summary) {
        ADD_FAILURE() << "prepare_pdf_preview: " << summary.error();
        return std::nullopt;
      }
      FinalizePreviewServices finalize;
      finalize.database = database_.shared();
      finalize.settings = settings_;
      answer = finalize_pdf_preview(
          FinalizePreviewRequest{(*summary)["session_id"].get<std::string>()}, finalize);
    }
    if (!answer) {
      ADD_FAILURE() << road_name(road) << ": " << answer.error();
      return std::nullopt;
    }
    return fs::path((*answer)["file_path"].get<std::string>());
  }

  std::mutex page_texts_mutex_;
  std::vector<std::string> page_texts_;  // what the OCR reads, by page index
  int books_ = 0;
};

// A chapter starts at the heading that opens its page, whatever other line shares its words; a
// heading that holds inline HTML is found as the clean-up leaves it; a line that only begins
// with "#" shows as the OCR wrote it; printed numbers stay the printed ones wherever a reader
// would renumber them, and lists numbered one after another stay lists.
TEST_F(BookStructureTest, ChaptersHeadingsAndNumbersAreTheSameOnBothRoads) {
  struct Case {
    const char* name;
    std::vector<std::string> pages;
    std::vector<std::string> contents;
    std::vector<std::vector<std::string>> chapters;  // the lines each chapter shows
    std::size_t lists = 0;                           // ordered lists in the book
  };
  const Case cases[] = {
      {"a textbook repeating its exercise heading",
       {"# Chapter 1: Cells\n\nIntro prose.\n\n## Exercises\n\n1. First task.",
        "# Chapter 2: Tissues\n\nMore prose.", "More words here.",
        "## Exercises\n\n1. Second task."},
       {"Chapter 1: Cells", "Chapter 2: Tissues", "Exercises"},
       {{"Chapter 1: Cells", "Intro prose.", "Exercises", "1. First task."},
        {"Chapter 2: Tissues", "More prose.", "More words here."},
        {"Exercises", "1. Second task."}},
       2},
      {"headings holding inline HTML",
       {"# The <i>Iliad</i>\n\nSing, goddess.",
        "# CHAPTER ONE<br>The Boy Who Lived\n\nMr. and Mrs. Dursley."},
       {"The Iliad", "CHAPTER ONE"},
       {{"The Iliad", "Sing, goddess."},
        {"CHAPTER ONE", "The Boy Who Lived", "Mr. and Mrs. Dursley."}}},
      {"lines that only begin with a hash sign",
       {"#1 New York Times bestselling author\n\nPraise for the book.",
        "# Debate\n\n#MeToo changed the debate."},
       {"Debate"},
       {{"#1 New York Times bestselling author", "Praise for the book."},
        {"Debate", "#MeToo changed the debate."}}},
      {"printed numbers a reader would renumber",
       {"# Answers\n\n1. 42\n3. 17\n5. 8\n7. 11",
        "# History\n\n1914. War began.\n\n1918. War ended.\n\n1939. War again.",
        "# Steps\n\n1. Mix.\n2. Bake.\n3. Serve."},
       {"Answers", "History", "Steps"},
       {{"Answers", "1. 42", "3. 17", "5. 8", "7. 11"},
        {"History", "1914. War began.", "1918. War ended.", "1939. War again."},
        {"Steps", "1. Mix.", "2. Bake.", "3. Serve."}},
       1},
      {"a page that closes a listing and opens a chapter",
       {"# Chapter Two\n\nThe listing:\n\n```\nline one",
        "```\n\n# Chapter Three\n\nProse of three."},
       {"Chapter Two", "Chapter Three"},
       {{"Chapter Two", "The listing:", "line one"}, {"Chapter Three", "Prose of three."}}},
  };
  for (const Case& c : cases) {
    for (Road road : {Road::Direct, Road::Preview}) {
      SCOPED_TRACE(fmt::format("{}, {}", c.name, road_name(road)));
      const auto book = convert(c.pages, road);
      if (!book) {
        continue;
      }
      EXPECT_EQ(contents(*book), c.contents);
      EXPECT_EQ(shown_chapters(*book), c.chapters);
      std::string all;
      for (const std::string& page : chapter_pages(*book)) {
        all += page;
      }
      EXPECT_EQ(count_of(all, "<ol"), c.lists) << all;
    }
  }
}

}  // namespace
}  // namespace tessarine::app

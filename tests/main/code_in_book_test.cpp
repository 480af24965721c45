// Code in a book stays code: OCR text from a programming book (shell lines, regular
// expressions, prices in code spans, comment lines) and a legal text with a stray fence, through
// the direct conversion and the preview preparation and export, with the real step 1 and
// post-OCR pipeline against a fake Mistral API on 127.0.0.1 and a stand-in formula renderer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "epub_test_support.hpp"
#include "main/convert_pdf_command.hpp"
#include "main/preview_commands.hpp"
#include "main/preview_preparation_commands.hpp"
#include "pdf/preview/session_files.hpp"
#include "support/conversion_world.hpp"
#include "support/picture_pdf.hpp"
#include "support/web_view_fragment.hpp"

namespace tessarine::app {
namespace {

namespace fs = std::filesystem;
using converter::epub_testing::chapter_code_texts;
using converter::epub_testing::chapter_pages;
using converter::epub_testing::chapter_text;
using testing::FakeReply;
using testing::WebViewFragment;

enum class Road { Direct, Preview };

const char* road_name(Road road) {
  return road == Road::Direct ? "direct conversion" : "preview prepared and exported";
}

std::size_t count_of(std::string_view text, std::string_view needle) {
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

// The <p> element that holds `words`; empty when none does.
std::string paragraph_with(std::string_view xhtml, std::string_view words) {
  const std::size_t at = xhtml.find(words);
  if (at == std::string_view::npos) {
    return {};
  }
  const std::size_t start = xhtml.rfind("<p", at);
  const std::size_t end = xhtml.find("</p>", at);
  if (start == std::string_view::npos || end == std::string_view::npos) {
    return {};
  }
  return std::string(xhtml.substr(start, end + 4 - start));
}

// Converts OCR pages (one per blank PDF page) over the Mistral road with the user's key, on
// either road, with heading correction on; the fake renderer draws every formula.
class CodeInBookTest : public ::testing::Test, protected testing::ConversionWorld {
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
        auto page = testing::ocr_page_for(
            index < pictures_.size() ? pictures_[index] : testing::PicturePage{}, index);
        page.markdown = page_texts_.at(index);
        reading.pages.push_back(std::move(page));
      }
      return FakeReply{.status = 200, .body = ocr::mistral_ocr::to_json(reading).dump()};
    });
    use_key();
  }

  // The book's path, or nullopt (with the failure recorded) when a command failed.
  std::optional<fs::path> convert(const std::vector<std::string>& page_texts, Road road,
                                  bool formulas) {
    if (road == Road::Direct) {
      return book_from(convert_pdf_to_epub(request_for(page_texts, formulas), direct_services()),
                       road);
    }
    const auto session_id = prepare(page_texts, formulas);
    if (!session_id) {
      return std::nullopt;
    }
    return export_preview(*session_id);
  }

  // The prepared session's id, or nullopt (with the failure recorded).
  std::optional<std::string> prepare(const std::vector<std::string>& page_texts, bool formulas) {
    auto summary = prepare_pdf_preview(request_for(page_texts, formulas), preview_services());
    if (!summary) {
      ADD_FAILURE() << "prepare_pdf_preview: " << summary.error();
      return std::nullopt;
    }
    return (*summary)["session_id"].get<std::string>();
  }

  std::optional<fs::path> export_preview(const std::string& session_id) {
    FinalizePreviewServices finalize;
    finalize.database = database_.shared();
    finalize.settings = settings_;
    return book_from(finalize_pdf_preview(FinalizePreviewRequest{session_id}, finalize),
                     Road::Preview);
  }

  // A fresh PDF of as many pages, and the request that converts them.
  PdfRequest request_for(const std::vector<std::string>& page_texts, bool formulas) {
    {
      std::lock_guard lock(page_texts_mutex_);
      page_texts_ = page_texts;
    }
    const int book = ++books_;
    const fs::path pdf = dir_ / fmt::format("book-{}.pdf", book);
    std::vector<testing::PicturePage> pdf_pages = pictures_;
    pdf_pages.resize(page_texts.size());
    testing::write_picture_pdf(pdf, pdf_pages);
    PdfRequest request;
    request.pdf_path = pdf.string();
    request.ebook_title = fmt::format("Book {}", book);
    request.start_page = 1;
    request.end_page = static_cast<std::uint32_t>(page_texts.size());
    request.render_formulas = formulas;
    return request;
  }

  static std::optional<fs::path> book_from(const CommandResult& answer, Road road) {
    if (!answer) {
      ADD_FAILURE() << road_name(road) << ": " << answer.error();
      return std::nullopt;
    }
    return fs::path((*answer)["file_path"].get<std::string>());
  }

  std::mutex page_texts_mutex_;
  std::vector<std::string> page_texts_;         // what the OCR reads, by page index
  std::vector<testing::PicturePage> pictures_;  // the pictures of the first pages, if any
  int books_ = 0;
};

struct CodeKind {
  const char* name;
  const char* markdown;           // as the OCR writes it, between two prose paragraphs
  std::vector<std::string> code;  // the text of each code element, in order
};

// Every kind of code keeps its text byte for byte, formulas on or off, on both roads, while the
// prose formula of the same page is still found: rendered to a picture, or left as written.
TEST_F(CodeInBookTest, CodeTextInTheBookEqualsTheOcrsWhileProseFormulasAreFound) {
  const CodeKind kinds[] = {
      {"fenced shell and regular expressions",
       "```\necho $HOME and $PATH\ngrep -E \"\\(\\d+\\)\" notes.txt\nmatch \\[a-z\\] here\n```",
       {"echo $HOME and $PATH\ngrep -E \"\\(\\d+\\)\" notes.txt\nmatch \\[a-z\\] here\n"}},
      {"indented block", "    indented $x$ and \\[y\\] code", {"indented $x$ and \\[y\\] code\n"}},
      {"code spans", "Inline `cost: $5 or $6` and `\\(a\\)` here.", {"cost: $5 or $6", "\\(a\\)"}},
      {"fenced comment lines",
       "```\n#!/usr/bin/env python3\n# count the words\nprint(len(words))\n```",
       {"#!/usr/bin/env python3\n# count the words\nprint(len(words))\n"}},
      {"fenced equation number alone on a line",
       "```\ntotal = count(words)\n(12)\n```",
       {"total = count(words)\n(12)\n"}},
      {"fenced numbered lines", "```\n14. a\n15\u201317. b\n```", {"14. a\n15\u201317. b\n"}},
  };
  for (const CodeKind& kind : kinds) {
    for (bool formulas : {false, true}) {
      for (Road road : {Road::Direct, Road::Preview}) {
        SCOPED_TRACE(fmt::format("{}, formulas {}, {}", kind.name, formulas ? "on" : "off",
                                 road_name(road)));
        // The page-first heading makes the heading pass run over the whole book.
        const std::vector<std::string> pages = {
            fmt::format("# Tools\n\nThe area grows as $x^2$ here.\n\n{}\n\nClosing words.",
                        kind.markdown),
            "# Notes\n\nA second page of plain words.",
        };
        const auto book = convert(pages, road, formulas);
        if (!book) {
          continue;
        }
        const std::string chapters = chapter_text(*book);
        EXPECT_EQ(chapter_code_texts(*book), kind.code);

        const std::string prose = paragraph_with(chapters, "The area grows as");
        if (formulas) {
          EXPECT_NE(prose.find("src=\"math_images/formula_"), std::string::npos) << prose;
          EXPECT_NE(prose.find("class=\"math-inline\""), std::string::npos) << prose;
          EXPECT_EQ(prose.find("x^2"), std::string::npos) << prose;
        } else {
          EXPECT_NE(prose.find("The area grows as $x^2$ here."), std::string::npos) << prose;
          EXPECT_EQ(prose.find("<img"), std::string::npos) << prose;
        }
      }
    }
  }
}

// Words that read like the attributes the book drops (loading=, sizes=, crossorigin=, srcset=,
// data-…=) stay in prose and in code on both roads, while the formula picture's tag still loses
// its data attribute.
TEST_F(CodeInBookTest, AttributeLikeWordsStayInProseAndCodeWhileTagsLoseThem) {
  const std::string prose = "Call f(x, sizes=[1, 2]) and set loading=lazy here, where $x$ grows.";
  const std::vector<std::string> pages = {
      "# Markup\n\n" + prose +
          "\n\n```html\n<script src=\"x.js\" crossorigin=\"anonymous\"></script>\n```\n\n"
          "The span `<img srcset=\"a.png 2x\">` and the span `<li data-x=\"1\">` stay.",
  };
  const std::vector<std::string> code = {
      "<script src=\"x.js\" crossorigin=\"anonymous\"></script>\n",
      "<img srcset=\"a.png 2x\">",
      "<li data-x=\"1\">",
  };
  for (Road road : {Road::Direct, Road::Preview}) {
    SCOPED_TRACE(road_name(road));
    const auto book = convert(pages, road, true);
    if (!book) {
      continue;
    }
    EXPECT_EQ(chapter_code_texts(*book), code);
    const std::string paragraph = paragraph_with(chapter_text(*book), "Call f(x,");
    EXPECT_NE(paragraph.find("Call f(x, sizes=[1, 2]) and set loading=lazy here, where "),
              std::string::npos)
        << paragraph;
    // The renderer draws the one-letter formula taller than wide, which the placement marks.
    EXPECT_NE(paragraph.find("class=\"math-inline\""), std::string::npos) << paragraph;
    EXPECT_EQ(paragraph.find("data-"), std::string::npos) << paragraph;
  }
}

// A link title and an image's alt text whose words read like the attributes the book drops keep
// them on both roads: only the tags' own attributes go, and the book passes epubcheck.
TEST_F(CodeInBookTest, AttributeLikeWordsInAttributeValuesStay) {
  testing::PicturePage figure;
  figure.pictures.push_back({.id = "img-0.jpeg", .x = 40, .y = 120, .width = 120, .height = 80});
  pictures_ = {figure};
  const std::vector<std::string> pages = {
      "# Markup\n\nRead the [docs](https://example.com \"set loading=lazy here\") first.\n\n"
      "![a plot of sizes=big](img-0.jpeg)\n\nAfter the figure.",
  };
  std::vector<fs::path> books;
  for (Road road : {Road::Direct, Road::Preview}) {
    SCOPED_TRACE(road_name(road));
    const auto book = convert(pages, road, false);
    if (!book) {
      continue;
    }
    books.push_back(*book);
    const std::string chapters = chapter_text(*book);
    EXPECT_NE(chapters.find("title=\"set loading=lazy here\""), std::string::npos) << chapters;
    EXPECT_NE(chapters.find("alt=\"a plot of sizes=big\""), std::string::npos) << chapters;
    EXPECT_NE(chapters.find("<img src=\"images/"), std::string::npos) << chapters;
  }
  converter::epub_testing::expect_only_allowed_epubcheck_messages(books);
}

// A legal text of eight pages whose first page ends in a stray fence: the glitch costs at most
// the rest of that page; the articles on the pages after it keep their headings, chapters,
// numbered paragraphs and line breaks.
TEST_F(CodeInBookTest, AFenceLeftOpenOnAPageEndsWithThatPage) {
  struct FenceCase {
    const char* name;
    const char* page_end;  // the end of page 1, from the stray fence on
    const char* code;      // what of page 1 becomes code
  };
  const FenceCase cases[] = {
      {"a stray fence as the page's last line", "```", ""},
      {"a stray fence before the page's last lines",
       "```\nSee the articles that follow.\nSigned by both parties.",
       "See the articles that follow.\nSigned by both parties.\n"},
  };
  for (const FenceCase& c : cases) {
    for (Road road : {Road::Direct, Road::Preview}) {
      SCOPED_TRACE(fmt::format("{}, {}", c.name, road_name(road)));
      std::vector<std::string> pages = {fmt::format(
          "# Terms of Service\n\nThese terms bind the parties named below.\n\n{}", c.page_end)};
      for (int n = 2; n <= 8; ++n) {
        pages.push_back(fmt::format(
            "## Article {0}\n\n{0}1. The parties agree to the terms of article {0}.\n"
            "They sign it on page {0}.\n\n{0}2\u2013{0}4. These clauses apply to article {0}.\n\n"
            "{0}5. Notice under article {0} is given in writing.",
            n));
      }
      const auto book = convert(pages, road, false);
      if (!book) {
        continue;
      }
      const std::vector<std::string> chapters = chapter_pages(*book);
      const std::string all = chapter_text(*book);
      EXPECT_EQ(chapter_code_texts(*book), std::vector<std::string>{c.code}) << all;
      EXPECT_EQ(count_of(all, "<pre"), 1u);
      EXPECT_EQ(all.find("## Article"), std::string::npos) << "no Markdown shows as text";

      for (int n = 2; n <= 8; ++n) {
        SCOPED_TRACE(fmt::format("page {}", n));
        const std::string heading = fmt::format("Article {}</h2>", n);
        std::vector<const std::string*> holding;
        for (const std::string& chapter : chapters) {
          if (chapter.find(heading) != std::string::npos) {
            holding.push_back(&chapter);
          }
        }
        if (holding.size() != 1) {
          ADD_FAILURE() << "each article opens a chapter of its own: " << holding.size();
          continue;
        }
        const std::string& chapter = *holding.front();
        EXPECT_EQ(chapter.find("<pre"), std::string::npos);
        EXPECT_EQ(chapter.find("<ol"), std::string::npos) << "numbers stay the printed ones";
        const std::string first = paragraph_with(
            chapter, fmt::format("{}1. The parties agree to the terms of article {}.", n, n));
        EXPECT_NE(first.find("<br"), std::string::npos) << "the OCR's line end stays\n" << first;
        EXPECT_NE(first.find(fmt::format("They sign it on page {}.", n)), std::string::npos)
            << first;
        EXPECT_NE(paragraph_with(chapter, fmt::format("{0}5. Notice under article {0}", n)), "");
      }
    }
  }
}

// Each text pass of the conversion, the HTML clean-up and line breaks included, leaves the OCR's
// code as written, on both roads and with formulas on or off: HTML and Python listings, code spans
// of tags, code over a line end or on continuation lines, HTML code blocks, HTML left open at a
// page's end, a listing the OCR split over two pages and an indented display formula. The prose
// around it is cleaned as before, and the next page keeps its heading and its words.
TEST_F(CodeInBookTest, EveryTextPassLeavesCodeAsTheOcrWroteIt) {
  enum class Formulas { OnAndOff, OnOnly };
  struct PassCase {
    const char* name;
    const char* page_end;                 // page 1, after its heading and prose formula
    std::vector<std::string> code;        // the text of each code element, in order
    std::vector<std::string> shown = {};  // XHTML the chapters hold
    const char* next_page = "# Notes\n\nA second page of plain words.";
    Formulas formulas = Formulas::OnAndOff;
  };
  const PassCase cases[] = {
      {"an HTML listing",
       "```html\n<div class=\"card\" data-id=\"7\">\n  <p>Hello<br>world, <b>bold</b> and "
       "<i>it</i></p>\n  <span>x</span> <strong>s</strong> <em>e</em>\n</div>\n"
       "<section><header>h</header><nav>n</nav></section>\n```\n\nClosing words.",
       {"<div class=\"card\" data-id=\"7\">\n  <p>Hello<br>world, <b>bold</b> and <i>it</i></p>\n"
        "  <span>x</span> <strong>s</strong> <em>e</em>\n</div>\n"
        "<section><header>h</header><nav>n</nav></section>\n"}},
      {"code spans of tags",
       "Write `<br>` for a break, `<p data-x=\"1\">` for a paragraph and `<b>` for bold.",
       {"<br>", "<p data-x=\"1\">", "<b>"}},
      {"an indented listing of tags",
       "    <p>one</p><br>\n    <i>two</i>",
       {"<p>one</p><br>\n<i>two</i>\n"}},
      {"a Python listing with two blank lines between functions",
       "```python\ndef first():\n    return 1\n\n\ndef second():\n    return 2\n```",
       {"def first():\n    return 1\n\n\ndef second():\n    return 2\n"}},
      {"a fence the clean-up makes at a page's end",
       "Intro<br>```\nthe rest of the page",
       {"the rest of the page\n"}},
      {"a code span over a line end", "Use `a\nb` now.\nThe next line.", {"a b"}, {"now.<br />"}},
      {"a code span from the line before that ends a line",
       "See `long\ncommand --flag`\nThen run it.",
       {"long command --flag"},
       {"--flag</code><br />"}},
      {"a backtick fence inside a tilde block",
       "~~~\nfirst\n```\nsecond\nthird\n~~~\n\nAfter the block.\nThe next line.",
       {"first\n```\nsecond\nthird\n"},
       {"After the block.<br />"}},
      {"a code span on a lazy list line", "- item\nfor $5 see `$HOME` now", {"$HOME"}},
      {"a code span before a formula on a lazy list line", "- item\nsee `a`$z$ end", {"a"}},
      {"a code span on a quote line without a space",
       "> quoted words\n>see `$HOME` and more",
       {"$HOME"}},
      {"an HTML pre block",
       "<pre>\nprice $x$ and \\(y\\)\n# comment\n</pre>\n\nClosing words.",
       {"\nprice $x$ and \\(y\\)\n# comment\n"}},
      {"a PHP block left open at a page's end", "The script starts:\n\n<?php echo $a;", {}},
      {"a comment left open at a page's end", "A note follows.\n\n<!-- note", {}},
      {"a pre block left open at a page's end", "<pre>\nline one", {"\nline one\n"}},
      {"a tag left unfinished at a page's end", "<div class=\"a\"", {}},
      {"a listing the OCR split over two pages",
       "The listing:\n\n```\nline one\nline two",
       {"line one\nline two\nline three\n"},
       {"<p>After the listing, prose resumes.</p>"},
       "line three\n```\n\nAfter the listing, prose resumes.\n\n# Notes\n\n"
       "A second page of plain words."},
      {"an indented display formula",
       "Para.\n\n    $$ x = y $$\n\nAfter.",
       {},
       {"class=\"math-display"},
       "# Notes\n\nA second page of plain words.",
       Formulas::OnOnly},
  };
  for (const PassCase& c : cases) {
    for (bool formulas : {false, true}) {
      if (!formulas && c.formulas == Formulas::OnOnly) {
        continue;
      }
      for (Road road : {Road::Direct, Road::Preview}) {
        SCOPED_TRACE(
            fmt::format("{}, formulas {}, {}", c.name, formulas ? "on" : "off", road_name(road)));
        const std::vector<std::string> pages = {
            fmt::format("# Tools\n\nThe area grows as $x^2$ here.\n\n{}", c.page_end),
            c.next_page,
        };
        const auto book = convert(pages, road, formulas);
        if (!book) {
          continue;
        }
        const std::string chapters = chapter_text(*book);
        EXPECT_EQ(chapter_code_texts(*book), c.code) << chapters;
        for (const std::string& shown : c.shown) {
          EXPECT_NE(chapters.find(shown), std::string::npos) << shown << "\n" << chapters;
        }
        EXPECT_EQ(chapters.find("&lt;!--TESSARINE_PAGE"), std::string::npos) << chapters;

        const std::string prose = paragraph_with(chapters, "The area grows as");
        if (formulas) {
          EXPECT_NE(prose.find("src=\"math_images/formula_"), std::string::npos) << prose;
        } else {
          EXPECT_NE(prose.find("The area grows as $x^2$ here."), std::string::npos) << prose;
        }
        // The next page keeps its heading and its words, outside any code (the code is compared
        // above).
        const std::vector<std::string> parts = chapter_pages(*book);
        const auto notes = std::find_if(parts.begin(), parts.end(), [](const std::string& part) {
          return part.find("Notes</h1>") != std::string::npos;
        });
        if (notes == parts.end()) {
          ADD_FAILURE() << "the next page opens a chapter of its own\n" << chapters;
          continue;
        }
        EXPECT_NE(paragraph_with(*notes, "A second page of plain words."), "") << *notes;
      }
    }
  }
}

// Whether a chapter page opens with a heading that holds `title`.
bool opens_a_chapter(const std::vector<std::string>& parts, std::string_view title) {
  return std::ranges::any_of(parts, [&](const std::string& part) {
    std::size_t heading = part.find("<h");
    while (heading != std::string::npos &&
           (heading + 2 >= part.size() || part[heading + 2] < '1' || part[heading + 2] > '6')) {
      heading = part.find("<h", heading + 2);
    }
    const std::size_t end = heading == std::string::npos ? heading : part.find("</h", heading);
    return end != std::string::npos &&
           part.substr(heading, end - heading).find(title) != std::string::npos;
  });
}

// Listings and markup that run over page ends, on both roads: every line of the OCR's pages is in
// the book once (fence lines aside), the code is the listings' lines, the prose stays prose, and a
// heading that opens its page (after the end of a listing carried onto the page before) opens a
// chapter.
TEST_F(CodeInBookTest, ListingsOverPageEndsKeepEveryLineInItsPlace) {
  struct OverPagesCase {
    const char* name;
    std::vector<std::string> pages;
    std::vector<std::string> code;           // the text of each code element, in order
    std::vector<std::string> prose = {};     // each stands in a paragraph
    std::vector<std::string> chapters = {};  // headings that open a chapter
    std::string running_head = {};           // a line the page clean-up removes from each page
  };
  const OverPagesCase cases[] = {
      {"three listings, each split over two pages",
       {"```\nalpha_one", "bravo_two\n```\n\nCharlie prose.\n\n```\ndelta_three",
        "echo_four\n```\n\nFoxtrot prose.", "Golf prose.\n\n```\nhotel_five",
        "lost_six\n```\n\nIndia prose."},
       {"alpha_one\nbravo_two\n", "delta_three\necho_four\n", "hotel_five\nlost_six\n"},
       {"Charlie prose.", "Foxtrot prose.", "Golf prose.", "India prose."}},
      {"a stray fence, then a chapter and a listing that runs on",
       {"# Chapter One\n\nText before.\n\n```",
        "# Chapter Two\n\nIts prose.\n\n```\ndef first():\n# a comment",
        "pass_through()\n```\n\nMore prose."},
       {"", "def first():\n# a comment\npass_through()\n"},
       {"Text before.", "Its prose.", "More prose."},
       {"Chapter One", "Chapter Two"}},
      {"the OCR fenced a continuation itself and opens a listing that runs on",
       {"```\none_a\ntwo_b", "```\nthree_c\n```\n\nProse middle.\n\n```\nfour_d",
        "```\nfive_e\n```\n\nEnd prose."},
       {"one_a\ntwo_b\n", "three_c\n", "four_d\n", "five_e\n"},
       {"Prose middle.", "End prose."}},
      {"a page closes one listing and opens the next",
       {"Listing:\n\n```\nline_one", "tail_two\n```\n\nProse mid.\n\n```\nopen_again"},
       {"line_one\ntail_two\n", "open_again\n"},
       {"Listing:", "Prose mid."}},
      {"a page closes the listing and opens a chapter",
       {"# Chapter Two\n\nIntro words.\n\n```\ncode_one",
        "```\n\n# Chapter Three\n\nProse of three."},
       {"code_one\n"},
       {"Intro words.", "Prose of three."},
       {"Chapter Two", "Chapter Three"}},
      {"a listing in a list item split over two pages",
       {"- Step one:\n\n  ```\n  alpha = 1", "  beta = 2\n  ```\n\nProse after the list."},
       {"alpha = 1\nbeta = 2\n"},
       {"Prose after the list."}},
      {"a listing in a quote split over two pages",
       {"> ```\n> gamma = 1", "> delta = 2\n> ```\n\nProse after the quote."},
       {"gamma = 1\ndelta = 2\n"},
       {"Prose after the quote."}},
      {"a listing that goes on with an indented line, under a running head",
       {"Programming Guide\n# Code\n\n```python\ndef f():\n    x_value = 1",
        "Programming Guide\n    return x_value\n```\n\nProse after the function.",
        "Programming Guide\n  Plain words on the last page."},
       {"def f():\n    x_value = 1\n    return x_value\n"},
       {"Prose after the function.", "Plain words on the last page."},
       {"Code"},
       "Programming Guide"},
      {"a tag left unfinished in a quote",
       {"Before the note.\n\n> <div class=\"note", "Second page words.\n\nMore words."},
       {},
       {"Before the note.", "Second page words.", "More words."}},
  };
  for (const OverPagesCase& c : cases) {
    for (Road road : {Road::Direct, Road::Preview}) {
      SCOPED_TRACE(fmt::format("{}, {}", c.name, road_name(road)));
      const auto book = convert(c.pages, road, false);
      if (!book) {
        continue;
      }
      const std::string all = chapter_text(*book);
      EXPECT_EQ(chapter_code_texts(*book), c.code) << all;
      for (const std::string& page : c.pages) {
        for (std::string_view line :
             std::views::split(page, '\n') | std::views::transform([](auto range) {
               return std::string_view(range.begin(), range.end());
             })) {
          // The line's text: past its indentation and its quote or list item mark; fence lines
          // and markup are no text.
          line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
          if (line.starts_with("> ") || line.starts_with("- ")) {
            line.remove_prefix(2);
          }
          if (line.empty() || line.starts_with("```") || line.starts_with('<') ||
              line == c.running_head) {
            continue;
          }
          // As written (in code), or as a heading: its text, besides the heading the preview's
          // export writes for each chapter it starts.
          std::size_t found = count_of(all, line);
          if (line.starts_with("# ")) {
            const std::string heading = std::string(line.substr(2)) + "</h";
            found += count_of(all, heading) - count_of(all, "preview-toc-anchor\">" + heading);
          }
          EXPECT_EQ(found, 1u) << line << "\n" << all;
        }
      }
      for (const std::string& words : c.prose) {
        const std::string paragraph = paragraph_with(all, words);
        EXPECT_TRUE(paragraph.starts_with("<p>") || paragraph.starts_with("<p ")) << words << "\n"
                                                                                  << all;
      }
      for (const std::string& title : c.chapters) {
        EXPECT_TRUE(opens_a_chapter(chapter_pages(*book), title)) << title << "\n" << all;
      }
    }
  }
}

// The element names of the book's chapters in reading order, and the text a reader sees of them.
// Headings are left out: the two roads cut and name chapters with headings of their own.
struct BookView {
  std::vector<std::string> elements;
  std::string text;
};

BookView view_of(const fs::path& book) {
  BookView view;
  for (const std::string& page : chapter_pages(book)) {
    const WebViewFragment body(testing::chapter_body(page));
    for (std::string& name : body.elements()) {
      if (name != "h1") {
        view.elements.push_back(std::move(name));
      }
    }
    view.text += body.text() + "\n";
  }
  return view;
}

// Prose that looks like a tag and tags the OCR left open at a page's end read alike on both
// roads. In the preview the page text, search, a save of the page as the editor sends it and the
// book show the words the OCR read, and in both books a tag left open takes in nothing after it
// (the next page is prose of the same chapter). The OCR's real inline HTML, a line break, an
// HTML table and the formula pictures stay markup.
TEST_F(CodeInBookTest, TagLikeProseStaysWordsAndAnOpenTagTakesInNothingOnBothRoads) {
  struct TagCase {
    const char* name;
    const char* page_end;               // page 1, after its heading and prose formula
    std::vector<std::string> elements;  // what it shows as
    const char* search;                 // a query that finds its block in the preview
    const char* words = nullptr;        // what a reader sees of it, when not the OCR's text
    const char* plain_text = nullptr;   // the block's plain text, when not the words
  };
  const TagCase cases[] = {
      {"generics named like elements",
       "A Vec<U> holds values. Use Box<A> or List<Object> here.",
       {"p"},
       "Vec<U> holds"},
      {"more generics named like elements",
       "A Pair<B>, a List<Option> and a Stack<Header> too.",
       {"p"},
       "List<Option>"},
      {"generics with unknown names",
       "Templates: std::vector<T> holds T; List<String> too.",
       {"p"},
       "vector<T>"},
      {"an underline left open at the page's end",
       "Note <u>underlined words",
       {"p"},
       "<u>underlined"},
      {"a link left open at the page's end",
       "See <a href=\"https://x.org\">text",
       {"p"},
       "<a href="},
      {"code left open at the page's end", "Type <code>ls -l", {"p"}, "<code>ls"},
      {"small print left open at the page's end",
       "Read the <small>fine print",
       {"p"},
       "<small>fine"},
      {"elements HTML does not know",
       "<Warning>Check the cable.</Warning> Use <responsive-image src=\"foo.jpg\" /> here.",
       {"p"},
       "<responsive-image"},
      {"an element HTML does not know on lines of its own",
       "<Warning>\nCheck the cable.\n</Warning>",
       {"p", "br", "br"},
       "</Warning>"},
      {"real inline HTML",
       "Water is H<sub>2</sub>O, x<sup>n</sup> grows, <small>small</small> words.",
       {"p", "sub", "sup", "small"},
       "H2O",
       "Water is H2O, xn grows, small words."},
      {"a line break",
       "One line<br>and the next.",
       {"p", "br"},
       "One line",
       "One line\nand the next."},
      {"an HTML table",
       "<table><tr><td>A cell</td></tr></table>",
       {"table", "tbody", "tr", "td"},
       nullptr,
       "A cell",
       ""},
  };
  std::vector<fs::path> books;
  for (const TagCase& c : cases) {
    const std::vector<std::string> pages = {
        fmt::format("# Tools\n\nThe area grows as $x^2$ here.\n\n{}", c.page_end),
        "The next page is prose.\n\nIts second paragraph.",
    };
    std::vector<std::string> elements = {"p", "img"};  // the prose formula's picture
    elements.insert(elements.end(), c.elements.begin(), c.elements.end());
    elements.insert(elements.end(), {"p", "p"});
    const std::string words = c.words ? c.words : c.page_end;
    const std::string plain_text = c.plain_text ? c.plain_text : words;

    for (Road road : {Road::Direct, Road::Preview}) {
      SCOPED_TRACE(fmt::format("{}, {}", c.name, road_name(road)));
      std::optional<fs::path> book;
      if (road == Road::Direct) {
        book = convert(pages, road, true);
      } else if (const auto id = prepare(pages, true)) {
        const auto page = get_pdf_preview_page(*id, 0);
        ASSERT_TRUE(page) << page.error();
        ASSERT_EQ((*page)["blocks"].size(), 3u) << page->dump();
        const auto& block = (*page)["blocks"][2];
        EXPECT_EQ(WebViewFragment(block["preview_html"].get<std::string>()).text(), words);
        EXPECT_EQ(WebViewFragment(block["export_html"].get<std::string>()).text(), words);
        EXPECT_EQ(block["plain_text"], plain_text);
        if (c.search != nullptr) {
          const auto hits = search_pdf_preview(*id, c.search);
          ASSERT_TRUE(hits) << hits.error();
          std::vector<std::string> found;
          for (const auto& hit : *hits) {
            found.push_back(hit["block_id"].get<std::string>());
          }
          EXPECT_EQ(found, std::vector<std::string>{block["id"].get<std::string>()}) << c.search;
        }
        for (std::uint64_t index : {0u, 1u}) {
          const auto shown = get_pdf_preview_page(*id, index);
          ASSERT_TRUE(shown) << shown.error();
          const nlohmann::json saved = {
              {"session_id", *id},
              {"page", testing::page_saved_unchanged(nlohmann::json::parse(shown->dump()))}};
          auto request = save_page_request_from_command(saved);
          ASSERT_TRUE(request) << request.error();
          const auto answer = save_pdf_preview_page(std::move(*request));
          EXPECT_TRUE(answer) << answer.error();
        }
        const auto reread = get_pdf_preview_page(*id, 0);
        ASSERT_TRUE(reread) << reread.error();
        // The editor stores the text the web view reads.
        EXPECT_EQ((*reread)["blocks"][2]["plain_text"], words) << "after the save";
        book = export_preview(*id);
      }
      if (!book) {
        continue;
      }
      books.push_back(*book);
      const BookView view = view_of(*book);
      EXPECT_NE(view.text.find(words), std::string::npos) << view.text;
      EXPECT_NE(view.text.find("The next page is prose."), std::string::npos) << view.text;
      EXPECT_EQ(view.elements, elements) << chapter_text(*book);
    }
  }
  converter::epub_testing::expect_only_allowed_epubcheck_messages(books);
}

// A table and a sentence that page ends cut go on across them on both roads: the rows stay in
// their table, the sentence in one paragraph, every line of the OCR reaches the book once and in
// order, and the preview shows each whole on the page where it starts.
TEST_F(CodeInBookTest, TableRowsAndASentenceGoOnAcrossPageEnds) {
  const std::vector<std::string> pages = {
      "# Results\n\nThe figures follow.\n\n| a | b |\n|---|---|\n| 1 | two |",
      "| 3 | four |\n| 5 | six |\n\nProse after. The signal was early. Even",
      "so, Greer kept the log.\n\nThe last words.",
  };
  // Every line of the pages after the heading, in the book's order, as a reader finds its words.
  const std::vector<std::string> lines = {

      "The figures follow.",
      "two",
      "four",
      "six",
      "Prose after. The signal was early. Even so, Greer kept the log.",
      "The last words."};
  for (Road road : {Road::Direct, Road::Preview}) {
    SCOPED_TRACE(road_name(road));
    std::vector<pdf::preview::PreviewPage> shown;
    std::optional<fs::path> book;
    if (road == Road::Direct) {
      book = convert(pages, road, false);
    } else if (const auto session_id = prepare(pages, false)) {
      for (std::uint64_t i = 0; i < pages.size(); ++i) {
        auto page = pdf::preview::load_page_canonical(*session_id, i);
        ASSERT_TRUE(page) << i;
        shown.push_back(*page);
      }
      book = export_preview(*session_id);
    }
    if (!book) {
      continue;
    }
    const std::string all = chapter_text(*book);
    std::size_t at = 0;
    for (const std::string& line : lines) {
      EXPECT_EQ(count_of(all, line), 1u) << line << "\n" << all;
      const std::size_t found = all.find(line);
      EXPECT_TRUE(found != std::string::npos && found >= at) << "in order: " << line;
      at = found == std::string::npos ? at : found;
    }
    EXPECT_EQ(count_of(all, "<table"), 1u) << all;
    const std::string table =
        all.substr(all.find("<table"), all.find("</table>") - all.find("<table"));
    for (const char* cell : {"two", "four", "six"}) {
      EXPECT_NE(table.find(fmt::format(">{}</td>", cell)), std::string::npos) << cell << "\n"
                                                                              << table;
    }
    EXPECT_EQ(all.find("| 3"), std::string::npos) << "no paragraph of pipes\n" << all;
    EXPECT_NE(paragraph_with(all, "Even so, Greer"), "") << all;

    if (road == Road::Preview) {
      ASSERT_EQ(shown.size(), pages.size());
      const auto texts = [](const pdf::preview::PreviewPage& page) {
        std::vector<std::string> out;
        for (const auto& block : page.blocks) {
          out.push_back(block.kind + ": " + block.plain_text);
        }
        return out;
      };
      ASSERT_EQ(texts(shown[0]).size(), 3u) << ::testing::PrintToString(texts(shown[0]));
      EXPECT_EQ(shown[0].blocks[2].kind, "table");
      EXPECT_NE(shown[0].blocks[2].plain_text.find("six"), std::string::npos);
      EXPECT_EQ(texts(shown[1]),
                std::vector<std::string>{
                    "paragraph: Prose after. The signal was early. Even so, Greer kept the log."});
      EXPECT_EQ(texts(shown[2]), std::vector<std::string>{"paragraph: The last words."});
    }
  }
}

// The paragraph that follows a display formula and opens with "(1)" keeps its number and its
// words, formulas on or off, on both roads; a number alone at the formula's line end or on the
// line below it, whole or of digits and dots, goes into the centred number block.
TEST_F(CodeInBookTest, OnlyANumberThatEndsItsLineIsAnEquationNumber) {
  const std::vector<std::string> pages = {
      "# Calculus\n\n$$\nf(x) = x^2\n$$\n\n(1) If $x > 0$ then $f$ is increasing.\n\n"
      "Closing words.",
      "# Physics\n\n$$E=mc^2$$ (3)\n\nThe horizon lies at\n\n$$\nd = \\sqrt{2Rh}\n$$\n(1.3)\n\n"
      "for a height $h$.",
  };
  for (bool formulas : {false, true}) {
    for (Road road : {Road::Direct, Road::Preview}) {
      SCOPED_TRACE(fmt::format("formulas {}, {}", formulas ? "on" : "off", road_name(road)));
      const auto book = convert(pages, road, formulas);
      if (!book) {
        continue;
      }
      const std::string chapters = chapter_text(*book);
      const std::string opening = paragraph_with(chapters, "(1) If ");
      EXPECT_TRUE(opening.starts_with("<p>(1) If ")) << chapters;
      EXPECT_TRUE(opening.ends_with(" is increasing.</p>")) << chapters;
      EXPECT_EQ(chapters.find(">(1)</div>"), std::string::npos) << chapters;
      EXPECT_NE(chapters.find(">(3)</div>"), std::string::npos) << chapters;
      EXPECT_NE(chapters.find(">(1.3)</div>"), std::string::npos) << chapters;
      EXPECT_EQ(count_of(chapters, "equation-numbers"), 2u) << chapters;
      EXPECT_NE(paragraph_with(chapters, "for a height"), "") << chapters;
    }
  }
}

// The OCR writes a line break in a table cell as "<br>": the row stays one row and the cell
// keeps its line break, on both roads, while a "<br>" in prose is still a line break.
TEST_F(CodeInBookTest, ALineBreakInATableCellStaysInItsRow) {
  const std::vector<std::string> pages = {
      "# People\n\n| Name | Notes |\n|---|---|\n| Alice | line one<br>line two |\n"
      "| Bob | plain |\n\nAfter the table<br>the prose goes on.",
  };
  for (Road road : {Road::Direct, Road::Preview}) {
    SCOPED_TRACE(road_name(road));
    const auto book = convert(pages, road, false);
    if (!book) {
      continue;
    }
    const std::string chapters = chapter_text(*book);
    EXPECT_EQ(count_of(chapters, "<tr"), 3u) << chapters;
    EXPECT_NE(chapters.find("<td>line one<br />line two</td>"), std::string::npos) << chapters;
    EXPECT_NE(chapters.find("<td>Bob</td>"), std::string::npos) << chapters;
    EXPECT_EQ(chapters.find("line two |"), std::string::npos) << chapters;
    EXPECT_NE(chapters.find("After the table<br />"), std::string::npos) << chapters;
  }
}

// A table that a page end cuts goes on with the rows that open the next page: a line break in
// one of their cells stays in its row there too, on both roads.
TEST_F(CodeInBookTest, ALineBreakInACellOfRowsOpeningAPageStaysInItsRow) {
  const std::vector<std::string> pages = {
      "# People\n\n| Name | Notes |\n|---|---|\n| Alice | plain |",
      "| Carol | line one<br>line two |\n| Dan | plain |\n\nAfter the table<br>the prose goes on.",
  };
  for (Road road : {Road::Direct, Road::Preview}) {
    SCOPED_TRACE(road_name(road));
    const auto book = convert(pages, road, false);
    if (!book) {
      continue;
    }
    const std::string chapters = chapter_text(*book);
    EXPECT_EQ(count_of(chapters, "<table"), 1u) << chapters;
    EXPECT_EQ(count_of(chapters, "<tr"), 4u) << chapters;
    EXPECT_NE(chapters.find("<td>line one<br />line two</td>"), std::string::npos) << chapters;
    EXPECT_NE(chapters.find("<td>Dan</td>"), std::string::npos) << chapters;
    EXPECT_NE(chapters.find("After the table<br />"), std::string::npos) << chapters;
  }
}

}  // namespace
}  // namespace tessarine::app

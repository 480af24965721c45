// Times each Markdown text transform over a generated 3 MB book with 10,000 formulas, in the
// order the post-OCR pipeline runs them, and the whole chain; and, before them, the clean-up of
// the book's OCR pages (running lines, footnotes and their markers).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "document/markdown/parser.hpp"
#include "pdf/markdown/chapter_markers.hpp"
#include "pdf/markdown/code_map.hpp"
#include "pdf/markdown/formula_extraction.hpp"
#include "pdf/markdown/latex_delimiters.hpp"
#include "pdf/markdown/numbered_formulas.hpp"
#include "pdf/markdown/numbered_paragraphs.hpp"
#include "pdf/markdown/page_join.hpp"
#include "pdf/markdown/soft_line_breaks.hpp"
#include "pdf/preprocessor/preprocess.hpp"
#include "peak_memory.hpp"
#include "support/book_generator.hpp"

using namespace tessarine;

int main() {
  auto book = testing::generate_markdown_book(3'000'000, 10'000);
  std::printf("book: %zu bytes, %zu pages\n", book.joined.size(), book.pages.size());

  ocr::mistral_ocr::MistralOcrResponse reading;
  for (std::size_t i = 0; i < book.pages.size(); ++i) {
    reading.pages.push_back({static_cast<std::uint32_t>(i), book.pages[i], {}, std::nullopt});
  }
  double best_preprocess = 1e300;
  for (int pass = 0; pass < 5; ++pass) {
    const auto start = std::chrono::steady_clock::now();
    auto cleaned = pdf::preprocessor::preprocess_ocr_pages(reading);
    best_preprocess =
        std::min(best_preprocess,
                 std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
  }
  std::printf("%-32s %8.1f ms (best of 5)\n", "preprocess_ocr_pages", best_preprocess);

  // As the post-OCR pipeline runs them: the pages cleaned and joined, then one parse serves the
  // numbered paragraphs and finds the code, whose map the later passes carry along.
  std::vector<markdown::Event> events;  // the join's parse, which the next pass goes on with
  struct Stage {
    const char* name;
    std::function<pdf::BookText(pdf::BookText)> run;
  };
  const Stage stages[] = {
      {"join_marked_pages",
       [&](pdf::BookText) {
         std::vector<pdf::MarkedPage> pages;
         pages.reserve(book.pages.size());
         for (std::size_t i = 0; i < book.pages.size(); ++i) {
           pages.push_back({"<!--TESSARINE_PAGE:" + std::to_string(i) + "-->", book.pages[i]});
         }
         auto joined = pdf::join_marked_pages(std::move(pages));
         events = std::move(joined->events);
         return pdf::BookText{std::move(joined->markdown), {}};
       }},
      {"preserve_numbered_paragraphs",
       [&](pdf::BookText t) {
         t.code = pdf::CodeMap::of_events(events);
         auto numbered = pdf::preserve_numbered_paragraphs(t, events);
         events = {};
         return numbered;
       }},
      {"enforce_soft_line_breaks",
       [](pdf::BookText t) { return pdf::enforce_soft_line_breaks(t); }},
      {"inject_hidden_chapter_markers",
       [](pdf::BookText t) {
         return pdf::inject_hidden_chapter_markers(t, pdf::collect_page_first_line_headings(t));
       }},
      {"normalize_latex_delimiters",
       [](pdf::BookText t) { return pdf::normalize_latex_delimiters(t).value(); }},
      {"normalize_tag_numbers",
       [](pdf::BookText t) { return pdf::normalize_tag_numbers(t).value(); }},
      {"restructure_numbered_formulas",
       [](pdf::BookText t) { return pdf::restructure_numbered_formulas(t).value(); }},
      {"extract_formulas",
       [](pdf::BookText t) {
         return pdf::BookText{pdf::extract_formulas(t)->markdown, {}};
       }},
  };
  // The first pass pays for the process's first use of its memory; later passes show the
  // transforms' own cost, as in a program that has run for a while.
  constexpr int kPasses = 5;
  double first_total = 0;
  double best_total = 1e300;
  std::vector<double> best_stage(std::size(stages), 1e300);
  bench::reset_peak_memory();
  for (int pass = 0; pass < kPasses; ++pass) {
    pdf::BookText text{book.joined, {}};
    double total = 0;
    for (std::size_t i = 0; i < std::size(stages); ++i) {
      const auto start = std::chrono::steady_clock::now();
      text = stages[i].run(std::move(text));
      const double ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count();
      if (pass == 0) {
        std::printf("%-32s %8.1f ms\n", stages[i].name, ms);
      }
      best_stage[i] = std::min(best_stage[i], ms);
      total += ms;
    }
    if (pass == 0) {
      first_total = total;
    }
    best_total = std::min(best_total, total);
  }
  std::printf("best of %d passes:\n", kPasses);
  for (std::size_t i = 0; i < std::size(stages); ++i) {
    std::printf("%-32s %8.1f ms\n", stages[i].name, best_stage[i]);
  }
  std::printf("%-32s %8.1f ms (first pass)  %.1f ms (best pass)  peak %.0f MiB resident\n",
              "whole chain", first_total, best_total, bench::peak_memory_mib());
  return 0;
}

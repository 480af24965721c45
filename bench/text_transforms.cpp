// Times each Markdown text transform over a generated 3 MB book with 10,000 formulas, in the
// order the post-OCR pipeline runs them, and the whole chain.
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "pdf/markdown/chapter_markers.hpp"
#include "pdf/markdown/formula_extraction.hpp"
#include "pdf/markdown/html_cleanup.hpp"
#include "pdf/markdown/latex_delimiters.hpp"
#include "pdf/markdown/numbered_formulas.hpp"
#include "pdf/markdown/numbered_paragraphs.hpp"
#include "pdf/markdown/soft_line_breaks.hpp"
#include "peak_memory.hpp"
#include "support/book_generator.hpp"

using namespace tessarine;

int main() {
  auto book = testing::generate_markdown_book(3'000'000, 10'000);
  std::printf("book: %zu bytes, %zu pages\n", book.joined.size(), book.pages.size());
  auto headings = pdf::collect_page_first_line_headings(book.pages);

  struct Stage {
    const char* name;
    std::function<std::string(const std::string&)> run;
  };
  const Stage stages[] = {
      {"clean_html_tags", [](const std::string& t) { return pdf::clean_html_tags(t).value(); }},
      {"preserve_numbered_paragraphs",
       [](const std::string& t) { return pdf::preserve_numbered_paragraphs(t); }},
      {"enforce_soft_line_breaks",
       [](const std::string& t) { return pdf::enforce_soft_line_breaks(t); }},
      {"inject_hidden_chapter_markers",
       [&](const std::string& t) { return pdf::inject_hidden_chapter_markers(t, headings); }},
      {"normalize_latex_delimiters",
       [](const std::string& t) { return pdf::normalize_latex_delimiters(t).value(); }},
      {"normalize_tag_numbers",
       [](const std::string& t) { return pdf::normalize_tag_numbers(t).value(); }},
      {"restructure_numbered_formulas",
       [](const std::string& t) { return pdf::restructure_numbered_formulas(t).value(); }},
      {"extract_formulas", [](const std::string& t) { return pdf::extract_formulas(t)->markdown; }},
  };
  std::string text = book.joined;
  double total = 0;
  bench::reset_peak_memory();
  for (const auto& stage : stages) {
    auto start = std::chrono::steady_clock::now();
    text = stage.run(text);
    double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    total += ms;
    std::printf("%-32s %8.1f ms\n", stage.name, ms);
  }
  std::printf("%-32s %8.1f ms  peak %.0f MiB resident\n", "whole chain", total,
              bench::peak_memory_mib());
  return 0;
}

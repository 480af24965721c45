// Generates large, varied OCR-like Markdown books for chain tests and benchmarks: page markers,
// page-top headings, paragraphs with inline formulas, display formulas with and without
// equation numbers and \tag, bracket delimiters, numbered paragraphs, lists, code and HTML.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tessarine::testing {

struct GeneratedBook {
  std::vector<std::string> pages;  // each page's Markdown
  std::string joined;              // pages joined with page markers, as the pipeline does
};

GeneratedBook generate_markdown_book(std::size_t target_bytes, std::size_t formula_count,
                                     unsigned seed = 7);

}  // namespace tessarine::testing

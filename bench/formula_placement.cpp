// Times the placement of formula images over a generated 3 MB book with 10,000 formulas (as
// formula extraction leaves it), against the literal one-rescan-per-formula sequence.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "infrastructure/text/sha256.hpp"
#include "pdf/markdown/formula_extraction.hpp"
#include "pdf/markdown/formula_placement.hpp"
#include "pdf/markdown/sequential_replace.hpp"
#include "support/book_generator.hpp"

using namespace tessarine;

namespace {

double elapsed_ms(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace

int main() {
  // The book and its formulas are prepared before any clock starts, so the timings cover placement
  // only.
  auto book = testing::generate_markdown_book(3'000'000, 10'000);
  auto extraction = pdf::extract_formulas(book.joined);
  if (!extraction) {
    return 1;
  }
  std::vector<pdf::FormulaData> rendered;
  pdf::FormulaImageMap images;
  std::vector<pdf::LiteralReplacement> steps;
  for (const auto& formula : extraction->formulas) {
    // The hash depends on the LaTeX text alone, so a formula that occurs twice gets the same hash
    // both times.
    pdf::FormulaData data{formula.latex, infrastructure::sha256_hex(formula.latex),
                          "AAAA",        formula.is_block,
                          900,           90};
    // emplace keeps the first entry for a repeated hash, and the file name would be the same
    // anyway. This must run before data is moved into rendered.
    images.emplace(data.hash, "formula_" + data.hash + ".png");
    rendered.push_back(std::move(data));
  }
  // One replacement per formula, in the order of rendered. at() finds each hash because the loop
  // above added it to the map.
  for (const auto& data : rendered) {
    const auto& file = images.at(data.hash);
    steps.push_back({pdf::formula_placeholder(data), data.is_block
                                                         ? pdf::block_formula_tag(data, file)
                                                         : pdf::inline_formula_tag(data, file)});
  }
  std::printf("markdown: %zu bytes, %zu formulas\n", extraction->markdown.size(), rendered.size());

  auto start = std::chrono::steady_clock::now();
  pdf::PlacementCounts counts;
  const std::string placed =
      pdf::place_formula_images(extraction->markdown, rendered, images, counts);
  const double fast = elapsed_ms(start);

  start = std::chrono::steady_clock::now();
  // Runs on the same text and steps as the naive version below, so the two outputs can be compared
  // directly.
  const auto one_pass = pdf::replace_literals_sequentially_counted(extraction->markdown, steps);
  const double scan = elapsed_ms(start);

  start = std::chrono::steady_clock::now();
  const std::string literal = pdf::replace_literals_naively(extraction->markdown, steps);
  const double naive = elapsed_ms(start);

  std::printf("place_formula_images      %8.1f ms (%zu block, %zu inline, %zu not found)\n", fast,
              counts.block, counts.inline_, counts.not_found);
  std::printf("  of which the one-pass scan %8.1f ms\n", scan);
  // The factor is the naive time over the time of place_formula_images: 2,000 ms against 20 ms
  // prints 100x.
  std::printf("literal sequence          %8.1f ms (%.0fx)\n", naive, naive / fast);
  std::printf("same text: %s\n", placed == literal && one_pass.text == literal ? "yes" : "NO");
  // The run also checks correctness: it exits with 1 unless both fast routes give exactly the text
  // of the literal sequence.
  return placed == literal && one_pass.text == literal ? 0 : 1;
}

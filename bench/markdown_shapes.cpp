// Times the Markdown event layer and the post-OCR text chain on pages whose shape costs the
// placing of inline positions the most: deeply nested list items with paragraphs of two lines,
// nested items opened on one line with an indented continuation, and thousands of autolinks in
// one paragraph (in a quote and at the top level), each beside a plain page of the same size.
// The cost should grow with the page's size, not with its nesting or its number of links: the
// "x plain" column stays near 1 as the shapes grow. Prints milliseconds (best of a few runs).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "document/markdown/parser.hpp"
#include "pdf/markdown/code_map.hpp"
#include "pdf/markdown/formula_extraction.hpp"
#include "pdf/markdown/numbered_paragraphs.hpp"
#include "pdf/markdown/page_join.hpp"
#include "pdf/markdown/soft_line_breaks.hpp"

using namespace tessarine;

namespace {

// Paragraphs of two lines of prose, up to `size` bytes.
std::string plain_page(std::size_t size) {
  std::string page;
  page.reserve(size + 128);
  while (page.size() < size) {
    page +=
        "The court held that the contract was void, and the appeal failed.\n"
        "A second line goes on with the reasons the judges gave for it.\n\n";
  }
  return page;
}

// `levels` list items, each nested in the one before, each holding a paragraph of two lines.
std::string nested_items(int levels) {
  std::string page;
  for (int level = 0; level < levels; ++level) {
    const std::string indent(static_cast<std::size_t>(2 * level), ' ');
    page += indent + "- Item " + std::to_string(level) + " opens here\n";
    page += indent + "  and goes on.\n";
  }
  return page;
}

// `levels` list items opened on one line, and a line indented into the innermost one.
std::string items_on_one_line(int levels) {
  std::string page;
  for (int level = 0; level < levels; ++level) {
    page += "- ";
  }
  page += "first words\n";
  page += std::string(static_cast<std::size_t>(2 * levels), ' ') + "and more words\n";
  return page;
}

// `links` autolinks in one paragraph, four to a line, each line opening with `mark`.
std::string autolinks(int links, const std::string& mark) {
  std::string page;
  for (int link = 0; link < links; ++link) {
    if (link % 4 == 0) {
      page += mark;
    }
    page += "<https://example.com/page/" + std::to_string(link) + ">";
    page += link % 4 == 3 ? "\n" : " ";
  }
  page += "\n";
  return page;
}

double best_ms(int runs, const std::function<void()>& work) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const auto stop = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::milli>(stop - start).count());
  }
  return best;
}

// The page through the text passes that place inline positions, as the pipeline runs them: the
// join (which parses the book), the numbered paragraphs, the soft line breaks and the formula
// extraction with the map carried.
void text_chain(const std::string& page) {
  std::vector<pdf::MarkedPage> pages = {{"<!--TESSARINE_PAGE:0-->", page}};
  auto joined = pdf::join_marked_pages(std::move(pages));
  pdf::BookText book{std::move(joined->markdown), pdf::CodeMap::of_events(joined->events)};
  book = pdf::preserve_numbered_paragraphs(book, joined->events);
  book = pdf::enforce_soft_line_breaks(book);
  (void)pdf::extract_formulas(book);
}

void report(const char* name, const std::string& page) {
  constexpr int kRuns = 3;
  const std::string plain = plain_page(page.size());
  const double parse = best_ms(kRuns, [&] { markdown::parse(page); });
  const double plain_parse = best_ms(kRuns, [&] { markdown::parse(plain); });
  const double chain = best_ms(kRuns, [&] { text_chain(page); });
  const double plain_chain = best_ms(kRuns, [&] { text_chain(plain); });
  std::printf("%-38s %8zu B  parse %9.1f ms (%6.1fx plain)  chain %9.1f ms (%6.1fx plain)\n", name,
              page.size(), parse, parse / plain_parse, chain, chain / plain_chain);
}

}  // namespace

int main() {
  for (const int levels : {250, 500, 1000}) {
    report(("nested items, " + std::to_string(levels) + " levels").c_str(), nested_items(levels));
  }
  for (const int levels : {5000, 10000, 20000}) {
    report(("items on one line, " + std::to_string(levels) + " levels").c_str(),
           items_on_one_line(levels));
  }
  for (const int links : {10000, 20000, 40000}) {
    report(("autolinks in a quote, " + std::to_string(links)).c_str(), autolinks(links, "> "));
  }
  for (const int links : {10000, 20000, 40000}) {
    report(("autolinks at the top level, " + std::to_string(links)).c_str(), autolinks(links, ""));
  }
  return 0;
}

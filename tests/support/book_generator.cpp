/*
 * Builds pages of about 3000 bytes from randomly chosen blocks until their total size reaches the
 * target, then joins them behind numbered page markers. One seeded generator drives every choice,
 * so a build repeats the same book for the same arguments. The running formula count both limits
 * how many formulas are written and numbers them, which keeps their labels distinct across pages.
 */
#include "support/book_generator.hpp"

#include <random>

#include <fmt/format.h>

namespace tessarine::testing {

// A target of 0 gives no pages and an empty `joined`. `formula_count` is a goal, not an exact
// total: some blocks add two formulas, so a count of 1 can end at 2, and the book may also reach
// its size before the goal.
GeneratedBook generate_markdown_book(std::size_t target_bytes, std::size_t formula_count,
                                     unsigned seed) {
  std::mt19937 random(seed);
  // A plain remainder is used because the standard distributions may give different values in
  // different libraries; `n` must not be 0.
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  static const char* kWords[] = {"the",   "court", "held",   "that",  "energy",  "matrix", "été",
                                 "proof", "lemma", "vector", "field", "theorem", "naïve",  "space"};
  auto sentence = [&](std::size_t words) {
    std::string s;
    for (std::size_t i = 0; i < words; ++i) {
      if (i > 0)
        s += ' ';
      s += kWords[pick(std::size(kWords))];
    }
    return s;
  };

  GeneratedBook book;
  std::size_t formulas = 0;
  std::size_t size = 0;
  std::size_t paragraph_number = 1;
  std::size_t page_index = 0;
  // Enough pages to reach the size, with formulas spread evenly over them.
  std::size_t pages_wanted = std::max<std::size_t>(1, target_bytes / 3000);
  // The added 1 keeps the share above zero: 40 formulas over 100 pages give 0 + 1 = 1 a page.
  std::size_t formulas_per_page = formula_count / pages_wanted + 1;
  while (size < target_bytes) {
    std::string page;
    if (page_index % 3 == 0) {
      page += fmt::format("# Chapter {}\n\n", page_index / 3 + 1);
    }
    page += fmt::format("Running header {}\n\n", page_index % 2 ? "Odd" : "Even");
    std::size_t page_formulas = 0;
    // The size is tested before each block, so a page may run past 3000 by one block. A formula
    // block over its limit adds nothing and the loop draws again; the plain blocks still let the
    // page fill.
    while (page.size() < 3000) {
      switch (pick(9)) {
        case 0:
        case 1:
          page += sentence(12 + pick(20)) + "\n" + sentence(10) + ".\n\n";
          break;
        case 2:
          if (formulas < formula_count && page_formulas < formulas_per_page) {
            // Doubled braces are fmt's escape for literal ones: with `formulas` at 4 this writes
            // `$x_{4} &lt; y$ and $a_5 + b$`.
            page += fmt::format("Let $x_{{{}}} &lt; y$ and $a_{} + b$ hold.\n\n", formulas,
                                formulas + 1);
            formulas += 2, page_formulas += 2;
          }
          break;
        case 3:
          if (formulas < formula_count && page_formulas < formulas_per_page) {
            page += fmt::format("$$\nE_{} = mc^{}\n$$ ({})\n\n", formulas, pick(9), formulas);
            formulas += 1, page_formulas += 1;
          }
          break;
        case 4:
          if (formulas < formula_count && page_formulas < formulas_per_page) {
            page += fmt::format("\\[ \\int_0^{} f \\tag{{{}}} \\] and \\(k_{}\\)\n\n", formulas,
                                formulas, formulas + 1);
            formulas += 2, page_formulas += 2;
          }
          break;
        case 5:
          // Uses three numbers, one single and one range: "1." and "2–3.", then "4." and "5–6."
          // the next time.
          page += fmt::format("{}. {}\n\n{}–{}. {}\n\n", paragraph_number, sentence(8),
                              paragraph_number + 1, paragraph_number + 2, sentence(8));
          paragraph_number += 3;
          break;
        case 6:
          page += "- item " + sentence(3) + "\n- item " + sentence(3) + "\n\n";
          break;
        case 7:
          // The dollar signs stand inside a code block, so they are not counted as a formula.
          page += "```\ncode $not$ math\n```\n\n";
          break;
        case 8:
          page +=
              "<p>Some <b>bold</b> and <i>italic</i><br>text</p>\n\n| a | b |\n|---|---|\n| 1 | 2 "
              "|\n\n";
          break;
      }
    }
    page += fmt::format("Page {} footer\n", page_index + 1);
    // The size has to be read before the page is moved away on the next line.
    size += page.size();
    book.pages.push_back(std::move(page));
    ++page_index;
  }
  for (std::size_t i = 0; i < book.pages.size(); ++i) {
    if (i > 0)
      book.joined += "\n\n";
    book.joined += fmt::format("<!--TESSARINE_PAGE:{}-->\n", i);
    book.joined += book.pages[i];
  }
  return book;
}

}  // namespace tessarine::testing

// Times the Markdown event layer on a generated ~3 MB book (about 1,000 pages) beside
// cmark-gfm's own parse of the same text. Prints milliseconds (best of several runs) and ratios.
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "document/markdown/html_renderer.hpp"
#include "document/markdown/parser.hpp"
#include "peak_memory.hpp"

namespace {

// Adds whole pages until the target is reached, so the book ends slightly above it. The extra
// 4,096 bytes reserved hold that last page without a reallocation.
std::string generate_book(std::size_t target_bytes) {
  std::string book;
  book.reserve(target_bytes + 4096);
  for (int page = 0; book.size() < target_bytes; ++page) {
    book += "<!--TESSARINE_PAGE:" + std::to_string(page) + "-->\n";
    // Chapters are tested first because every multiple of 12 is also a multiple of 3. Page 12
    // opens Chapter 2, while page 3 gets a section heading.
    if (page % 12 == 0) {
      book += "# Chapter " + std::to_string(page / 12 + 1) +
              " {.chapter-marker epub-type=\"chapter\"}\n\n";
    } else if (page % 3 == 0) {
      book += "## Section " + std::to_string(page) + " {.unlisted}\n\n";
    }
    for (int paragraph = 0; paragraph < 5; ++paragraph) {
      // The escaped dot keeps the number as plain text; without the backslash the line would open
      // an ordered list. Numbers run on across pages, so the first paragraph of page 2 is 11.
      book += std::to_string(page * 5 + paragraph + 1) +
              "\\. The court *held* that the **contract** was void; see `s. 14(2)` and "
              "[the note](notes.html#n" +
              std::to_string(paragraph) +
              ") &mdash; Zürich, Straße, 日本語.\n"
              "A second line continues the paragraph with ~~struck~~ words and an equation "
              "__FORMULA_INLINE_0123456789abcdef__ before it ends.\n"
              "Third line: Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do "
              "eiusmod tempor incididunt ut labore et dolore magna aliqua.\n\n";
    }
    if (page % 4 == 0) {
      book += "- first point\n- second point with *stress*\n  - nested [ ] item\n\n";
      book += "| Year | Value |\n|:-----|------:|\n| 1999 | 12 |\n| 2000 | 14 |\n\n";
    }
    if (page % 5 == 0) {
      book += "![Figure " + std::to_string(page) + "](images/page-" + std::to_string(page) +
              "-img-0001.png)\n\n> A quoted remark that spans\n> two lines.\n\n";
    }
  }
  return book;
}

struct Timing {
  double ms;
  double peak_mib;  // resident, over all the runs
};

// Takes the fastest run because interruptions by other work can only add time. The peak is reset
// once, before the first run, so it covers them all, along with whatever the process already
// holds.
Timing best_ms(int runs, const std::function<void()>& work) {
  tessarine::bench::reset_peak_memory();
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const auto stop = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::milli>(stop - start).count());
  }
  return {best, tessarine::bench::peak_memory_mib()};
}

// Hands back both the tree and the parser, and the caller frees both. The parser cannot be freed
// here because rendering to HTML needs its list of attached extensions.
cmark_node* cmark_parse(const std::string& text, cmark_parser** parser_out) {
  cmark_gfm_core_extensions_ensure_registered();
  cmark_parser* parser = cmark_parser_new(CMARK_OPT_DEFAULT);
  // Extensions must be registered before they can be found by name, and attached before any text
  // is fed, or tables, strikethrough and task lists would be parsed as plain text.
  for (const char* name : {"table", "strikethrough", "tasklist"}) {
    cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension(name));
  }
  cmark_parser_feed(parser, text.data(), text.size());
  cmark_node* document = cmark_parser_finish(parser);
  *parser_out = parser;
  return document;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tessarine;
  const std::string book = generate_book(3 * 1024 * 1024);
  constexpr int kRuns = 7;
  // "--events-only": parse the book repeatedly and nothing else, for a profiler.
  if (argc > 1 && std::string_view(argv[1]) == "--events-only") {
    // Thirty runs give a profiler more samples, and returning early keeps cmark-gfm and the
    // renderer out of the profile.
    const Timing events = best_ms(30, [&] { markdown::parse(book); });
    std::printf("events (markdown::parse):      %8.1f ms  peak %4.0f MiB\n", events.ms,
                events.peak_mib);
    return 0;
  }

  std::size_t events_count = 0;
  std::size_t html_bytes = 0;
  // Freeing the tree is timed too. That matches the markdown::parse runs, whose result is
  // destroyed inside the timed function.
  const Timing cmark_only = best_ms(kRuns, [&] {
    cmark_parser* parser = nullptr;
    cmark_node* document = cmark_parse(book, &parser);
    cmark_node_free(document);
    cmark_parser_free(parser);
  });
  const Timing cmark_both = best_ms(kRuns, [&] {
    cmark_parser* parser = nullptr;
    cmark_node* document = cmark_parse(book, &parser);
    // Passing the extension list lets the table and strikethrough nodes render as HTML.
    // CMARK_OPT_UNSAFE keeps raw HTML such as the page comments, which cmark would otherwise
    // replace with a placeholder.
    char* html =
        cmark_render_html(document, CMARK_OPT_UNSAFE, cmark_parser_get_syntax_extensions(parser));
    // Measuring the length uses the output, but the value does not last: later runs overwrite it,
    // so the size printed is that of render_html.
    html_bytes = std::char_traits<char>::length(html);
    // cmark allocates the string with its default allocator, and the caller has to release it.
    free(html);
    cmark_node_free(document);
    cmark_parser_free(parser);
  });
  const Timing events = best_ms(kRuns, [&] { events_count = markdown::parse(book).size(); });
  // Parsed once outside the timing, so that the next step measures rendering alone. These events
  // stay alive to the end, so they are part of the resident memory in the last two peaks.
  const auto parsed = markdown::parse(book);
  const Timing render = best_ms(kRuns, [&] { html_bytes = markdown::render_html(parsed).size(); });
  const Timing both =
      best_ms(kRuns, [&] { html_bytes = markdown::render_html(markdown::parse(book)).size(); });

  std::printf("book: %zu bytes, %zu events, %zu bytes of HTML\n", book.size(), events_count,
              html_bytes);
  std::printf("cmark-gfm parse:               %8.1f ms  peak %4.0f MiB\n", cmark_only.ms,
              cmark_only.peak_mib);
  std::printf("cmark-gfm parse + own HTML:    %8.1f ms  peak %4.0f MiB\n", cmark_both.ms,
              cmark_both.peak_mib);
  // Below 1 means faster than cmark-gfm: 12 ms against 8 ms prints 1.50x. The last line compares
  // with cmark-gfm's parse and HTML together, so each ratio sets like against like.
  std::printf("events (markdown::parse):      %8.1f ms  peak %4.0f MiB  (%.2fx cmark-gfm parse)\n",
              events.ms, events.peak_mib, events.ms / cmark_only.ms);
  std::printf("render events to HTML:         %8.1f ms  peak %4.0f MiB\n", render.ms,
              render.peak_mib);
  std::printf(
      "parse + render:                %8.1f ms  peak %4.0f MiB  (%.2fx cmark-gfm parse + HTML)\n",
      both.ms, both.peak_mib, both.ms / cmark_both.ms);
  return 0;
}

// Times the export of a prepared 300-page preview with 1,000 rendered formulas (a fifth of them
// display formulas, the rest inline) and 30 chapters, as the export command runs it: the book
// assembled and built, the history and library rows written, the exported state committed.
// Prints each run's time beside the target and the process's peak memory.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "infrastructure/atomic_file.hpp"
#include "infrastructure/settings.hpp"
#include "infrastructure/text/uuid.hpp"
#include "main/preview_commands.hpp"
#include "pdf/preview/session_files.hpp"
#include "pdf/preview/snapshots.hpp"
#include "pdf/preview/store_files.hpp"
#include "peak_memory.hpp"
#include "storage/database.hpp"
#include "support/formula_test_support.hpp"
#include "support/temp_dir.hpp"

using namespace tessarine;
using namespace tessarine::pdf::preview;
namespace fs = std::filesystem;

namespace {

// A thousand formulas over 300 pages do not divide evenly, so make_page gives each page three or
// four.
constexpr std::uint64_t kPages = 300;
constexpr int kFormulas = 1000;
constexpr int kBlocksPerPage = 8;
constexpr int kRuns = 3;

// Page and block numbers go into each sentence, so no two blocks hold the same text.
std::string prose(std::uint64_t page, int block) {
  std::string text;
  for (int i = 0; i < 10; ++i) {
    text += fmt::format("Sentence {} of page {} block {} carries the argument onward. ", i, page,
                        block);
  }
  return text;
}

// formula is a running number shared by all pages. Pages must be made in order, starting from 0,
// for each page to find the counter at the start of its own share.
PreviewPage make_page(std::uint64_t index, int& formula) {
  PreviewPage page{.page_index = index,
                   .source_page_number = static_cast<std::uint32_t>(index + 1),
                   .excluded = false,
                   .blocks = {}};
  // The page's share runs from first up to but not including last. Page 0 gets 0 to 2, page 1 gets
  // 3 to 5 and page 2 gets 6 to 9. One page's last is the next one's first, so rounding loses
  // nothing and page 299 ends at 1000.
  const int first = static_cast<int>(index * kFormulas / kPages);
  const int last = static_cast<int>((index + 1) * kFormulas / kPages);
  for (int b = 0; b < kBlocksPerPage; ++b) {
    PreviewBlock block;
    block.id = fmt::format("page-{}-block-{}", index, b);
    block.order = static_cast<std::uint64_t>(b);
    block.plain_text = prose(index, b);
    // Every tenth page opens with a chapter heading, which takes no formulas; the paragraphs after
    // it catch up.
    if (b == 0 && index % 10 == 0) {
      block.kind = "heading";
      block.plain_text = fmt::format("Chapter {}", index / 10 + 1);
      block.preview_html = fmt::format("<h1>{}</h1>", block.plain_text);
      block.heading_level = 1;
    } else {
      block.kind = "paragraph";
      std::string html = "<p>" + block.plain_text;
      // Spread the page's formulas over its paragraphs.
      while (formula < last && formula - first < b * (last - first) / (kBlocksPerPage - 1) + 1) {
        // A display formula closes the running paragraph, stands in one of its own and opens the
        // next. build_session uses the same test to choose the picture's size, so the two must
        // change together.
        if (formula % 5 == 0) {
          html += fmt::format(R"(</p><p><img src="math_images/formula_{}.png" alt="" )"
                              R"(class="math-display" /></p><p>)",
                              formula);
        } else {
          html += fmt::format(R"( <img src="math_images/formula_{}.png" alt="" )"
                              R"(class="math-inline" style="height:1.000em;" />)",
                              formula);
        }
        ++formula;
      }
      block.preview_html = html + "</p>";
    }
    block.export_html = block.preview_html;
    page.blocks.push_back(std::move(block));
  }
  return page;
}

// The history row comes first because its id also names the session and its directory. A failure
// here ends the program, since there would be nothing to export.
std::string build_session(storage::DatabaseManager& database, const fs::path& root) {
  auto history = database.add_conversion_history(
      "Benchmark Book", "pdf", std::nullopt, std::nullopt, std::nullopt, "preview", std::nullopt);
  if (!history) {
    std::fprintf(stderr, "history row: %s\n", history.error().display().c_str());
    std::exit(1);
  }
  const std::string id = *history;
  const fs::path dir = preview_sessions_dir() / id;
  fs::create_directories(dir / "math_images");
  PreviewSessionManifest manifest;
  manifest.session_id = id;
  manifest.history_id = id;
  manifest.title = "Benchmark Book";
  // Only the path is recorded; this function does not create a PDF there.
  manifest.source_pdf_path = (root / "book.pdf").string();
  manifest.start_page = 1;
  // Page numbers count from 1 and include the last, so 1 to 300 is 300 pages.
  manifest.end_page = kPages;
  manifest.page_count = kPages;
  int formula = 0;
  for (std::uint64_t i = 0; i < kPages; ++i) {
    (void)save_page_canonical(id, make_page(i, formula));
    // Must pick the same pages as the heading test in make_page, because each chapter points at
    // block 0 by its id. Page 20 gives page-20-block-0 with the title Chapter 3, matching the
    // heading text.
    if (i % 10 == 0) {
      manifest.chapters.push_back({.block_order = 0,
                                   .id = infrastructure::new_uuid_v4(),
                                   .page_index = i,
                                   .block_id = fmt::format("page-{}-block-0", i),
                                   .title = fmt::format("Chapter {}", i / 10 + 1),
                                   .level = 1});
    }
  }
  // The names must match the image links written by make_page. Pages and pictures are in place
  // before the manifest is saved and the snapshot committed, so the session is complete by then.
  for (int f = 0; f < kFormulas; ++f) {
    const std::string png = testing::formula_png(f % 5 == 0 ? 480 : 90, f % 5 == 0 ? 60 : 28);
    (void)infrastructure::write_file_atomic(dir / "math_images" / fmt::format("formula_{}.png", f),
                                            png, {.sync_file = false});
  }
  (void)save_manifest(manifest);
  (void)ensure_committed_snapshot(id);
  return id;
}

}  // namespace

int main() {
  // Everything lives in a throw-away directory, never in the user's own data.
  testing::TempDir root;
  // Set before build_session asks for the sessions directory, so that the lookup sees the
  // temporary location.
  setenv("XDG_DATA_HOME", root.path().c_str(), 1);
  auto database = storage::DatabaseManager::open_at(root.path() / "tessarine.db");
  if (!database) {
    std::fprintf(stderr, "database: %s\n", database.error().display().c_str());
    return 1;
  }
  const std::string id = build_session(**database, root.path());
  infrastructure::UserSettings user_settings;
  user_settings.output_directory = (root.path() / "books").string();
  // Keeps a file manager from opening during the runs; the callbacks below are left empty as well.
  user_settings.open_folder_after_conversion = false;
  const app::FinalizePreviewServices services{
      .database = *database,
      .settings = std::make_shared<infrastructure::UserSettingsState>(root.path() / "settings.json",
                                                                      user_settings),
      .reveal_file = {},
      .observe = {},
  };

  std::printf("Export of %llu pages, %d formulas (target < 2 s)\n",
              static_cast<unsigned long long>(kPages), kFormulas);
  // Each run exports the same session again, so building it is neither repeated nor timed.
  for (int run = 1; run <= kRuns; ++run) {
    const auto start = std::chrono::steady_clock::now();
    auto answer = app::finalize_pdf_preview({id}, services);
    // The clock stops before the result is checked or the file size is read.
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (!answer) {
      std::fprintf(stderr, "export failed: %s\n", answer.error().c_str());
      return 1;
    }
    std::printf(
        "  run %d: %.3f s, book %.1f MB\n", run, elapsed.count(),
        static_cast<double>(fs::file_size(answer->at("file_path").get<std::string>())) / 1e6);
  }
  // Nothing resets the peak in this program, so the figure also covers building the session and
  // spans all the runs.
  std::printf("Peak memory: %.1f MB\n", bench::peak_memory_mib());
  return 0;
}

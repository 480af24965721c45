// Times the preview editor's synchronous store operations on a generated 1,000-page session
// (ten blocks a page, a 40 KB picture on every fifth page, 200 chapters): fetching a page,
// saving a page, searching the book, changing the settings with chapter validation, and listing
// the sessions (each judged whether it opens).
// They run on the interface's thread, so each must stay well within a frame budget; the
// targets are printed beside the measurements.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "infrastructure/text/uuid.hpp"
#include "pdf/preview/page_access.hpp"
#include "pdf/preview/preview_settings.hpp"
#include "pdf/preview/search.hpp"
#include "pdf/preview/session_files.hpp"
#include "pdf/preview/session_list.hpp"
#include "pdf/preview/store_files.hpp"
#include "support/temp_dir.hpp"

using namespace tessarine;
using namespace tessarine::pdf::preview;

namespace {

// Pages are zero-based, so the fixed pages the benchmarks use (500 and 501) must stay below this
// count. It also sets the number of chapters: one for every fifth page, 1000 / 5 = 200.
constexpr std::uint64_t kPages = 1000;
constexpr int kBlocksPerPage = 10;
// One fixed id shared by build_session and the benchmarks, which reach the session on disk through
// it alone.
const std::string kSession = "6c1f3a52-3b7e-4d0c-9a41-0d5f3c2b1a90";

// Each of the twelve sentences carries its own word number, page and block, so the text differs
// from block to block. BM_Search depends on this wording: apart from letter case, its query "word7
// of page 9" is the start of a sentence on pages 9, 90 to 99 and 900 to 999.
std::string sentence(std::uint64_t page, int block) {
  std::string text;
  for (int i = 0; i < 12; ++i) {
    text +=
        fmt::format("Word{} of page {} and block {} runs on with ordinary prose. ", i, page, block);
  }
  return text;
}

// Block 0 is a heading on each page, block 5 is a picture when the index divides by 5, and the
// remaining blocks are paragraphs. Page 500 thus has eight paragraphs and a picture, page 501 nine
// paragraphs.
PreviewPage make_page(std::uint64_t index) {
  PreviewPage page{.page_index = index,
                   .source_page_number = static_cast<std::uint32_t>(index + 1),
                   .excluded = false,
                   .blocks = {}};
  for (int b = 0; b < kBlocksPerPage; ++b) {
    PreviewBlock block;
    block.id = fmt::format("page-{}-block-{}", index, b);
    block.order = static_cast<std::uint64_t>(b);
    if (b == 0) {
      block.kind = "heading";
      block.plain_text = fmt::format("Chapter {}", index);
      block.preview_html = fmt::format("<h2>{}</h2>\n", block.plain_text);
      block.heading_level = 2;
    } else if (b == 5 && index % 5 == 0) {
      // The src must name the file that build_session writes for the same page; both pad the index
      // to four digits, so page 5 gives images/page-0005-img-0001.png.
      block.kind = "image";
      block.plain_text = "Figure";
      block.preview_html =
          fmt::format(R"(<p><img data-preview-image-id="{}-image-0" tabindex="0" )"
                      R"(src="images/page-{:04}-img-0001.png" alt="Figure" /></p>)",
                      block.id, index);
    } else {
      block.kind = "paragraph";
      block.plain_text = sentence(index, b);
      block.preview_html = fmt::format("<p>{}</p>\n", block.plain_text);
    }
    block.export_html = block.preview_html;
    page.blocks.push_back(std::move(block));
  }
  return page;
}

// Writes through the store's own save functions, so the data directory must already be redirected
// when this runs. The manifest is saved last because its chapters are gathered while the pages are
// written.
void build_session(const std::filesystem::path& root) {
  const std::filesystem::path dir = preview_sessions_dir() / kSession;
  std::filesystem::create_directories(dir / "images");
  // Filler bytes, not an encoded image: only the file's size resembles a picture.
  const std::string picture(40'000, 'p');
  PreviewSessionManifest manifest;
  manifest.session_id = kSession;
  manifest.history_id = kSession;
  manifest.title = "Benchmark Book";
  manifest.source_pdf_path = (root / "book.pdf").string();
  manifest.start_page = 1;
  manifest.end_page = kPages;
  manifest.page_count = kPages;
  for (std::uint64_t i = 0; i < kPages; ++i) {
    (void)save_page_canonical(kSession, make_page(i));
    if (i % 5 == 0) {
      std::FILE* file =
          std::fopen((dir / fmt::format("images/page-{:04}-img-0001.png", i)).c_str(), "wb");
      std::fwrite(picture.data(), 1, picture.size(), file);
      std::fclose(file);
      // Block id, title and level repeat what make_page gives block 0 of this page, so each
      // chapter points at an existing heading.
      manifest.chapters.push_back({.block_order = 0,
                                   .id = infrastructure::new_uuid_v4(),
                                   .page_index = i,
                                   .block_id = fmt::format("page-{}-block-0", i),
                                   .title = fmt::format("Chapter {}", i),
                                   .level = 2});
    }
  }
  (void)save_manifest(manifest);
}

void BM_GetPage(benchmark::State& state) {
  for (auto _ : state) {
    // Page 500 divides by 5, so the fetched page includes a picture block.
    auto page = get_preview_page(kSession, 500);
    if (!page)
      state.SkipWithError(page.error().display().c_str());
    benchmark::DoNotOptimize(page);
  }
  state.SetLabel("target < 30 ms");
}

void BM_SavePage(benchmark::State& state) {
  // Loaded once, outside the timed loop. Each iteration saves the same content back, which leaves
  // the book's text unchanged for the benchmarks that follow; the copy of the page into the
  // request is part of the measured time.
  auto page = load_page_canonical(kSession, 501);
  for (auto _ : state) {
    auto saved = save_preview_page({kSession, *page});
    if (!saved)
      state.SkipWithError(saved.error().display().c_str());
  }
  state.SetLabel("target < 20 ms");
}

void BM_Search(benchmark::State& state) {
  for (auto _ : state) {
    auto hits = search_preview(kSession, "word7 of page 9");
    if (!hits)
      state.SkipWithError(hits.error().display().c_str());
    benchmark::DoNotOptimize(hits);
  }
  state.SetLabel("target < 300 ms");
}

void BM_UpdateSettings(benchmark::State& state) {
  const auto manifest = load_manifest(kSession);
  // Built once from the stored chapters, so each iteration submits the same 200 chapters and the
  // measurement leaves out loading them here.
  UpdatePreviewSettingsRequest request{.session_id = kSession,
                                       .title = "Benchmark Book",
                                       .author = "Someone",
                                       .chapters = manifest->chapters,
                                       .style = {},
                                       .cover_path = std::nullopt,
                                       .remove_cover = false};
  for (auto _ : state) {
    auto summary = update_preview_settings(request);
    if (!summary)
      state.SkipWithError(summary.error().display().c_str());
  }
  state.SetLabel("target < 200 ms, 200 chapters");
}

void BM_ListSessions(benchmark::State& state) {
  for (auto _ : state) {
    auto sessions = list_preview_sessions();
    // The size is tested before front(), so an empty list is reported instead of read. Exactly one
    // session is expected because the data directory holds only the generated one.
    if (!sessions || sessions->size() != 1 || sessions->front().status != PreviewStatus::Ready)
      state.SkipWithError("the session is not listed as ready");
    benchmark::DoNotOptimize(sessions);
  }
  state.SetLabel("200 chapters");
}

// Registration happens before main, but the bodies run only in RunSpecifiedBenchmarks, when the
// session exists. Milliseconds match the unit of the targets in the labels.
BENCHMARK(BM_GetPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SavePage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Search)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateSettings)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListSessions)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The session lives in a throw-away data directory, never in the user's own.
  testing::TempDir root;
  // Must come before build_session, the first call that asks for the sessions directory.
  setenv("XDG_DATA_HOME", root.path().c_str(), 1);
  build_session(root.path());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

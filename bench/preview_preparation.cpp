// Times what a preview preparation does once the OCR answer is in: the raw checkpoint, the
// post-OCR pipeline (with the picture crops rendered from the PDF), the processed checkpoint,
// step 2 with formula rendering off (1,000 formulas put back as LaTeX) and the writing of the
// session, for a generated 300-page book with a picture on every tenth page. Prints each run,
// the best, and the process's peak memory beside the target.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "infrastructure/text/uuid.hpp"
#include "pdf/pdfium_runtime.hpp"
#include "pdf/preview/checkpoint.hpp"
#include "pdf/preview/session_files.hpp"
#include "pdf/preview/session_preparation.hpp"
#include "pdf/preview/store_files.hpp"
#include "pdf/steps/conversion_step2.hpp"
#include "pdf/steps/post_ocr_pipeline.hpp"
#include "peak_memory.hpp"
#include "support/picture_pdf.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace tessarine;

namespace {

constexpr std::uint32_t kPages = 300;
constexpr std::uint32_t kFormulas = 1000;
constexpr int kRuns = 3;

std::vector<testing::PicturePage> book_pages() {
  std::vector<testing::PicturePage> pages(kPages);
  for (std::uint32_t i = 0; i < kPages; i += 10) {
    pages[i].pictures.push_back(
        {.id = "img-0.jpeg", .x = 40, .y = 120, .width = 120, .height = 80});
  }
  return pages;
}

// A page of prose with a chapter heading on every tenth page; formulas are spread so that the
// book holds kFormulas of them, one display formula in four.
std::string page_text(std::uint32_t index, const std::string& pictures, std::uint32_t& formulas) {
  std::string text;
  if (index % 10 == 0) {
    text += fmt::format("# Chapter {}\n\n", index / 10 + 1);
  }
  const std::uint32_t wanted = (index + 1) * kFormulas / kPages - index * kFormulas / kPages;
  for (std::uint32_t p = 0; p < 6; ++p) {
    text += fmt::format(
        "Paragraph {} of page {} carries ordinary prose about waves, fields and their "
        "measurement, long enough to wrap over several lines of a printed page",
        p, index);
    if (p < wanted) {
      ++formulas;
      if (formulas % 4 == 0) {
        text += fmt::format(":\n\n$$\n\\int_0^{{{}}} f(x)\\,dx = F({})\n$$\n\n", formulas, p);
      } else {
        text += fmt::format(" with $a_{{{}}} + b^2$.\n\n", formulas);
      }
    } else {
      text += ".\n\n";
    }
  }
  return text + pictures;
}

ocr::mistral_ocr::MistralOcrResponse book_reading(const std::vector<testing::PicturePage>& pages) {
  ocr::mistral_ocr::MistralOcrResponse reading;
  std::uint32_t formulas = 0;
  for (std::uint32_t i = 0; i < pages.size(); ++i) {
    auto page = testing::ocr_page_for(pages[i], i);
    page.markdown = page_text(i, page.markdown, formulas);
    reading.pages.push_back(std::move(page));
  }
  return reading;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One preparation after the OCR answer, as the preparation command runs it.
infrastructure::Result<pdf::preview::PreviewSessionSummary> prepare_after_ocr(
    const fs::path& pdf_path, const ocr::mistral_ocr::MistralOcrResponse& reading) {
  const std::string id = infrastructure::new_uuid_v4();
  const fs::path dir = pdf::preview::preview_sessions_dir() / id;
  fs::create_directories(dir);
  fs::copy_file(pdf_path, dir / pdf::preview::kSelectedPagesFileName);
  const pdf::PendingConversion pending{
      .is_sample = false,
      .conversion_id = id,
      .temp_path = dir,
      .markdown_content = {},
      .ebook_title = "Benchmark Book",
      .ebook_author = std::nullopt,
      .source_pdf_path = pdf_path.string(),
      .start_page = 1,
      .end_page = kPages,
      .credit_job_id = std::nullopt,
  };
  if (auto raw = pdf::preview::persist_raw_ocr_checkpoint(pending, reading, id, false); !raw) {
    return std::unexpected(raw.error());
  }
  auto extracted =
      pdf::process_saved_ocr(pending, reading, dir / pdf::preview::kSelectedPagesFileName, {},
                             ocr::OcrRoad(), {}, pdf::PostOcrSettings{});
  if (!extracted) {
    return std::unexpected(extracted.error());
  }
  if (extracted->formulas.size() != kFormulas) {
    return std::unexpected(infrastructure::AppError::internal(
        fmt::format("expected {} formulas, found {}", kFormulas, extracted->formulas.size())));
  }
  auto checkpoint = pdf::preview::persist_preparing_checkpoint(id, extracted->formulas, false, id);
  if (!checkpoint) {
    return std::unexpected(checkpoint.error());
  }
  auto resolved = pdf::resolve_pdf_conversion(id, extracted->formulas, false, {}, {});
  if (!resolved) {
    return std::unexpected(resolved.error());
  }
  return pdf::preview::create_preview_session(std::move(*resolved), id);
}

}  // namespace

int main() {
  // Sessions go to a throw-away data directory, never to the user's own.
  testing::TempDir root;
  setenv("XDG_DATA_HOME", root.path().c_str(), 1);
  pdf::set_bundled_resource_dir(fs::path(TESSARINE_BINARY_DIR) / "resources");

  const auto pages = book_pages();
  const fs::path pdf_path = root.path() / "book.pdf";
  testing::write_picture_pdf(pdf_path, pages);
  const auto reading = book_reading(pages);

  double best = 0;
  for (int run = 1; run <= kRuns; ++run) {
    const auto start = std::chrono::steady_clock::now();
    auto summary = prepare_after_ocr(pdf_path, reading);
    const double seconds = seconds_since(start);
    if (!summary) {
      std::fprintf(stderr, "preparation failed: %s\n", summary.error().display().c_str());
      return 1;
    }
    if (summary->page_count != kPages) {
      std::fprintf(stderr, "expected %u pages, got %llu\n", kPages,
                   static_cast<unsigned long long>(summary->page_count));
      return 1;
    }
    best = run == 1 ? seconds : std::min(best, seconds);
    std::printf("run %d: %.3f s (%zu chapters)\n", run, seconds, summary->chapters.size());
  }
  std::printf(
      "preview preparation after OCR, %u pages, %u formulas (rendering off): best %.3f s "
      "(target < 2 s), peak memory %.1f MiB\n",
      kPages, kFormulas, best, bench::peak_memory_mib());
  return 0;
}

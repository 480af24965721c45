// Rebuilds the page images of a generated 200-page PDF with two pictures per page and prints
// pages per second beside pdftoppm rendering the same pages to PNG at 150 dpi in the same run.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "image_rebuild/coordinator.hpp"
#include "infrastructure/logging.hpp"
#include "ocr/dto.hpp"
#include "pdf/pdfium_runtime.hpp"
#include "peak_memory.hpp"
#include "support/pdf_fixtures.hpp"

namespace fs = std::filesystem;
using namespace tessarine;

namespace {

// Not constexpr because main may replace it before the pages are generated.
int kPages = 200;  // a first argument overrides it (for profiling)
constexpr double kPageWidth = 612, kPageHeight = 792;  // US Letter, points
constexpr double kOcrDpi = 200;                        // the OCR's page images: 1700 x 2200

// A photo-like picture: a gradient with noise, so the crops compress like real ones.
testing::PdfImage picture(double x, double y, double width, double height, unsigned seed) {
  testing::PdfImage image;
  image.x = x;
  image.y = y;
  image.width = width;
  image.height = height;
  // The sample grid is fixed at 320 x 240 whatever size the picture takes on the page, so both
  // boxes cost the same number of generated pixels.
  image.pixel_width = 320;
  image.pixel_height = 240;
  // The pixel function outlives this call, so it shares ownership of the generator. Copies of the
  // function advance the same generator, which makes the noise depend on the order in which pixels
  // are asked for.
  auto random = std::make_shared<std::mt19937>(seed);
  image.pixel = [random](std::uint32_t px, std::uint32_t py) {
    std::uniform_int_distribution<int> noise(0, 30);
    // Each channel stays within a byte: red reaches at most 319 * 200 / 320 + 30 = 229, green the
    // same down the rows, and blue runs from 120 to 150.
    return testing::Rgb{static_cast<std::uint8_t>(px * 200 / 320 + noise(*random)),
                        static_cast<std::uint8_t>(py * 200 / 240 + noise(*random)),
                        static_cast<std::uint8_t>(120 + noise(*random))};
  };
  return image;
}

// A picture's place in points; main scales it to the OCR's pixels.
struct Box {
  double x, y, width, height;
};
// The boxes lie inside the 612 x 792 page and do not overlap: the first ends at 290 down the page,
// the second starts at 420.
const Box kBoxes[] = {{72, 90, 300, 200}, {200, 420, 340, 260}};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    // atoi gives 0 for text that is not a number, and max turns that into one page. The summary
    // below reads pages[0], so there must be at least one.
    kPages = std::max(1, std::atoi(argv[1]));
  }
  char pattern[] = "/tmp/tessarine-bench-rebuild-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path dir = pattern;
  const fs::path pdf_path = dir / "selected-pages.pdf";
  pdf::set_bundled_resource_dir(fs::path(TESSARINE_BINARY_DIR) / "resources");

  std::vector<testing::PdfPageSpec> specs;
  std::vector<ocr::dto::OcrPage> pages;
  // PDF points are 1/72 inch, so this is about 2.78 OCR pixels per point.
  const double scale = kOcrDpi / 72.0;
  for (int p = 0; p < kPages; ++p) {
    testing::PdfPageSpec spec;
    spec.width = kPageWidth;
    spec.height = kPageHeight;
    spec.texts.push_back({72, 60, 14, fmt::format("Page {}", p + 1)});
    ocr::dto::OcrPage page;
    // The index counts from 0, while the text printed on the page counts from 1.
    page.index = static_cast<std::size_t>(p);
    page.dimensions = ocr::dto::OcrPageDimensions{static_cast<std::uint32_t>(kPageWidth * scale),
                                                  static_cast<std::uint32_t>(kPageHeight * scale),
                                                  static_cast<std::uint32_t>(kOcrDpi)};
    for (int i = 0; i < 2; ++i) {
      const Box& box = kBoxes[i];
      // The seed differs for every picture (page index 3 uses 6 and 7), so no two share a noise
      // sequence.
      spec.images.push_back(picture(box.x, box.y, box.width, box.height, p * 2 + i));
      // The OCR entry holds corners, not a size, and the casts drop fractions. The first box's
      // right edge is (72 + 300) * 200 / 72 = 1033.3, stored as 1033, and its bottom edge is
      // 805.6, stored as 805. These must describe the same box as the picture added above, or the
      // crops would miss it.
      page.images.push_back({fmt::format("img-{}.jpeg", i), std::nullopt,
                             static_cast<std::int32_t>(box.x * scale),
                             static_cast<std::int32_t>(box.y * scale),
                             static_cast<std::int32_t>((box.x + box.width) * scale),
                             static_cast<std::int32_t>((box.y + box.height) * scale)});
    }
    specs.push_back(std::move(spec));
    pages.push_back(std::move(page));
  }
  testing::write_pdf(pdf_path, specs);
  fmt::print("Generated {} pages with 2 pictures each; OCR page size {}x{}, render size {}x{}\n",
             kPages, pages[0].dimensions->width, pages[0].dimensions->height,
             pages[0].dimensions->width * 2, pages[0].dimensions->height * 2);

  // Ours: the whole rebuild (one render per page, two crops, two PNG files).
  bench::reset_peak_memory();
  // The PDF is already written here, so generating it is not timed. The specs and pages are still
  // in memory, though, and count towards the peak that follows the reset.
  auto start = std::chrono::steady_clock::now();
  auto outcome =
      image_rebuild::coordinator::rebuild_document_images(pages, pdf_path, dir / "images", {}, {});
  const double ours = seconds_since(start);
  if (!outcome) {
    fmt::print(stderr, "rebuild failed: {}\n", outcome.error().display());
    return 1;
  }
  const double ours_mib = bench::peak_memory_mib();
  const auto& d = outcome->diagnostics;
  // The stage times are sums over threads, so together they can exceed the elapsed time.
  fmt::print(
      "rebuild:  {:.2f} s, {:.1f} pages/s, peak {:.0f} MiB resident ({} PNGs; render {} ms, crop "
      "{} ms, PNG {} ms summed over threads)\n",
      ours, kPages / ours, ours_mib, outcome->images.size(), d.render_ms, d.crop_ms, d.encode_ms);

  // The peer: pdftoppm rendering the same pages to PNG at 150 dpi.
  fs::create_directories(dir / "pdftoppm");
  // pdftoppm takes its last argument as a file name prefix and does not create directories, which
  // is why the directory is made first. Single quotes are needed because run_peer wraps the
  // command in double quotes.
  const std::string command = fmt::format("pdftoppm -png -r 150 '{}' '{}'", pdf_path.string(),
                                          (dir / "pdftoppm" / "page").string());
  const bench::PeerRun peer = bench::run_peer(command);
  // A missing or failing pdftoppm only drops the comparison; the benchmark still succeeds.
  if (peer.status != 0) {
    fmt::print("pdftoppm: not available (status {})\n", peer.status);
  } else {
    fmt::print("pdftoppm: {:.2f} s, {:.1f} pages/s, peak {:.0f} MiB resident (-png -r 150)\n",
               peer.seconds, kPages / peer.seconds, peer.peak_mib);
    // Peer time over own time, so 20 s against 5 s prints 4.00x and a value above 1 means the
    // rebuild was faster.
    fmt::print("ratio:    rebuild is {:.2f}x the speed of pdftoppm per page\n",
               peer.seconds / ours);
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return 0;
}

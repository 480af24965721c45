// Real PDFium on generated PDFs: opening, page sizes and rotation, rendering, page-range copies.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "pdf/document.hpp"
#include "pdf/page_renderer.hpp"
#include "pdf/pdf_utils.hpp"
#include "pdf/prepare_upload.hpp"
#include "support/child_process.hpp"
#include "support/pdf_fixtures.hpp"
#include "support/pdfium_env.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tessarine::pdf {
namespace {
namespace fs = std::filesystem;
using infrastructure::AppErrorKind;
using testing::PdfImage;
using testing::PdfPageSpec;
using testing::Rgb;
using testing::TempDir;

class PdfiumDocumentTest : public ::testing::Test {
 protected:
  // Runs before each test body, so the library location is set before the first open.
  void SetUp() override { testing::use_bundled_pdfium(); }
  TempDir dir_;
};

struct Bgra {
  // Ints, not bytes, so that differences can go below zero and failures print numbers where bytes
  // would print as characters.
  int b, g, r, a;
};

Bgra pixel_at(const RenderedBitmap& bitmap, std::uint32_t x, std::uint32_t y) {
  // Rows follow each other without padding, four bytes a pixel: (100, 60) in a bitmap 400 wide
  // starts at (60 * 400 + 100) * 4 = 96400. The cast makes the multiplication run in size_t.
  // Nothing checks the bounds here, so callers must pass x below the width and y below the height.
  const std::uint8_t* p = bitmap.bgra.data() + (static_cast<std::size_t>(y) * bitmap.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

void expect_color(const RenderedBitmap& bitmap, std::uint32_t x, std::uint32_t y, Rgb want) {
  Bgra got = pixel_at(bitmap, x, y);
  // Colours may be off by 3 a channel for rounding in the renderer. Alpha must be exactly 255, on
  // the bare background too.
  EXPECT_NEAR(got.r, want.r, 3) << "red at " << x << "," << y;
  EXPECT_NEAR(got.g, want.g, 3) << "green at " << x << "," << y;
  EXPECT_NEAR(got.b, want.b, 3) << "blue at " << x << "," << y;
  EXPECT_EQ(got.a, 255) << "alpha at " << x << "," << y;
}

PdfPageSpec sized_page(double width, double height) {
  PdfPageSpec page;
  page.width = width;
  page.height = height;
  return page;
}

constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kRed{255, 0, 0};
constexpr Rgb kBlue{0, 0, 255};
constexpr Rgb kGreen{0, 160, 0};
constexpr Rgb kYellow{255, 220, 0};

TEST_F(PdfiumDocumentTest, RendersDrawnShapesAndEmbeddedImageWherePlaced) {
  PdfPageSpec page = sized_page(200, 100);
  // Boxes are x, y, width and height in points, measured from the page's top-left corner. At 400
  // by 200 pixels a point is two pixels, so this one covers x 40 to 160 and y 20 to 100.
  page.rects.push_back({20, 10, 60, 40, kRed});
  page.rects.push_back({120, 50, 40, 30, kBlue});
  // A source image of two pixels side by side, stretched to 40 by 20 points. It lands on x 300 to
  // 380, with green up to 340 and yellow after it; the samples at 320 and 360 stay clear of the
  // seam, where scaling may blend the two.
  page.images.push_back(PdfImage{150, 10, 40, 20, 2, 1, [](std::uint32_t x, std::uint32_t) {
                                   return x == 0 ? kGreen : kYellow;
                                 }});
  fs::path file = dir_ / "shapes.pdf";
  testing::write_pdf(file, {page});

  auto document = PdfiumDocumentWrapper::open(file);
  ASSERT_TRUE(document) << document.error().display();
  ASSERT_EQ(document->page_count(), 1u);
  auto pdf_page = document->page(0);
  ASSERT_TRUE(pdf_page);
  EXPECT_FLOAT_EQ(pdf_page->width(), 200);
  EXPECT_FLOAT_EQ(pdf_page->height(), 100);
  EXPECT_EQ(pdf_page->rotation(), PageRotation::Deg0);

  auto bitmap = render_pdfium_page(*pdf_page, 400, 200);
  ASSERT_TRUE(bitmap) << bitmap.error().display();
  ASSERT_EQ(bitmap->width, 400u);
  ASSERT_EQ(bitmap->height, 200u);
  // An exact size rules out row padding, which the offsets in pixel_at rely on.
  ASSERT_EQ(bitmap->bgra.size(), 400u * 200u * 4u);
  expect_color(*bitmap, 100, 60, kRed);     // centre of the red box (50, 30) pt
  expect_color(*bitmap, 42, 22, kRed);      // just inside its top-left corner
  expect_color(*bitmap, 36, 16, kWhite);    // just outside it
  expect_color(*bitmap, 280, 130, kBlue);   // centre of the blue box
  expect_color(*bitmap, 320, 40, kGreen);   // left pixel of the image
  expect_color(*bitmap, 360, 40, kYellow);  // right pixel of the image
  expect_color(*bitmap, 10, 190, kWhite);
  // The very last pixel, so the background has to reach the end of the buffer.
  expect_color(*bitmap, 399, 199, kWhite);
}

TEST_F(PdfiumDocumentTest, RendersEachAxisToItsOwnTargetSize) {
  PdfPageSpec page = sized_page(100, 100);
  page.rects.push_back({0, 0, 50, 100, kRed});  // left half
  fs::path file = dir_ / "half.pdf";
  testing::write_pdf(file, {page});
  auto document = PdfiumDocumentWrapper::open(file);
  ASSERT_TRUE(document);
  auto pdf_page = document->page(0);
  ASSERT_TRUE(pdf_page);
  // Across, a point is three pixels; down, it is half a pixel. The red edge at 50 points therefore
  // falls on x = 150, and the samples lie ten pixels to each side of it.
  auto bitmap = render_pdfium_page(*pdf_page, 300, 50);
  ASSERT_TRUE(bitmap);
  expect_color(*bitmap, 140, 25, kRed);
  expect_color(*bitmap, 160, 25, kWhite);
}

TEST_F(PdfiumDocumentTest, RotatedPageReportsUnrotatedSizeAndRendersAsDisplayed) {
  PdfPageSpec page = sized_page(200, 100);
  page.rects.push_back({0, 0, 50, 50, kRed});  // the page's own top-left corner
  fs::path file = dir_ / "rotated.pdf";
  testing::write_pdf(file, {page, page});
  // Both pages have the same content and differ only in their rotation entry, so a difference in
  // what they report comes from that alone.
  testing::set_page_rotation(file, 0, 90);
  testing::set_page_rotation(file, 1, 270);

  auto document = PdfiumDocumentWrapper::open(file);
  ASSERT_TRUE(document);
  auto quarter = document->page(0);
  ASSERT_TRUE(quarter);
  EXPECT_FLOAT_EQ(quarter->width(), 200);
  EXPECT_FLOAT_EQ(quarter->height(), 100);
  EXPECT_EQ(quarter->rotation(), PageRotation::Deg90);
  auto three_quarters = document->page(1);
  ASSERT_TRUE(three_quarters);
  EXPECT_FLOAT_EQ(three_quarters->width(), 200);
  EXPECT_EQ(three_quarters->rotation(), PageRotation::Deg270);

  // Displayed 100 x 200 pt; turned clockwise, the page's top-left corner lands top-right.
  auto bitmap = render_pdfium_page(*quarter, 100, 200);
  ASSERT_TRUE(bitmap);
  // The box covers x 50 to 100 and y 0 to 50 here. The sample at (25, 25) is where it would lie
  // without the turn, and (75, 175) would catch a picture flipped top to bottom.
  expect_color(*bitmap, 75, 25, kRed);
  expect_color(*bitmap, 25, 25, kWhite);
  expect_color(*bitmap, 75, 175, kWhite);
}

TEST_F(PdfiumDocumentTest, RenderRejectsUnusableSizes) {
  fs::path file = dir_ / "one.pdf";
  testing::write_pdf(file, testing::numbered_pages(1));
  auto document = PdfiumDocumentWrapper::open(file);
  ASSERT_TRUE(document);
  auto pdf_page = document->page(0);
  ASSERT_TRUE(pdf_page);
  // A zero side, a negative side, and sides that each fit an int while the bitmap does not:
  // 2,000,000,000 squared times 4 bytes is 1.6e19, more than a signed 64-bit number holds.
  for (auto [w, h] : {std::pair{0, 10}, {10, -1}, {2'000'000'000, 2'000'000'000}}) {
    auto bitmap = render_pdfium_page(*pdf_page, w, h);
    ASSERT_FALSE(bitmap) << w << "x" << h;
    EXPECT_EQ(bitmap.error().kind(), AppErrorKind::Processing);
    EXPECT_TRUE(bitmap.error().detail().starts_with("Failed to render PDF page bitmap: "));
  }
  // Page indexes start at 0, so index 1 is the first one past the end of a one-page file.
  EXPECT_FALSE(document->page(1));
}

TEST_F(PdfiumDocumentTest, PageRangeCopyIsReadBackByBothEngines) {
  fs::path source = dir_ / "ten.pdf";
  testing::write_pdf(source, testing::numbered_pages(10));

  // Kept outside the block below, because the path is still needed after the upload that owns the
  // directory is gone.
  fs::path temp_dir;
  {
    // The range counts from 1 and includes both ends, so 3 to 5 is three pages. The source count
    // below stays that of the whole file, 10.
    auto prepared = prepare_pdf_upload(source, 3, 5);
    ASSERT_TRUE(prepared) << prepared.error().display();
    ASSERT_TRUE(prepared->temp_dir.has_value());
    temp_dir = prepared->temp_dir->path();
    EXPECT_EQ(prepared->upload_path, temp_dir / "selected-pages.pdf");
    EXPECT_EQ(prepared->source_page_count, 10u);

    // The width stands in for the page number: comparing widths shows which pages were copied and
    // in what order, not just how many.
    EXPECT_EQ(testing::qpdf_page_widths(prepared->upload_path),
              (std::vector<double>{testing::numbered_page_width(3), testing::numbered_page_width(4),
                                   testing::numbered_page_width(5)}));
    auto parser_count = pdf_utils::get_pdf_page_count(prepared->upload_path);
    ASSERT_TRUE(parser_count);
    EXPECT_EQ(*parser_count, 3u);

    auto copy = PdfiumDocumentWrapper::open(prepared->upload_path);
    ASSERT_TRUE(copy);
    ASSERT_EQ(copy->page_count(), 3u);
    for (std::uint16_t i = 0; i < 3; ++i) {
      auto page = copy->page(i);
      ASSERT_TRUE(page);
      // The index in the copy starts at 0 while numbered pages start at 1, so copy page 0 is
      // source page 3.
      EXPECT_FLOAT_EQ(page->width(), testing::numbered_page_width(3 + i));
    }
  }
  EXPECT_FALSE(fs::exists(temp_dir)) << "dropping the upload removes the copy";
}

TEST_F(PdfiumDocumentTest, APageCopyOfAKilledProcessIsRemovedByTheNextOne) {
  fs::path source = dir_ / "ten.pdf";
  testing::write_pdf(source, testing::numbered_pages(10));
  testing::ScopedEnv env;
  // Set before the fork, so parent and child put their copies in the same directory, one that
  // holds nothing else and can be listed.
  env.set("TMPDIR", (dir_ / "tmp").string());
  fs::create_directories(dir_ / "tmp");

  // A conversion that holds its page copy when the process is killed.
  int channel[2];
  ASSERT_EQ(::pipe(channel), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(60);
    auto prepared = prepare_pdf_upload(source, 3, 5);
    // The child cannot report through gtest, so it sends one byte that says whether its copy was
    // made. It then waits, still holding the copy, until it is killed.
    char ready = prepared ? '1' : '0';
    (void)::write(channel[1], &ready, 1);
    ::pause();
    ::_exit(0);
  }
  ::close(channel[1]);
  char ready = 0;
  // Blocks until the child has its copy. The parent has closed its own write end, so a child that
  // dies early gives an end of file, not an endless wait.
  ASSERT_EQ(::read(channel[0], &ready, 1), 1);
  ::close(channel[0]);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // Checked only after the kill and the wait, so a failure here leaves no child behind. SIGKILL
  // cannot be caught, so no destructor in the child could remove its copy.
  ASSERT_EQ(ready, '1');

  auto running = prepare_pdf_upload(source, 1, 2);  // this process's own copy, still in use
  ASSERT_TRUE(running && running->temp_dir);
  // Reads the directory afresh on each call, once before the removal and once after it.
  auto entries = [&] {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(dir_ / "tmp")) {
      found.push_back(entry.path());
    }
    return found;
  };
  ASSERT_EQ(entries().size(), 2u) << "the killed process left its copy";
  remove_orphaned_page_copies();
  // Only the dead process's copy may go. Comparing the whole list checks both that it went and
  // that the one in use stayed; with a single entry left, the listing order does not matter.
  EXPECT_EQ(entries(), std::vector<fs::path>{running->temp_dir->path()});
  EXPECT_TRUE(fs::exists(running->upload_path));
}

TEST_F(PdfiumDocumentTest, WholeRangeUploadsTheOwnFileUntouched) {
  fs::path source = dir_ / "four.pdf";
  testing::write_pdf(source, testing::numbered_pages(4));
  auto prepared = prepare_pdf_upload(source, 1, 4);
  ASSERT_TRUE(prepared);
  // A range that covers every page needs no copy, so the upload path is the source itself and
  // there is no temporary directory to own.
  EXPECT_EQ(prepared->upload_path, source);
  EXPECT_FALSE(prepared->temp_dir.has_value());
  EXPECT_EQ(prepared->source_page_count, 4u);
}

TEST_F(PdfiumDocumentTest, RangesOutsideTheDocumentAreRejected) {
  fs::path source = dir_ / "four.pdf";
  testing::write_pdf(source, testing::numbered_pages(4));
  // Pages count from 1. The pairs are a start of 0, a start after the end, an end past the last
  // page, both past it, and both 0.
  for (auto [start, end] : {std::pair{0u, 3u}, {3u, 2u}, {1u, 5u}, {5u, 5u}, {0u, 0u}}) {
    auto prepared = prepare_pdf_upload(source, start, end);
    ASSERT_FALSE(prepared) << start << "-" << end;
    EXPECT_EQ(prepared.error().display(),
              "Bad Request: PDF page range is outside the source document");
  }
}

TEST_F(PdfiumDocumentTest, CountsAreKeptWholeAndEachEngineKeepsItsOwn) {
  // Three real pages under a page tree root whose /Count says otherwise. PDFium trusts a
  // plausible /Count and counts the pages itself otherwise; the parser reports /Count as it is.
  struct Case {
    long long count;
    std::uint32_t parser, pdfium;
  };
  // 70000 is above 65535, so a count squeezed into 16 bits would come out as 4464.
  for (Case c : {Case{70000, 70000, 70000}, Case{0, 0, 3}, Case{2'000'000, 2'000'000, 3}}) {
    SCOPED_TRACE(c.count);
    fs::path file = dir_ / ("count-" + std::to_string(c.count) + ".pdf");
    testing::write_pdf(file, testing::numbered_pages(3));
    testing::set_page_tree_count(file, c.count);

    auto parser_count = pdf_utils::get_pdf_page_count(file);
    ASSERT_TRUE(parser_count);
    EXPECT_EQ(*parser_count, c.parser);
    auto document = PdfiumDocumentWrapper::open(file);
    ASSERT_TRUE(document);
    EXPECT_EQ(document->page_count(), c.pdfium);

    // The range ends at PDFium's count and is taken as the whole file, which shows that the upload
    // goes by PDFium's number where the two differ.
    auto whole = prepare_pdf_upload(file, 1, c.pdfium);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->source_page_count, c.pdfium);
    EXPECT_EQ(whole->upload_path, file);
  }
  // The range the parser offers fails where PDFium counts fewer pages.
  fs::path file = dir_ / ("count-2000000.pdf");
  // Uses the file left by the last round of the loop: page 10 is within the parser's 2,000,000 but
  // beyond PDFium's 3.
  auto beyond = prepare_pdf_upload(file, 1, 10);
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().kind(), AppErrorKind::BadRequest);
}

TEST_F(PdfiumDocumentTest, BadFilesFailWithTheOpenError) {
  fs::path good = dir_ / "good.pdf";
  testing::write_pdf(good, testing::numbered_pages(2));
  std::string bytes = testing::read_text_file(good);

  fs::path empty = dir_ / "empty.pdf";
  testing::write_text_file(empty, "");
  fs::path truncated = dir_ / "truncated.pdf";
  // The first 40 bytes only, so the cross-reference data at the end of the file is lost.
  testing::write_text_file(truncated, bytes.substr(0, 40));
  fs::path not_pdf = dir_ / "notes.pdf";
  testing::write_text_file(not_pdf, "just some notes, not a PDF\n");
  fs::path locked = dir_ / "locked.pdf";
  testing::encrypt_pdf(good, locked, "user-secret");
  fs::path missing = dir_ / "missing.pdf";

  for (const fs::path& file : {empty, truncated, not_pdf, locked, missing}) {
    auto document = PdfiumDocumentWrapper::open(file);
    ASSERT_FALSE(document) << file;
    EXPECT_EQ(document.error().kind(), AppErrorKind::FileOperation);
    std::string prefix = "Failed to open PDF document with PDFium \"" + file.string() + "\": ";
    EXPECT_TRUE(document.error().detail().starts_with(prefix)) << document.error().detail();

    auto prepared = prepare_pdf_upload(file, 1, 1);
    ASSERT_FALSE(prepared);
    // The open error must come through unchanged, and before any complaint about the page range.
    EXPECT_EQ(prepared.error(), document.error());
  }
  auto locked_error = PdfiumDocumentWrapper::open(locked).error().detail();
  EXPECT_TRUE(locked_error.ends_with("password required or incorrect password")) << locked_error;
}

// PDFium would wait on a FIFO, with the library's lock held, until something wrote to it.
TEST_F(PdfiumDocumentTest, FilesThatAreNoRegularFilesAreRefusedAtOnce) {
  ASSERT_EQ(::mkfifo((dir_ / "pipe.pdf").c_str(), 0600), 0);
  // /dev/zero is the other way to hang: it never blocks but has no end, so reading it whole would
  // not finish.
  for (const fs::path& path : {dir_ / "pipe.pdf", fs::path("/dev/zero")}) {
    // The open runs in a child with a time limit, so a hang shows up as a missing answer and not
    // as a stuck test run.
    const auto answer = testing::run_in_bounded_child(
        [&] {
          auto document = PdfiumDocumentWrapper::open(path);
          // Both outcomes become text, so an unexpected success fails the comparison below with a
          // readable word.
          return document ? std::string("opened") : document.error().detail();
        },
        10);
    ASSERT_TRUE(answer) << path << " did not answer";
    EXPECT_EQ(*answer, "Failed to open PDF document with PDFium \"" + path.string() +
                           "\": not a regular file");
  }
}

}  // namespace
}  // namespace tessarine::pdf

namespace tessarine::pdf {
namespace {

// PDFium is not thread-safe; the library lock must make simultaneous use from several threads
// (each with its own document) behave like use from one.
TEST_F(PdfiumDocumentTest, ConcurrentUseFromSeveralThreadsIsSerialised) {
  PdfPageSpec page = sized_page(120, 80);
  page.rects.push_back({0, 0, 60, 80, kBlue});
  fs::path file = dir_ / "shared.pdf";
  testing::write_pdf(file, {page, page, page});

  // Atomic because all the threads add to it. They only count, and the one check is made after the
  // joins.
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < 5; ++round) {
        auto document = PdfiumDocumentWrapper::open(file);
        if (!document) {
          // Leaving early makes the total fall short, so a failed open is still noticed.
          return;
        }
        for (std::uint16_t i = 0; i < document->page_count(); ++i) {
          auto pdf_page = document->page(i);
          // Both branches must have one type, so a page error is wrapped as a failed bitmap
          // result.
          auto bitmap = pdf_page ? render_pdfium_page(*pdf_page, 240, 160)
                                 : Result<RenderedBitmap>(std::unexpected(pdf_page.error()));
          // At two pixels a point the blue half ends at x = 120. The samples are the middle of the
          // blue half and the middle of the white one, where red tells white from blue.
          if (bitmap && pixel_at(*bitmap, 60, 80).b == 255 && pixel_at(*bitmap, 60, 80).r == 0 &&
              pixel_at(*bitmap, 180, 80).r == 255) {
            ++good;
          }
        }
      }
    });
  }
  // The threads hold references to the locals above, so they must end before those go out of
  // scope.
  for (auto& thread : threads) {
    thread.join();
  }
  // Six threads, five rounds, three pages: 90 good renders, with none allowed to fail.
  EXPECT_EQ(good.load(), 6 * 5 * 3);
}

}  // namespace
}  // namespace tessarine::pdf

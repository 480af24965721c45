/*
 * Turns the OCR's picture boxes into PNG files. The calling thread renders the pages one after
 * another, worker tasks crop and encode the pictures of each render, and a queue of futures brings
 * the results back in page order. A page that fails in either stage goes through the page
 * fallback, and a failure there ends the run. The result map and the diagnostics are changed only
 * on the calling thread; tasks hand back their own pictures and timings, so no lock is needed
 * here. A bitmap acquired from the workers must be either submitted with a task or given back.
 */
#include "image_rebuild/coordinator.hpp"

#include <chrono>
#include <cmath>
#include <deque>
#include <future>
#include <limits>

#include <fmt/format.h>

#include "image_rebuild/bbox.hpp"
#include "image_rebuild/crop.hpp"
#include "image_rebuild/fallback.hpp"
#include "image_rebuild/picture_workers.hpp"
#include "image_rebuild/png_encoder.hpp"
#include "infrastructure/logging.hpp"
#include "ocr/validation.hpp"
#include "pdf/page_renderer.hpp"

namespace tessarine::image_rebuild::coordinator {
using conversion::diagnostics::JobDiagnostics;
using conversion::diagnostics::log_reconstruction_failure;
using conversion::diagnostics::whole_milliseconds;
using infrastructure::AppError;
using infrastructure::fail;
using infrastructure::Result;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kPipelineTarget = "tessarine::pdf::pdf";
constexpr const char* kLogTarget = "tessarine::image_rebuild::coordinator";
// A relative difference, so 0.005 allows the two aspects to differ by half a percent of the OCR
// aspect.
constexpr double kAspectTolerance = 0.005;

struct DisplaySize {
  double width = 0;
  double height = 0;
};

// A quarter turn swaps the sides, so 612 x 792 at Deg90 becomes 792 x 612; any other rotation
// leaves them as they are.
DisplaySize display_size(const pdf::PdfiumPage& page) {
  double width = page.width();
  double height = page.height();
  if (page.rotation() == pdf::PageRotation::Deg90 || page.rotation() == pdf::PageRotation::Deg270) {
    return {height, width};
  }
  return {width, height};
}

// Compares shapes rather than sizes, so the OCR resolution does not matter. Boxes are later scaled
// separately along each axis, and on a page of another shape they would land on the wrong content.
Result<void> check_aspect_ratio(const ocr::dto::OcrPage& page,
                                const ocr::dto::OcrPageDimensions& dimensions,
                                DisplaySize display) {
  // The error is logged with both page sizes before it is moved into the result.
  auto guard_failure = [&](std::string text, double error_percent) {
    AppError error = AppError::processing(std::move(text));
    log_reconstruction_failure(page.index, "AspectRatioGuard", error.display(), dimensions.width,
                               dimensions.height, display.width, display.height, error_percent);
    return fail(std::move(error));
  };
  // Must come before the divisions below, which need both heights and the OCR width to be nonzero.
  if (display.width <= 0 || display.height <= 0 || dimensions.width == 0 ||
      dimensions.height == 0) {
    return guard_failure("Aspect Ratio Guard failed: page dimensions cannot be zero", 0.0);
  }
  const double ocr_aspect = static_cast<double>(dimensions.width) / dimensions.height;
  const double pdf_aspect = display.width / display.height;
  // An OCR page of 1000 x 1300 (0.7692) against a display of 612 x 792 (0.7727) is off by about
  // 0.45% and passes; 1000 x 1400 (0.7143) is off by about 8.18% and fails.
  const double relative_error = std::abs(ocr_aspect - pdf_aspect) / ocr_aspect;
  if (relative_error > kAspectTolerance) {
    return guard_failure(
        fmt::format("Aspect Ratio Guard failed: Mistral aspect ({:.4f}) differs from PDF display "
                    "aspect ({:.4f}) by {:.2f}% > {:.2f}% threshold",
                    ocr_aspect, pdf_aspect, relative_error * 100.0, kAspectTolerance * 100.0),
        relative_error * 100.0);
  }
  return {};
}

// The crop and encode time of one page's pictures, added to the run's diagnostics by the run.
struct PictureTimings {
  // Kept apart from JobDiagnostics so that a worker task writes only to its own copy.
  std::uint64_t crop_ms = 0;
  std::uint64_t encode_ms = 0;
};

// Cuts, stores and logs one picture of a rendered page.
Result<RebuiltImage> rebuild_one_picture(const ocr::dto::OcrPage& page,
                                         const ocr::dto::OcrPageDimensions& dimensions,
                                         const pdf::RenderedBitmap& bitmap, std::size_t position,
                                         const std::filesystem::path& images_dir,
                                         PictureBuffers& buffers, PictureTimings& timings) {
  const ocr::dto::OcrImage& image = page.images[position];
  // The margin is added in OCR pixels, before scaling, so at a scale of 2 it covers 6 bitmap
  // pixels on each side.
  bbox::PixelBox box = bbox::box_with_margin(
      image.top_left_x, image.top_left_y, image.bottom_right_x, image.bottom_right_y, dimensions);
  Clock::time_point crop_start = Clock::now();
  auto mapped = bbox::map_bbox_to_bitmap(box, dimensions, bitmap.width, bitmap.height);
  if (!mapped) {
    return fail(mapped.error());
  }
  // The picture buffer is overwritten by each cut, so a picture must be encoded before the next
  // one is cut with the same buffers.
  if (auto cut = crop::crop_pdfium_bitmap_into(bitmap, *mapped, buffers.picture); !cut) {
    return fail(cut.error());
  }
  std::uint64_t crop_ms = whole_milliseconds(Clock::now() - crop_start);
  timings.crop_ms += crop_ms;

  Clock::time_point encode_start = Clock::now();
  // The key pairs the page index with the OCR's image id, while the file name logged below is
  // built from the page index and the position.
  auto stored = png_encoder::encode_png_atomically(
      ImageKey{page.index, image.id}, position, buffers.picture, images_dir, false, buffers.encode);
  std::uint64_t encode_ms = whole_milliseconds(Clock::now() - encode_start);
  // Added before the result is checked, so the time of a failed encoding is counted as well.
  timings.encode_ms += encode_ms;
  if (!stored) {
    return fail(stored.error());
  }
  LOG_INFO(kLogTarget,
           "[CheckPoint] Page [{}] Image [{}] ({}) cropped in {}ms, encoded PNG in {}ms -> \"{}\"",
           page.index, image.id, rebuilt_image_file_name(page.index, position), crop_ms, encode_ms,
           stored->path.filename().string());
  return stored;
}

// Reads the page again over the road the context allows; nullopt when no request is made.
Result<std::optional<ocr::mistral_ocr::MistralOcrResponse>> reread_page(
    std::uint32_t page_index, const PageFallbackContext& fallback, std::stop_token cancel) {
  if (const ocr::DirectRoad* direct = fallback.road.direct()) {
    if (!fallback.rereaders.direct) {
      // An empty optional is a success: page_fallback then works from the reading it already has.
      // An error means that a request was made and failed.
      return std::optional<ocr::mistral_ocr::MistralOcrResponse>{};
    }
    auto reply = fallback.rereaders.direct(direct->file_url, direct->key.value(), page_index,
                                           std::move(cancel));
    if (!reply) {
      return fail(reply.error());
    }
    return std::optional{std::move(*reply)};
  }
  if (const ocr::ManagedRoad* managed = fallback.road.managed()) {
    if (!fallback.rereaders.managed) {
      return std::optional<ocr::mistral_ocr::MistralOcrResponse>{};
    }
    // No token is passed, so a cancel during this request is noticed no earlier than its return.
    auto reply = fallback.rereaders.managed(managed->job_id, page_index);
    if (!reply) {
      return fail(reply.error());
    }
    return std::optional{std::move(*reply)};
  }
  return std::optional<ocr::mistral_ocr::MistralOcrResponse>{};
}

// The page fallback: the page read again (or as step 1 read it) and its embedded pictures.
Result<std::vector<RebuiltImage>> page_fallback(const ocr::dto::OcrPage& page,
                                                const std::filesystem::path& images_dir,
                                                const PageFallbackContext& fallback,
                                                std::stop_token cancel) {
  // Tested before the narrowing cast below, which would turn 4294967296 into page 0.
  if (page.index > std::numeric_limits<std::uint32_t>::max()) {
    return fail(AppError::processing(fmt::format("Page index {} out of range", page.index)));
  }
  auto reply = reread_page(static_cast<std::uint32_t>(page.index), fallback, std::move(cancel));
  if (!reply) {
    return fail(reply.error());
  }
  // This copy of the first reading stays in use when no request was made or the reply holds no
  // pages.
  ocr::dto::OcrPage source = page;
  if (*reply && !(*reply)->pages.empty()) {
    // The conversion takes a whole response, so the reply's first page is wrapped in one of its
    // own; any further pages are ignored.
    ocr::mistral_ocr::MistralOcrResponse first_page;
    first_page.pages.push_back(std::move((*reply)->pages.front()));
    source = std::move(ocr::dto::OcrResponse::from(first_page).pages.front());
  }
  auto stored = fallback::fetch_and_save_page_fallback_images(source, images_dir);
  if (!stored) {
    return fail(stored.error());
  }
  // recover_page is reached only for pages on which the OCR found at least one picture, so an
  // empty result means that pictures were lost.
  if (stored->empty()) {
    return fail(AppError::processing(
        fmt::format("Page [{}] rebuild failed and fallback returned 0 images", page.index)));
  }
  return stored;
}

// Checks one page against its PDF page and renders it into `render` (a buffer reused from
// page to page). Runs on the rebuild's thread: PDFium takes one call at a time anyway.
Result<void> render_page(const pdf::PdfiumDocumentWrapper& document, const ocr::dto::OcrPage& page,
                         JobDiagnostics& diagnostics, pdf::RenderedBitmap& render) {
  // store_page_pictures dereferences the dimensions without a test of its own and relies on this
  // check having passed.
  if (!page.dimensions) {
    return fail(AppError::processing(fmt::format("Page {} missing dimensions", page.index)));
  }
  const ocr::dto::OcrPageDimensions& dimensions = *page.dimensions;
  // The page is looked up with a 16-bit index; without this test 65536 would wrap to 0 and load
  // the wrong page.
  if (page.index > std::numeric_limits<std::uint16_t>::max()) {
    return fail(AppError::processing(fmt::format("Page index {} out of range", page.index)));
  }
  auto pdf_page = document.page(static_cast<std::uint16_t>(page.index));
  if (!pdf_page) {
    return fail(AppError::processing(
        fmt::format("Failed to load page {}: {}", page.index, pdf_page.error().detail())));
  }
  const DisplaySize display = display_size(*pdf_page);
  // Done before rendering, so a page of the wrong shape costs no render.
  if (auto aspect = check_aspect_ratio(page, dimensions, display); !aspect) {
    return fail(aspect.error());
  }

  // The result can be smaller than twice the OCR size: 4000 x 5000 would double to 80,000,000
  // pixels, above the limit. Box mapping uses the bitmap's real size, so it holds for a reduced
  // render too.
  auto render_size = pdf::calculate_safe_render_size(dimensions.width, dimensions.height);
  if (!render_size) {
    return fail(render_size.error());
  }
  Clock::time_point render_start = Clock::now();
  // The safe size keeps width x height within 40,000,000 pixels, so each side fits 32 signed bits.
  auto rendered =
      pdf::render_pdfium_page_into(*pdf_page, static_cast<std::int32_t>(render_size->first),
                                   static_cast<std::int32_t>(render_size->second), render);
  if (!rendered) {
    return fail(rendered.error());
  }
  std::uint64_t render_ms = whole_milliseconds(Clock::now() - render_start);
  diagnostics.render_ms += render_ms;
  // The target sides are doubled in 64 bits because a large OCR side could overflow 32 bits.
  LOG_INFO(kLogTarget, "[CheckPoint] Page [{}] rendered in {}ms (Target: {}x{}, Rendered: {}x{})",
           page.index, render_ms, std::uint64_t{dimensions.width} * 2,
           std::uint64_t{dimensions.height} * 2, render.width, render.height);
  return {};
}

// What cutting one rendered page gave: its pictures, or the first failure (pictures stored
// before it stay on disk), and the time spent either way.
struct PageOutcome {
  Result<std::vector<RebuiltImage>> stored;
  PictureTimings timings;
};

// Cuts and stores every picture of a rendered page, in order. The token is tested before each
// picture: one page may hold a great many boxes.
PageOutcome store_page_pictures(const ocr::dto::OcrPage& page, const pdf::RenderedBitmap& bitmap,
                                const std::filesystem::path& images_dir, PictureBuffers& buffers,
                                const std::stop_token& cancel, Clock::time_point page_start) {
  PageOutcome outcome{std::vector<RebuiltImage>{}, {}};
  // Refers to the vector inside outcome.stored. Assigning a failure there destroys that vector, so
  // each such assignment is followed at once by a return.
  std::vector<RebuiltImage>& stored = *outcome.stored;
  stored.reserve(page.images.size());
  for (std::size_t position = 0; position < page.images.size(); ++position) {
    // The caller gets this as an ordinary page failure; recover_page tests the token again and so
    // starts no fallback for it.
    if (cancel.stop_requested()) {
      outcome.stored = fail(infrastructure::conversion_canceled());
      return outcome;
    }
    auto picture = rebuild_one_picture(page, *page.dimensions, bitmap, position, images_dir,
                                       buffers, outcome.timings);
    if (!picture) {
      outcome.stored = fail(picture.error());
      return outcome;
    }
    stored.push_back(std::move(*picture));
  }
  LOG_INFO(kLogTarget, "[CheckPoint] Page [{}] completed {} images in {}ms total", page.index,
           page.images.size(), whole_milliseconds(Clock::now() - page_start));
  return outcome;
}

// Called for failed pages too. Tasks can overlap, so the summed crop and encode times may exceed
// the run's total time.
void add_timings(JobDiagnostics& diagnostics, const PictureTimings& timings) {
  diagnostics.crop_ms += timings.crop_ms;
  diagnostics.encode_ms += timings.encode_ms;
}

void add_pictures(RebuildOutcome& outcome, std::vector<RebuiltImage>& pictures) {
  for (RebuiltImage& image : pictures) {
    (image.quality_degraded ? outcome.diagnostics.fallback_images
                            : outcome.diagnostics.local_images) += 1;
    // Copied out first, so that moving the key into the map does not empty the key held by the
    // stored image.
    ImageKey key = image.key;
    // A second picture with the same key replaces the first in the map, although both have been
    // counted.
    outcome.images.insert_or_assign(std::move(key), std::move(image));
  }
}

// Returns errors without the common prefix; rebuild_document_images adds it and logs them once. A
// failure to open the PDF or a wrong page count ends the run before any fallback is tried.
Result<RebuildOutcome> rebuild_all(std::span<const ocr::dto::OcrPage> pages,
                                   const std::filesystem::path& pdf_path,
                                   const std::filesystem::path& images_dir,
                                   const std::stop_token& cancel,
                                   const PageFallbackContext& fallback, Clock::time_point start) {
  auto document = pdf::PdfiumDocumentWrapper::open(pdf_path);
  if (!document) {
    return fail(document.error());
  }
  const std::uint64_t pdf_pages = document->page_count();
  // Pages are looked up in the PDF by their OCR index, which cannot be relied on if the two
  // documents differ in length.
  if (pdf_pages != pages.size()) {
    return fail(AppError::processing(
        fmt::format("Page Count Guard failed: PDF has {} pages, but OCR response has {} pages",
                    pdf_pages, pages.size())));
  }
  RebuildOutcome outcome{RebuildMap{}, JobDiagnostics("job", pdf_pages, pdf_pages)};
  JobDiagnostics& diagnostics = outcome.diagnostics;

  // A page whose local rebuild failed goes to the page fallback, unless the run was cancelled.
  auto recover_page = [&](const ocr::dto::OcrPage& page, const AppError& error) -> Result<void> {
    if (cancel.stop_requested()) {  // cancelled inside the page: no fallback
      return fail(infrastructure::conversion_canceled());
    }
    diagnostics.guard_failures += 1;
    LOG_WARN(kLogTarget,
             "[CheckPoint] Page [{}] local rebuild failed ({}); attempting page fallback...",
             page.index, error.display());
    auto recovered = page_fallback(page, images_dir, fallback, cancel);
    if (!recovered) {
      return fail(recovered.error());
    }
    // Everything recovered counts as a fallback picture, without looking at quality_degraded as
    // add_pictures does. Pictures cut before the page failed never reached the map, so nothing has
    // to be removed from it.
    diagnostics.fallback_images += recovered->size();
    for (RebuiltImage& image : *recovered) {
      ImageKey key = image.key;
      outcome.images.insert_or_assign(std::move(key), std::move(image));
    }
    return {};
  };

  // Rendered pages being cut, in page order; their results are taken in that order too, so the
  // map and the fallbacks see the pages as a one-page-at-a-time run would.
  struct PendingPage {
    // Points into the caller's span, which outlives the queue.
    const ocr::dto::OcrPage* page;
    std::future<PageOutcome> outcome;
  };
  std::deque<PendingPage> pending;
  PictureWorkers workers(PictureWorkers::default_worker_count(),
                         PictureWorkers::default_worker_count() + 2);
  auto finish_front = [&]() -> Result<void> {
    // Taken off the queue before get(), which waits for the task and may be called only once per
    // future.
    PendingPage done = std::move(pending.front());
    pending.pop_front();
    PageOutcome page_outcome = done.outcome.get();
    add_timings(diagnostics, page_outcome.timings);
    if (page_outcome.stored) {
      add_pictures(outcome, *page_outcome.stored);
      return {};
    }
    return recover_page(*done.page, page_outcome.stored.error());
  };
  // Stops at the first page that can be neither cut nor recovered and leaves the later ones in the
  // queue.
  auto finish_all = [&]() -> Result<void> {
    while (!pending.empty()) {
      if (auto finished = finish_front(); !finished) {
        return finished;
      }
    }
    return {};
  };

  for (const ocr::dto::OcrPage& page : pages) {
    if (cancel.stop_requested()) {
      return fail(infrastructure::conversion_canceled());
    }
    diagnostics.total_images += page.images.size();
    if (page.images.empty()) {
      LOG_INFO(kLogTarget, "[CheckPoint] Page [{}] has 0 images, skipping PDFium rasterization",
               page.index);
      continue;
    }
    diagnostics.pages_with_images += 1;
    if (auto valid = ocr::validation::validate_page_metadata(page); !valid) {
      // Only counted and logged: the page is still tried locally. If it then fails, recover_page
      // counts it again, so guard_failures counts events rather than pages.
      diagnostics.guard_failures += 1;
      log_reconstruction_failure(page.index, "MetadataValidation", valid.error().display(),
                                 page.dimensions ? page.dimensions->width : 0,
                                 page.dimensions ? page.dimensions->height : 0, 0.0, 0.0, 0.0);
    }

    // Taken before the bitmap is acquired, so the page's logged total includes the render and any
    // waiting for a buffer or a worker.
    const Clock::time_point page_start = Clock::now();
    pdf::RenderedBitmap& bitmap = workers.acquire();
    if (auto rendered = render_page(*document, page, diagnostics, bitmap); !rendered) {
      workers.give_back(bitmap);
      // The pages before this one are settled first, and the fallback runs before any later
      // page starts, as in a one-page-at-a-time run.
      if (auto finished = finish_all(); !finished) {
        return fail(finished.error());
      }
      if (auto recovered = recover_page(page, rendered.error()); !recovered) {
        return fail(recovered.error());
      }
      continue;
    }
    // The loop goes on while the task runs, so only objects of the caller are captured by
    // reference: the page, an element of the span, and images_dir. The token and the start time
    // are copied.
    pending.push_back(
        {&page, workers.submit<PageOutcome>(bitmap, [&page, &images_dir, cancel, page_start](
                                                        const pdf::RenderedBitmap& rendered,
                                                        PictureBuffers& buffers) {
           return store_page_pictures(page, rendered, images_dir, buffers, cancel, page_start);
         })});
    // Polls without waiting and stops at the first unfinished page to keep the order: with pages 4
    // and 5 pending and only 5 ready, neither is taken yet.
    while (!pending.empty() &&
           pending.front().outcome.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
      if (auto finished = finish_front(); !finished) {
        return fail(finished.error());
      }
    }
  }
  // Waits for the pages still being cut. A cancel is noticed here between pictures; if they are
  // all stored already, the run still succeeds.
  if (auto finished = finish_all(); !finished) {
    return fail(finished.error());
  }
  diagnostics.total_ms = whole_milliseconds(Clock::now() - start);
  diagnostics.log_summary();
  return outcome;
}

}  // namespace

// Runs the same two stages one after the other on the calling thread, without worker tasks or a
// fallback. Only the timings are updated; the picture and page counters are left to the caller.
Result<std::vector<RebuiltImage>> rebuild_single_page_images(
    const pdf::PdfiumDocumentWrapper& document, const ocr::dto::OcrPage& page,
    const std::filesystem::path& images_dir, JobDiagnostics& diagnostics) {
  const Clock::time_point page_start = Clock::now();
  pdf::RenderedBitmap render;
  if (auto rendered = render_page(document, page, diagnostics, render); !rendered) {
    return fail(rendered.error());
  }
  PictureBuffers buffers;
  // The empty braces make a stop token without a source, which never reports a stop.
  PageOutcome outcome = store_page_pictures(page, render, images_dir, buffers, {}, page_start);
  add_timings(diagnostics, outcome.timings);
  // The explicit move is needed because a member of a local is not moved implicitly on return; the
  // vector would be copied.
  return std::move(outcome.stored);
}

Result<RebuildOutcome> rebuild_document_images(std::span<const ocr::dto::OcrPage> pages,
                                               const std::filesystem::path& pdf_path,
                                               const std::filesystem::path& images_dir,
                                               std::stop_token cancel,
                                               const PageFallbackContext& fallback) {
  LOG_INFO(kPipelineTarget,
           "Starting local PDFium high-resolution image reconstruction pipeline...");
  // Started before the PDF is opened, so total_ms includes opening it.
  Clock::time_point start = Clock::now();
  auto outcome = rebuild_all(pages, pdf_path, images_dir, cancel, fallback, start);
  if (!outcome) {
    std::string text =
        fmt::format("Local image reconstruction failed: {}", outcome.error().display());
    LOG_ERROR(kPipelineTarget, "{}", text);
    return fail(AppError::processing(std::move(text)));
  }
  return outcome;
}

}  // namespace tessarine::image_rebuild::coordinator

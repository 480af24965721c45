/*
 * Formats the figures of a rebuild run as log lines and converts measured durations to the whole
 * milliseconds those lines print. The counters are printed as they stand, without being checked
 * against each other, so their owner must have filled them in before asking for the summary.
 */
#include "conversion/diagnostics.hpp"

#include <string>

#include "infrastructure/logging.hpp"

namespace tessarine::conversion::diagnostics {

std::string_view rebuild_status_name(RebuildStatus status) noexcept {
  switch (status) {
    case RebuildStatus::Success:
      return "Success";
    case RebuildStatus::CompletedWithWarning:
      return "CompletedWithWarning";
    case RebuildStatus::Failed:
      return "Failed";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast; it is reported as
  // a failure rather than a success.
  return "Failed";
}

void JobDiagnostics::log_summary() const {
  LOG_INFO(kDiagnosticsLogTarget, "=== Job [{}] Performance & Diagnostic Summary ===", job_id);
  LOG_INFO(kDiagnosticsLogTarget, "Pages: PDF={}, OCR={}, PagesWithImages={}", pdf_pages, ocr_pages,
           pages_with_images);
  LOG_INFO(kDiagnosticsLogTarget,
           "Images: Total={}, LocalPdfium={}, MistralFallback={}, GuardFailures={}", total_images,
           local_images, fallback_images, guard_failures);
  LOG_INFO(kDiagnosticsLogTarget,
           "Timings: Render={}ms, Crop={}ms, PNGEncode={}ms, TotalRebuild={}ms", render_ms, crop_ms,
           encode_ms, total_ms);
  LOG_INFO(kDiagnosticsLogTarget, "Final Status: {}", rebuild_status_name(status));
  LOG_INFO(kDiagnosticsLogTarget, "{}", std::string(47, '='));
}

void log_reconstruction_failure(std::uint64_t page_index, std::string_view stage,
                                std::string_view reason, std::uint32_t ocr_width,
                                std::uint32_t ocr_height, double pdf_display_width,
                                double pdf_display_height, double aspect_error_percent) {
  // Sizes are rounded to one decimal and the error to four, so 612 by 792 prints as 612.0x792.0
  // and 1.23456 as 1.2346%. The error is expected in percent already; nothing is multiplied here.
  LOG_ERROR(kDiagnosticsLogTarget,
            "Page [{}] Reconstruction Failure | Stage: {} | Reason: {} | Mistral: {}x{} | PDF "
            "Display: {:.1f}x{:.1f} | Aspect Error: {:.4f}%",
            page_index, stage, reason, ocr_width, ocr_height, pdf_display_width, pdf_display_height,
            aspect_error_percent);
}

std::uint64_t whole_milliseconds(std::chrono::steady_clock::duration elapsed) {
  // The cast truncates toward zero: 1,999,999 ns gives 1. Minus 1.5 ms gives -1, which must be
  // caught before the unsigned cast would turn it into a huge number.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace tessarine::conversion::diagnostics

// The counters and timings of one page image rebuild run, and the two kinds of log lines made
// from them (one per failed page, a summary at the end). Owned by the run; not thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessarine::conversion::diagnostics {

inline constexpr const char* kDiagnosticsLogTarget = "tessarine::conversion::diagnostics";

// The outcome of one page image rebuild run.
enum class RebuildStatus { Success, CompletedWithWarning, Failed };

// "Success", "CompletedWithWarning", "Failed".
std::string_view rebuild_status_name(RebuildStatus status) noexcept;

struct JobDiagnostics {
  std::string job_id;
  std::uint64_t pdf_pages = 0;
  std::uint64_t ocr_pages = 0;
  std::uint64_t pages_with_images = 0;
  std::uint64_t total_images = 0;
  std::uint64_t local_images = 0;
  std::uint64_t fallback_images = 0;
  std::uint64_t guard_failures = 0;
  std::uint64_t render_ms = 0;
  std::uint64_t crop_ms = 0;
  std::uint64_t encode_ms = 0;
  std::uint64_t total_ms = 0;
  RebuildStatus status = RebuildStatus::Success;

  JobDiagnostics(std::string job_id, std::uint64_t pdf_pages, std::uint64_t ocr_pages)
      : job_id(std::move(job_id)), pdf_pages(pdf_pages), ocr_pages(ocr_pages) {}

  // Six info lines: header, pages, images, timings, final status, a rule of "=".
  void log_summary() const;
};

// One error line about a page whose rebuild failed at `stage`.
void log_reconstruction_failure(std::uint64_t page_index, std::string_view stage,
                                std::string_view reason, std::uint32_t ocr_width,
                                std::uint32_t ocr_height, double pdf_display_width,
                                double pdf_display_height, double aspect_error_percent);

// Whole milliseconds of a measured duration, rounded down (0 for a negative duration).
std::uint64_t whole_milliseconds(std::chrono::steady_clock::duration elapsed);

}  // namespace tessarine::conversion::diagnostics

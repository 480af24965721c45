// Conversion step 1: from a PDF file and a page range to the post-OCR pipeline's result.
// It validates the range, prepares the file to upload (the whole document or a copy of the
// pages), creates the conversion's working directory under the preview-session root, uploads
// over the direct road (the user's Mistral key) or the managed road (a job on the maker's
// server), requests OCR of every page, stores the raw reading durably before anything else can
// fail, and hands over to process_saved_ocr; on the direct road it deletes the uploaded file
// afterwards. Blocking: run it inside the conversion command's worker task.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "infrastructure/concurrency.hpp"
#include "infrastructure/config.hpp"
#include "infrastructure/error.hpp"
#include "ocr/mistral_ocr.hpp"
#include "ocr/road.hpp"
#include "pdf/conversion_records.hpp"
#include "pdf/preview/abandoned_preparation.hpp"
#include "pdf/steps/conversion_timeline.hpp"
#include "services/request_support.hpp"

namespace tessarine::pdf {

inline constexpr const char* kOcrResponseFileName = "ocr_response.json";

// For a preview: the history row id (also the conversion id) and the formula render switch.
struct PreviewContext {
  std::string history_id;
  bool render_formulas = false;
};

struct Step1Request {
  std::filesystem::path pdf_path;  // the user's file
  std::string title;
  std::optional<std::string> author;
  std::uint32_t start_page = 0;  // 1-based, inclusive
  std::uint32_t end_page = 0;
  ocr::OcrRoad road = ocr::OcrRoad::with_job();  // direct (with the key) or managed
  std::optional<PreviewContext> preview;
  // Given the hold on the working directory as soon as step 1 has made it, for a caller that
  // works there after step 1 and removes the directory when done (the direct conversion). Empty:
  // step 1 holds the directory until it returns.
  std::function<void(preview::FolderHold)> take_working_folder;
};

// The post-OCR pipeline: (pending conversion, raw reading, path of the uploaded PDF, token,
// the road with the uploaded file's address or the job).
using ProcessSavedOcr = std::function<infrastructure::Result<ExtractFormulasResponse>(
    PendingConversion pending, ocr::mistral_ocr::MistralOcrResponse ocr,
    std::filesystem::path uploaded_pdf, std::stop_token cancel, ocr::OcrRoad road)>;

// What step 1 works with besides its request. A context is made with its configuration
// (`Step1Context context{.config = config}`), which must outlive it.
struct Step1Context {
  const infrastructure::config::AppConfig& config;
  EventEmitter emit;                  // may be empty: no events
  ProcessSavedOcr process_saved_ocr;  // required
  // Shared admission state; the managed road records its job id here.
  std::shared_ptr<infrastructure::concurrency::ConcurrencyController> controller;
  // Where a dropped Mistral file guard runs its deletion.
  services::BackgroundSpawner background = services::shared_pool_spawner();
};

// Runs step 1. The result of process_saved_ocr is passed through unchanged.
// Own errors: BadRequest "Page numbers must start at 1.", "Start page ({}) cannot be greater
// than end page ({})."; FileOperation "PDF file not found: {}", "Failed to create preview
// sessions directory: {}", "Failed to create conversion temp directory: {}", "Failed to
// retain selected PDF: {}"; Processing "Conversion canceled". Errors of the operations it
// calls pass through. Step 1 never removes the working directory itself.
infrastructure::Result<ExtractFormulasResponse> extract_pdf_formulas_step1(
    const Step1Request& request, const Step1Context& context, std::stop_token cancel);

}  // namespace tessarine::pdf

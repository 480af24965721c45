/*
 * Brings a saved preview checkpoint forward without new OCR. A raw checkpoint is run through the
 * post-OCR pipeline and written back as a processed one; a processed one is resolved, or its
 * finished text reused, and becomes a preview session. Both paths share the pending conversions:
 * the pipeline puts its result there, and step 2 looks it up by conversion id.
 */
#include "pdf/steps/preview_preparation.hpp"

#include <system_error>

#include <fmt/format.h>

#include "pdf/preview/session_files.hpp"
#include "pdf/preview/session_preparation.hpp"
#include "pdf/steps/conversion_step2.hpp"

namespace tessarine::pdf {

using infrastructure::AppError;
using infrastructure::fail;
using infrastructure::Result;

Result<preview::PreparingPreviewCheckpoint> recover_raw_ocr_checkpoint(
    const preview::PreparingPreviewCheckpoint& raw, std::stop_token cancel,
    const PostOcrSettings& settings) {
  if (!raw.raw_ocr) {
    return fail(AppError::internal("The checkpoint holds no OCR reading"));
  }
  const std::filesystem::path selected = raw.pending.temp_path / preview::kSelectedPagesFileName;
  std::error_code error;
  // With the error code the test does not throw; a missing file, a directory and a failed lookup
  // all count as missing.
  if (!std::filesystem::is_regular_file(selected, error)) {
    return fail(AppError::file_operation(
        "The saved PDF needed for local recovery is missing. Your OCR checkpoint has been kept; "
        "contact support before converting again."));
  }
  // No road: a page whose local image rebuild fails fails the recovery instead of being read
  // again, since the recovery must never ask for OCR.
  auto processed =
      process_saved_ocr(raw.pending, *raw.raw_ocr, selected, cancel, ocr::OcrRoad(), {}, settings);
  // A cancellation that stops the pipeline is reported through this message too.
  if (!processed) {
    return fail(AppError::processing(
        fmt::format("Local recovery failed: {}. Saved OCR has been kept and no new OCR was "
                    "requested.",
                    processed.error().display())));
  }
  // Rendering is kept on only when there is something to render: a request with no extracted
  // formulas is saved as false.
  const bool render = raw.render_formulas && !processed->formulas.empty();
  auto written = preview::persist_preparing_checkpoint(
      processed->conversion_id, std::move(processed->formulas), render, raw.history_id);
  // The pipeline has already stored the pending conversion, so a failed write must take it out
  // again.
  if (!written) {
    // The raw checkpoint stays the one on disk; the next attempt runs the pipeline again.
    (void)pending_conversions().take(processed->conversion_id);
  }
  return written;
}

Result<preview::PreviewSessionSummary> finish_preview_from_checkpoint(
    const preview::PreparingPreviewCheckpoint& checkpoint,
    const services::FormulaBatchRenderer& render, std::stop_token cancel) {
  auto reused = preview::load_resolved_checkpoint(checkpoint);
  if (!reused) {
    return fail(std::move(reused.error()));
  }
  // An error was returned above; here a value means finished text to reuse, and an empty result
  // means step 2 still has to run.
  if (*reused) {
    return preview::create_preview_session(std::move(**reused), checkpoint.history_id);
  }
  // Must come before the resolve, which finds the conversion by its id; after a restart the store
  // does not hold it.
  preview::restore_preparing_checkpoint(checkpoint);
  auto resolved = resolve_pdf_conversion(checkpoint.pending.conversion_id, checkpoint.formulas,
                                         checkpoint.render_formulas, render, cancel);
  if (!resolved) {
    return fail(std::move(resolved.error()));
  }
  return preview::create_preview_session(std::move(*resolved), checkpoint.history_id);
}

}  // namespace tessarine::pdf

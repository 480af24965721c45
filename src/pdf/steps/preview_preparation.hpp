// The parts of a preview preparation that both a first run and the recovery of an interrupted
// one go through, from what the session directory holds: the post-OCR pipeline over a saved
// raw reading, and step 2 with the writing of the session. Neither asks for OCR nor talks to
// the maker's service. Blocking; run inside the command's worker task, under its guard.
#pragma once

#include <stop_token>

#include "infrastructure/error.hpp"
#include "pdf/preview/checkpoint.hpp"
#include "pdf/preview/session_summary.hpp"
#include "pdf/steps/post_ocr_pipeline.hpp"
#include "services/formula_render_batch.hpp"

namespace tessarine::pdf {

// Runs the post-OCR pipeline on a raw checkpoint's reading over the session's
// selected-pages.pdf (a page whose image rebuild fails is not read again) and writes the
// processed checkpoint, which it returns. Errors: FileOperation "The saved PDF needed for local
// recovery is missing. ..."; Processing "Local recovery failed: {}. ..."; the writer's.
infrastructure::Result<preview::PreparingPreviewCheckpoint> recover_raw_ocr_checkpoint(
    const preview::PreparingPreviewCheckpoint& raw, std::stop_token cancel,
    const PostOcrSettings& settings);

// From a processed checkpoint: reuses resolved_content.md when it is complete, else puts the
// pending conversion back and runs step 2; then writes the session. Errors: those of
// load_resolved_checkpoint, resolve_pdf_conversion and create_preview_session.
infrastructure::Result<preview::PreviewSessionSummary> finish_preview_from_checkpoint(
    const preview::PreparingPreviewCheckpoint& checkpoint,
    const services::FormulaBatchRenderer& render, std::stop_token cancel);

}  // namespace tessarine::pdf

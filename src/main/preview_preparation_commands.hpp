// The commands that bring a conversion into a preview session: prepare_pdf_preview (the whole
// conversion of the chosen pages), resume_pdf_preview_preparation (finishing an interrupted
// one from its checkpoints, without OCR) and get_pdf_preview_session (opening a session for
// editing, finishing its preparation first when needed). Each admits itself through the
// one-conversion guard while it converts. Blocking: run them as tasks of the pool.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "app/command_result.hpp"
#include "infrastructure/concurrency.hpp"
#include "infrastructure/error.hpp"
#include "infrastructure/settings.hpp"
#include "main/command_dispatcher.hpp"
#include "main/conversion_services.hpp"
#include "main/conversion_steps.hpp"
#include "main/pdf_request.hpp"
#include "main/shared_state.hpp"
#include "pdf/preview/snapshots.hpp"
#include "pdf/steps/post_ocr_pipeline.hpp"
#include "services/formula_render_batch.hpp"
#include "storage/database.hpp"

namespace tessarine::app {

// What the commands work with. The shared state is required; the settings store only by
// prepare_pdf_preview (the key lookup).
struct PreviewPreparationServices {
  std::shared_ptr<infrastructure::concurrency::ConcurrencyController> controller;
  std::shared_ptr<storage::DatabaseManager> database;
  std::shared_ptr<infrastructure::UserSettingsState> settings;

  // Conversion step 1; the request carries the preview context.
  Step1Runner extract_step1;
  JobCompleter complete_job;
  services::FormulaBatchRenderer render_formulas;
  pdf::EventEmitter emit;  // may be empty
  // The pipeline's switches when a saved reading is processed again.
  pdf::PostOcrSettings post_ocr;
  // Told "checkpoint loaded" (a recovery, before it takes the guard) and "session written"
  // (prepare_pdf_preview, once the manifest is saved); tests stop or interleave there. May be
  // empty.
  pdf::preview::SnapshotStepObserver observe;
  // [debug] keep_temp_files: a folder that nothing can resume stays when step 1 fails.
  bool keep_temp_files = false;
};

// Answers the new session's summary, or "Invalid PDF page range", the key lookup's text, the
// guard's text, "Failed to create history record: {}", or the display text of the failing
// step. The history row goes "processing", then "failed" or "preview_preparing" and "preview".
// When step 1 fails before the OCR reading is saved, the session folder goes, unless kept.
CommandResult prepare_pdf_preview(const PdfRequest& request,
                                  const PreviewPreparationServices& services);

// Answers the session's summary (at once, without the guard, when it is already prepared), or
// the display text of the error. A failure after the guard was taken is kept with the session.
CommandResult resume_pdf_preview_preparation(std::string_view session_id,
                                             const PreviewPreparationServices& services);

// Finishes the preparation when session.json is missing, then opens the session for editing
// (its draft or committed snapshot) and answers its summary with the cover. A session whose
// export runs in this process is refused with "Bad Request: Preview session is not editable":
// opening it would roll the export's working copy into the snapshots while the book is written.
CommandResult get_pdf_preview_session(std::string_view session_id,
                                      const PreviewPreparationServices& services);

// The real services over `config`; the renderer and the event emitter come from the shell.
PreviewPreparationServices preview_preparation_services(
    SharedConfig config,
    std::shared_ptr<infrastructure::concurrency::ConcurrencyController> controller,
    std::shared_ptr<storage::DatabaseManager> database,
    std::shared_ptr<infrastructure::UserSettingsState> settings, pdf::EventEmitter emit,
    services::FormulaBatchRenderer render_formulas);

// Binds the three commands; their services are made per call. Binds nothing unless the
// controller, database and settings are shared.
void wire_preview_preparation_commands(CommandDispatcher& dispatcher, const SharedState& state,
                                       SharedConfig config);

}  // namespace tessarine::app

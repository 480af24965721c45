/*
 * Takes a PDF to an editable preview session, and finishes a preparation that was cut short. The
 * path runs from the OCR reading through a checkpoint on disk and the formulas to the session;
 * once the checkpoint exists, a failure leaves work that can be resumed. A resume and the opening
 * of an unfinished session share recover_preview, which starts from that checkpoint instead of
 * reading the PDF again. Preparing and recovering both hold the controller's guard while they work
 * and pass on its stop token. The history row follows the progress, but a failed history update
 * does not stop the work.
 */
#include "main/preview_preparation_commands.hpp"

#include <fmt/format.h>

#include "infrastructure/logging.hpp"
#include "main/conversion_steps.hpp"
#include "main/mistral_key_lookup.hpp"
#include "pdf/preview/abandoned_preparation.hpp"
#include "pdf/preview/checkpoint.hpp"
#include "pdf/preview/session_files.hpp"
#include "pdf/preview/session_preparation.hpp"
#include "pdf/preview/snapshots.hpp"
#include "pdf/steps/conversion_step2.hpp"
#include "pdf/steps/preview_preparation.hpp"

namespace tessarine::app {
namespace {

using infrastructure::AppError;
using pdf::preview::PreviewSessionSummary;

constexpr std::string_view kLogTarget = "tessarine";

using SummaryOrText = std::expected<PreviewSessionSummary, std::string>;

// History updates never change a command's result.
void mark_history(const PreviewPreparationServices& services, const std::string& history_id,
                  std::string_view status, const std::optional<std::string>& error = {}) {
  (void)services.database->update_conversion_history(history_id, status, std::nullopt, std::nullopt,
                                                     error);
}

CommandResult answer(const SummaryOrText& summary) {
  if (!summary) {
    return std::unexpected(summary.error());
  }
  return pdf::preview::to_json(*summary);
}

// The summary of a session whose preparation is done, or nothing.
std::optional<PreviewSessionSummary> prepared_summary(std::string_view session_id) {
  // A manifest that cannot be loaded is taken as "not prepared yet" and not as an error, which
  // sends recover_preview on to the checkpoint.
  auto manifest = pdf::preview::load_manifest(session_id);
  if (!manifest) {
    return std::nullopt;
  }
  if (auto dir = pdf::preview::validated_session_dir(session_id)) {
    // A process end between the manifest's save and the end of the preparation left these.
    pdf::preview::remove_preparation_files(*dir);
  }
  // A manifest without a usable summary also gives nothing, so the recovery tries the checkpoint
  // before it gives up.
  auto summary = pdf::preview::summary_from_manifest(*manifest, true);
  if (!summary) {
    return std::nullopt;
  }
  return std::move(*summary);
}

// The recovery of resume_pdf_preview_preparation, shared with opening a session.
SummaryOrText recover_preview(std::string_view session_id,
                              const PreviewPreparationServices& services) {
  if (auto summary = prepared_summary(session_id)) {
    return std::move(*summary);
  }
  auto dir = pdf::preview::validated_session_dir(session_id);
  if (!dir) {
    return std::unexpected(dir.error().display());
  }
  // This first load comes before the guard so that a session with nothing to resume fails at once,
  // without claiming the controller.
  auto checkpoint = pdf::preview::load_preparing_checkpoint_at(*dir, session_id);
  if (!checkpoint) {
    return std::unexpected(checkpoint.error().display());
  }
  pdf::preview::notify_step(services.observe, "checkpoint loaded");
  auto guard = services.controller->begin();
  if (!guard) {
    return std::unexpected(guard.error());
  }
  // The start-up resume and an open of the same session may both have got this far: the one
  // that waited finds the session prepared, or a newer checkpoint, and must not prepare again
  // from the one it read before (pages edited meanwhile would be written over).
  if (auto summary = prepared_summary(session_id)) {
    return std::move(*summary);
  }
  checkpoint = pdf::preview::load_preparing_checkpoint_at(*dir, session_id);
  if (!checkpoint) {
    return std::unexpected(checkpoint.error().display());
  }

  // Keeps the error text in the session's folder and returns the same text. If it cannot be kept,
  // that is only logged, so the caller still learns why the recovery failed. The checkpoint is
  // left alone for another try.
  const auto failed = [&](const AppError& error) -> SummaryOrText {
    std::string text = error.display();
    if (auto kept = pdf::preview::record_recovery_failure(*dir, text); !kept) {
      LOG_WARN(kLogTarget, "Failed to keep the preview recovery error: {}", kept.error().display());
    }
    return std::unexpected(std::move(text));
  };

  // A raw checkpoint holds the OCR reading before its post-processing, which has to run first. The
  // result replaces the checkpoint in hand, so the finishing step below gets the same kind of
  // input whether the earlier run stopped before or after that stage.
  if (checkpoint->raw_ocr) {
    auto processed =
        pdf::recover_raw_ocr_checkpoint(*checkpoint, guard->stop_token(), services.post_ocr);
    if (!processed) {
      return failed(processed.error());
    }
    checkpoint = std::move(processed);
  }
  auto summary = pdf::finish_preview_from_checkpoint(*checkpoint, services.render_formulas,
                                                     guard->stop_token());
  if (!summary) {
    return failed(summary.error());
  }
  // The kept error is cleared only now that a summary exists; cleared earlier, it would be lost if
  // the process ended during the recovery.
  pdf::preview::clear_recovery_failure(*dir);
  mark_history(services, checkpoint->history_id, "preview");
  return std::move(*summary);
}

}  // namespace

// Runs the whole preparation: check the pages, choose the OCR road, take the guard, add the
// history row, read the PDF, save the checkpoint, then build the session. Before the checkpoint a
// failure marks the row "failed" if the reading itself failed; after it, errors are returned
// without that mark, so that the session can still be resumed.
CommandResult prepare_pdf_preview(const PdfRequest& request,
                                  const PreviewPreparationServices& services) {
  // Pages count from 1 and both ends are included: 3 to 3 is one page, while 0 to 5 and 4 to 3 are
  // refused. Nothing has been claimed or written yet.
  if (request.start_page < 1 || request.start_page > request.end_page) {
    return std::unexpected(std::string("Invalid PDF page range"));
  }
  // The road and the guard are settled before the history row is added, so a missing setting or a
  // refused start leaves no row behind in processing.
  auto road = resolve_ocr_road(*services.settings);
  if (!road) {
    return std::unexpected(road.error());
  }
  auto guard = services.controller->begin();
  if (!guard) {
    return std::unexpected(guard.error());
  }
  auto history = add_processing_history(*services.database, request.ebook_title);
  if (!history) {
    return std::unexpected(std::move(history.error()));
  }
  // This id ties the run together: step 1, the checkpoint, the session and each later history
  // update use it.
  const std::string history_id = std::move(*history);

  pdf::Step1Request step1_request{
      .pdf_path = request.pdf_path,
      .title = request.ebook_title,
      .author = request.ebook_author,
      .start_page = request.start_page,
      .end_page = request.end_page,
      .road = std::move(*road),
      .preview =
          pdf::PreviewContext{.history_id = history_id, .render_formulas = request.render_formulas},
      .take_working_folder = {},  // step 1 holds the folder; a saved reading protects it after
  };
  auto extracted = run_step1(services.extract_step1, step1_request, guard->stop_token());
  if (!extracted) {
    // A job the controller knows of is reported as not completed. The reading may also have failed
    // before there was a job, and then there is nothing to report.
    if (auto job_id = services.controller->job_id()) {
      if (auto completed = report_job(services.complete_job, *job_id, false); !completed) {
        LOG_WARN(kLogTarget, "Failed to close failed preview job: {}", completed.error().display());
      }
    }
    std::string text = extracted.error().display();
    mark_history(services, history_id, "failed", text);
    // Ended before the OCR reading was saved, nothing can resume the session; the page copy
    // alone may be hundreds of megabytes. A saved reading keeps it.
    if (!services.keep_temp_files) {
      pdf::preview::remove_abandoned_working_folder(history_id);
    }
    return std::unexpected(std::move(text));
  }

  // Asking for rendering is not enough, there must be formulas too. With render_formulas true and
  // no formulas found this is false, and the run takes the plain path that emits
  // "preparing_preview" below.
  const bool render = request.render_formulas && !extracted->formulas.empty();
  // The same formulas and render flag go into the checkpoint and into resolve_pdf_conversion
  // below. They must stay the same, or a recovery would build another preview than an undisturbed
  // run.
  auto checkpoint = pdf::preview::persist_preparing_checkpoint(
      extracted->conversion_id, extracted->formulas, render, history_id);
  if (!checkpoint) {
    // The raw checkpoint on disk is what a recovery starts from; the entry is not needed.
    (void)pdf::pending_conversions().take(extracted->conversion_id);
    return std::unexpected(checkpoint.error().display());
  }
  mark_history(services, history_id, "preview_preparing");

  // The OCR reading is durable now, so the job is done for the maker's service even if the
  // rest has to be finished by a recovery.
  if (extracted->credit_job_id) {
    if (auto completed = report_job(services.complete_job, *extracted->credit_job_id, true);
        !completed) {
      LOG_WARN(kLogTarget, "OCR checkpoint is durable but job completion failed: {}",
               completed.error().display());
    }
  }
  if (!render) {
    pdf::emit_stage(services.emit, "preparing_preview");
  }

  auto resolved = pdf::resolve_pdf_conversion(extracted->conversion_id, extracted->formulas, render,
                                              services.render_formulas, guard->stop_token());
  // The row is not marked "failed" here or after create_preview_session, because the saved
  // checkpoint lets a resume finish the work without another OCR reading.
  if (!resolved) {
    const std::string text = resolved.error().display();
    LOG_WARN(kLogTarget, "Local preview preparation failed; durable OCR checkpoint remains: {}",
             text);
    return std::unexpected(text);
  }
  auto summary =
      pdf::preview::create_preview_session(std::move(*resolved), history_id, services.observe);
  if (!summary) {
    return std::unexpected(summary.error().display());
  }
  mark_history(services, history_id, "preview");
  return pdf::preview::to_json(*summary);
}

CommandResult resume_pdf_preview_preparation(std::string_view session_id,
                                             const PreviewPreparationServices& services) {
  return answer(recover_preview(session_id, services));
}

// Opens a session for editing, finishing its preparation first if needed. The summary from the
// recovery is dropped, since begin_preview_editing produces the one to answer with, and a failed
// recovery ends the command before editing begins.
CommandResult get_pdf_preview_session(std::string_view session_id,
                                      const PreviewPreparationServices& services) {
  auto needed = pdf::preview::needs_preview_preparation(session_id);
  if (!needed) {
    return std::unexpected(needed.error().display());
  }
  if (*needed) {
    if (auto recovered = recover_preview(session_id, services); !recovered) {
      return std::unexpected(recovered.error());
    }
  }
  auto summary = pdf::preview::begin_preview_editing(session_id);
  if (!summary) {
    return std::unexpected(summary.error().display());
  }
  return pdf::preview::to_json(*summary);
}

// Adds the post-OCR settings to what fill_conversion_services provides; the recovery of a raw
// checkpoint reads them. The config is dereferenced here, so it must be set.
PreviewPreparationServices preview_preparation_services(
    SharedConfig config,
    std::shared_ptr<infrastructure::concurrency::ConcurrencyController> controller,
    std::shared_ptr<storage::DatabaseManager> database,
    std::shared_ptr<infrastructure::UserSettingsState> settings, pdf::EventEmitter emit,
    services::FormulaBatchRenderer render_formulas) {
  PreviewPreparationServices services;
  fill_conversion_services(services, config, std::move(controller), std::move(database),
                           std::move(settings), std::move(emit), std::move(render_formulas));
  services.post_ocr = pdf::PostOcrSettings::from_config(*config);
  return services;
}

// All three commands need the controller, the database and the settings, so if one is missing none
// of them is bound.
void wire_preview_preparation_commands(CommandDispatcher& dispatcher, const SharedState& state,
                                       SharedConfig config) {
  auto controller = state.get<infrastructure::concurrency::ConcurrencyController>();
  auto database = state.get<storage::DatabaseManager>();
  auto settings = state.get<infrastructure::UserSettingsState>();
  if (!controller || !database || !settings) {
    return;
  }
  // Services are built anew for each call because the events and the formula renderer belong to
  // the window that sent it. The captured pointers are shared by all calls, so they meet in the
  // same controller.
  const auto services_for = [config, controller, database, settings](const CommandCall& call) {
    return preview_preparation_services(config, controller, database, settings,
                                        window_events(call.app), formula_renderer(call.app));
  };
  dispatcher.bind("prepare_pdf_preview", [services_for](const CommandCall& call) -> CommandOutcome {
    auto request = PdfRequest::from_command(call.args.record("request"));
    if (!request) {
      return std::unexpected(call.args.invalid("request", request.error()));
    }
    return prepare_pdf_preview(*request, services_for(call));
  });
  dispatcher.bind("resume_pdf_preview_preparation", [services_for](const CommandCall& call) {
    return resume_pdf_preview_preparation(call.args.text("sessionId"), services_for(call));
  });
  dispatcher.bind("get_pdf_preview_session", [services_for](const CommandCall& call) {
    return get_pdf_preview_session(call.args.text("sessionId"), services_for(call));
  });
}

}  // namespace tessarine::app

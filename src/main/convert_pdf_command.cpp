/*
 * Takes one PDF through step 1 and the EPUB build on the calling thread and leaves a history row
 * that says how it ended. The controller's guard lives for the whole command and supplies the stop
 * token of both steps. Refusals that need no record come before the history row is opened; from
 * then on each failure return marks the row as failed first. A managed job is reported once its
 * outcome is known, and success is written only after that report went through.
 */
#include "main/convert_pdf_command.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "infrastructure/logging.hpp"
#include "main/conversion_steps.hpp"
#include "main/mistral_key_lookup.hpp"
#include "pdf/preview/abandoned_preparation.hpp"
#include "pdf/steps/conversion_timeline.hpp"
#include "pdf/steps/direct_conversion.hpp"
#include "services/pdf_error_log.hpp"

namespace tessarine::app {
namespace {

using infrastructure::AppError;
using infrastructure::AppErrorKind;
using services::pdf_error_log::error_kind_label;

constexpr std::string_view kLogTarget = "tessarine";
constexpr std::string_view kStatusFailed = "failed";

// Passes on the stage, the kind label and the page count only; the error's message and the book's
// title stay out of the report.
void report(const ConvertPdfServices& services, std::string_view stage, const AppError& error,
            std::uint32_t pages) {
  if (services.report_error) {
    services.report_error(stage, error_kind_label(error), pages);
  }
}

// The working folder that step 1 makes and hands over: held while the command works there,
// removed when the command ends, whatever the outcome, unless temporary files are kept.
class WorkingFolder {
 public:
  explicit WorkingFolder(bool keep) : keep_(keep) {}
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;
  // The hold is empty when step 1 ended before handing a folder over, and then there is nothing to
  // remove.
  ~WorkingFolder() {
    if (hold_ && !keep_) {
      hold_->remove();
    }
  }

  // The returned function captures this object's address, so it must not be called after the
  // object is gone. Deleting the copy operations also rules out moves, which keeps that address
  // fixed.
  std::function<void(pdf::preview::FolderHold)> receiver() {
    return [this](pdf::preview::FolderHold hold) { hold_.emplace(std::move(hold)); };
  }

 private:
  bool keep_;
  std::optional<pdf::preview::FolderHold> hold_;
};

// A failed history write never fails the command.
void mark_failed(const ConvertPdfServices& services, const std::string& history_id,
                 const std::string& text) {
  (void)services.database->update_conversion_history(history_id, kStatusFailed, std::nullopt,
                                                     std::nullopt, text);
}

}  // namespace

CommandResult convert_pdf_to_epub(const PdfRequest& request, const ConvertPdfServices& services) {
  auto guard = services.controller->begin();
  if (!guard) {
    return std::unexpected(guard.error());
  }

  LOG_INFO(kLogTarget, "Starting PDF conversion: {}", request.ebook_title);
  LOG_INFO(kLogTarget, "  Render formulas: {}", request.render_formulas);
  const pdf::PdfTimeline timeline;
  timeline.mark("Received PDF conversion request");

  // Must come before the page count: with unsigned numbers an end page below the start page would
  // wrap to a huge value.
  if (request.end_page < request.start_page) {
    return std::unexpected(std::string("End page must be greater than or equal to start page"));
  }
  // Both ends count, so pages 3 to 7 give 7 - 3 + 1 = 5.
  const std::uint32_t page_count = request.end_page - request.start_page + 1;

  // Looked up before the history row is opened, so a key that cannot be decrypted leaves no row
  // stuck in "processing".
  auto road = resolve_ocr_road(*services.settings);
  if (!road) {
    return std::unexpected(road.error());
  }

  auto history = add_processing_history(*services.database, request.ebook_title);
  if (!history) {
    return std::unexpected(std::move(history.error()));
  }
  const std::string history_id = std::move(*history);
  timeline.mark("Created conversion history record");

  LOG_INFO(kLogTarget, "Starting two-step PDF conversion");
  // Declared after the guard and before the request and the results. Destruction runs in reverse,
  // so the folder is removed after those are gone but while the guard is still held.
  WorkingFolder working_folder(services.keep_temp_files);
  pdf::Step1Request step1_request{
      .pdf_path = request.pdf_path,
      .title = request.ebook_title,
      .author = request.ebook_author,
      .start_page = request.start_page,
      .end_page = request.end_page,
      .road = std::move(*road),
      .preview = std::nullopt,
      .take_working_folder = working_folder.receiver(),
  };
  // The request has lost its road when this returns, so it cannot be used for a second run.
  auto extracted = run_step1(services.extract_step1, step1_request, guard->stop_token());
  if (!extracted) {
    const AppError& error = extracted.error();
    // A bad request is answered with its bare detail text and is not sent as an error report;
    // other kinds are reported and shown with their full display text.
    if (error.kind() != AppErrorKind::BadRequest) {
      report(services, "extract", error, page_count);
    }
    // A failed result carries no credit_job_id, so the id has to come from the controller. If the
    // job report fails too, that is only logged, and the user still gets the extraction error.
    if (auto job_id = services.controller->job_id()) {
      if (auto completed = report_job(services.complete_job, *job_id, false); !completed) {
        LOG_WARN(kLogTarget, "Failed to record PDF extraction failure and cleanup source: {}",
                 completed.error().display());
      }
    }
    std::string text = error.kind() == AppErrorKind::BadRequest ? error.detail() : error.display();
    mark_failed(services, history_id, text);
    return std::unexpected(std::move(text));
  }
  timeline.mark("Completed Step 1 (OCR + markdown extraction)");
  LOG_INFO(kLogTarget, "Extracted {} formulas from PDF", extracted->formulas.size());

  // False as well when rendering was asked for but no formula was found, so the renderer is not
  // brought in for an empty batch.
  const bool render = request.render_formulas && !extracted->formulas.empty();
  if (render) {
    LOG_INFO(kLogTarget, "Rendering {} formulas using isolated WebView",
             extracted->formulas.size());
  } else {
    if (!request.render_formulas) {
      LOG_INFO(kLogTarget, "Formula rendering disabled by user");
    } else {
      LOG_INFO(kLogTarget, "No formulas found in PDF, proceeding without formula rendering");
    }
    // resume_pdf_conversion is given no emitter, so without a rendering phase the move to the
    // building stage is announced here.
    pdf::emit_stage(services.emit, "building");
  }

  // One copy serves both the output directory and the reveal, so a settings change during the
  // build cannot make the two disagree.
  const infrastructure::UserSettings settings = services.settings->get();

  auto built = pdf::resume_pdf_conversion(extracted->conversion_id, extracted->formulas, render,
                                          settings.output_directory, services.render_formulas,
                                          guard->stop_token());
  if (!built) {
    const AppError& error = built.error();
    // Unlike step 1, this reports errors of every kind, bad requests included.
    report(services, "resume", error, page_count);
    const std::string text = error.display();
    if (extracted->credit_job_id) {
      if (auto completed = report_job(services.complete_job, *extracted->credit_job_id, false);
          !completed) {
        LOG_ERROR(kLogTarget, "Failed to record PDF build failure and cleanup source: {}",
                  completed.error().display());
      }
    }
    // The row stores the bare error text; only the answer to the caller gets the "Failed to
    // convert PDF: " prefix.
    mark_failed(services, history_id, text);
    LOG_ERROR(kLogTarget, "PDF conversion failed: {}", text);
    timeline.mark("Conversion failed");
    return std::unexpected(fmt::format("Failed to convert PDF: {}", text));
  }

  // Here a failing report does fail the command, although the EPUB is already built, so it has to
  // run before success is recorded. Conversions without a job id skip it.
  if (extracted->credit_job_id) {
    if (auto completed = report_job(services.complete_job, *extracted->credit_job_id, true);
        !completed) {
      std::string text = fmt::format("Failed to complete PDF job and cleanup source: {}",
                                     completed.error().display());
      mark_failed(services, history_id, text);
      return std::unexpected(std::move(text));
    }
  }
  // The two writes below drop their results, so a storage error does not turn a finished
  // conversion into a failure. The library row is given the history id, which is what the PDF
  // history listing joins on.
  timeline.mark("Completed Step 2 (rendering + EPUB generation)");

  (void)services.database->update_conversion_history(history_id, "success", built->file_path,
                                                     built->filename, std::nullopt);
  (void)services.database->add_ebook_to_library(request.ebook_title, "pdf", built->file_path,
                                                built->filename, history_id);
  LOG_INFO(kLogTarget, "PDF conversion completed successfully: {}", built->filename);
  timeline.mark("Recorded conversion success");

  if (services.reveal_file) {
    services.reveal_file(settings, std::filesystem::path(built->file_path));
  }

  ConvertResponse response{
      .success = true,
      .message = "PDF converted successfully",
      .file_path = built->file_path,
      .filename = built->filename,
  };
  return response.body();
}

}  // namespace tessarine::app

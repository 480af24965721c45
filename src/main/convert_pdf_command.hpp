// The direct conversion command convert_pdf_to_epub: PDF in, EPUB file in the output folder
// out, without a preview session. Runs conversion steps 1 and 2, builds the EPUB, records the
// conversion in the history and the library, and reports its failures to the maker's web API.
// Blocking for the whole conversion: run it as a task of the pool, never on the main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>

#include "app/command_result.hpp"
#include "infrastructure/concurrency.hpp"
#include "infrastructure/error.hpp"
#include "infrastructure/settings.hpp"
#include "main/conversion_steps.hpp"
#include "main/pdf_request.hpp"
#include "pdf/conversion_records.hpp"
#include "pdf/steps/conversion_step1.hpp"
#include "services/formula_render_batch.hpp"
#include "storage/database.hpp"

namespace tessarine::app {

// What the command works with. The shared state is required; so are the two steps' services
// (the real ones come from the shell's wiring, tests pass stand-ins).
struct ConvertPdfServices {
  std::shared_ptr<infrastructure::concurrency::ConcurrencyController> controller;
  std::shared_ptr<storage::DatabaseManager> database;
  std::shared_ptr<infrastructure::UserSettingsState> settings;

  // Conversion step 1 without a preview context, racing the conversion's token.
  Step1Runner extract_step1;
  JobCompleter complete_job;
  // The formula renderer (consulted only when formulas are to be rendered).
  services::FormulaBatchRenderer render_formulas;
  // Sends an event to all windows; may be empty.
  pdf::EventEmitter emit;
  // Fire-and-forget error report (stage, kind label, page count); must return at once.
  std::function<void(std::string_view stage, std::string_view error_kind,
                     std::optional<std::uint32_t> pdf_pages)>
      report_error;
  // Reveals the finished EPUB when the settings ask for it; may be empty.
  std::function<void(const infrastructure::UserSettings&, const std::filesystem::path&)>
      reveal_file;
  // [debug] keep_temp_files: the working folder stays when the conversion ends.
  bool keep_temp_files = false;
};

// Answers ConvertResponse {success, "PDF converted successfully", file_path, filename}, or the
// error text: the controller's refusal, "End page must be greater than or equal to start page",
// the key lookup's text, "Failed to create history record: {}", step 1's display text (its bare
// message for a bad request), "Failed to convert PDF: {}", "Failed to complete PDF job and
// cleanup source: {}". The history row ends "success", or "failed" with the error text. The
// working folder that step 1 hands over is removed when the command ends, unless kept.
CommandResult convert_pdf_to_epub(const PdfRequest& request, const ConvertPdfServices& services);

}  // namespace tessarine::app

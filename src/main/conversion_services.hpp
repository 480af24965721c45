// The real services of a conversion, bound to one configuration: the post-OCR pipeline with
// its page re-reads over both OCR roads, conversion step 1, and the set the direct conversion
// command works with (job completion and error reports against the maker's API).
// The returned functions share the configuration they are given; they are blocking and safe
// to call from any worker thread.
#pragma once

#include <functional>
#include <memory>
#include <stop_token>
#include <utility>

#include "app/app_handle.hpp"
#include "image_rebuild/coordinator.hpp"
#include "infrastructure/config.hpp"
#include "main/conversion_steps.hpp"
#include "main/convert_pdf_command.hpp"
#include "pdf/steps/conversion_step1.hpp"

namespace tessarine::app {

using infrastructure::config::SharedConfig;

// One page read again with embedded images: through Mistral with the user's key on the direct
// road, through the maker's fallback on the managed road.
image_rebuild::coordinator::PageRereaders ocr_page_rereaders(SharedConfig config);

// process_saved_ocr with those re-reads and the configuration's switches.
pdf::ProcessSavedOcr post_ocr_pipeline(SharedConfig config);

// Conversion step 1 with the real pipeline; `emit` carries its stage events, `controller`
// receives the managed job id.
Step1Runner step1_runner(
    SharedConfig config, pdf::EventEmitter emit,
    std::shared_ptr<infrastructure::concurrency::ConcurrencyController> controller);

// Reports jobs to the maker's job service of `config`.
JobCompleter job_completer(SharedConfig config);

// Sends a conversion's events to every window of `app`; an event that cannot be sent is dropped.
pdf::EventEmitter window_events(std::shared_ptr<AppHandle> app);

// The formula renderer window of `app`, for every conversion that renders formulas (each batch
// gets a service of its own). In automation mode only, TESSARINE_FORMULA_RENDERER_PAGE names
// another embedded page for the window, so end-to-end tests can stand in a page that never
// announces itself.
services::FormulaBatchRenderer formula_renderer(std::shared_ptr<AppHandle> app);

// Fills what both conversion commands work with alike (the shared state, step 1, job completion,
// the renderer, the emitter and the keep_temp_files switch) into `services`: a ConvertPdfServices
// or a PreviewPreparationServices.
template <class Services>
void fill_conversion_services(
    Services& services, SharedConfig config,
    std::shared_ptr<infrastructure::concurrency::ConcurrencyController> controller,
    std::shared_ptr<storage::DatabaseManager> database,
    std::shared_ptr<infrastructure::UserSettingsState> settings, pdf::EventEmitter emit,
    services::FormulaBatchRenderer render_formulas) {
  services.extract_step1 = step1_runner(config, emit, controller);
  services.controller = std::move(controller);
  services.database = std::move(database);
  services.settings = std::move(settings);
  services.keep_temp_files = config->debug.keep_temp_files;
  services.complete_job = job_completer(std::move(config));
  services.render_formulas = std::move(render_formulas);
  services.emit = std::move(emit);
}

// Everything convert_pdf_to_epub needs, over the real remote services of `config`. The
// renderer, the event emitter and the reveal come from the shell.
ConvertPdfServices direct_conversion_services(
    SharedConfig config,
    std::shared_ptr<infrastructure::concurrency::ConcurrencyController> controller,
    std::shared_ptr<storage::DatabaseManager> database,
    std::shared_ptr<infrastructure::UserSettingsState> settings, pdf::EventEmitter emit,
    services::FormulaBatchRenderer render_formulas,
    std::function<void(const infrastructure::UserSettings&, const std::filesystem::path&)>
        reveal_file);

}  // namespace tessarine::app

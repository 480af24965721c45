/*
 * Builds the callable services that a conversion runs on, by wrapping lower-level functions in
 * closures that carry the configuration, the shell handle or the job controller. Making them
 * performs no conversion work; that starts when a closure is called. The page rereaders feed the
 * post-OCR pipeline, which in turn becomes part of the first step's context. Closures that need
 * the configuration capture the shared pointer, so its record lives as long as they do.
 */
#include "main/conversion_services.hpp"

#include <array>
#include <cstdlib>
#include <string_view>

#include "pdf/steps/post_ocr_pipeline.hpp"
#include "services/cloudflare_r2.hpp"
#include "services/formula_renderer_service.hpp"
#include "services/pdf_bridge.hpp"
#include "services/pdf_error_log.hpp"

namespace tessarine::app {

using infrastructure::Result;
using ocr::mistral_ocr::MistralOcrResponse;

// Gives two ways to read a single page again: direct uses a signed address and an API key and can
// be cancelled, while managed needs only the job and page and takes no stop token.
image_rebuild::coordinator::PageRereaders ocr_page_rereaders(SharedConfig config) {
  image_rebuild::coordinator::PageRereaders rereaders;
  rereaders.direct = [config](std::string_view signed_url, std::string_view api_key,
                              std::uint32_t page_index, std::stop_token cancel) {
    // The OCR call takes a list of pages, so one index is wrapped in an array: index 4 becomes the
    // list {4}.
    const std::array<std::uint32_t, 1> pages{page_index};
    return services::pdf_bridge::perform_pdf_ocr_via_mistral(signed_url, pages, api_key, true,
                                                             cancel, *config);
  };
  rereaders.managed = [config](std::string_view job_id, std::uint32_t page_index) {
    return services::pdf_bridge::perform_managed_fallback(job_id, page_index, *config);
  };
  return rereaders;
}

// The rereaders are built once and reused, but the pipeline's settings are derived from the
// configuration on each run.
pdf::ProcessSavedOcr post_ocr_pipeline(SharedConfig config) {
  return [config, rereaders = ocr_page_rereaders(config)](
             pdf::PendingConversion pending, MistralOcrResponse ocr,
             std::filesystem::path uploaded_pdf, std::stop_token cancel, ocr::OcrRoad road) {
    return pdf::process_saved_ocr(std::move(pending), std::move(ocr), std::move(uploaded_pdf),
                                  cancel, std::move(road), rereaders,
                                  pdf::PostOcrSettings::from_config(*config));
  };
}

Step1Runner step1_runner(
    SharedConfig config, pdf::EventEmitter emit,
    std::shared_ptr<infrastructure::concurrency::ConcurrencyController> controller) {
  // post_ocr_pipeline takes its own copy of the shared pointer, so config is still usable for the
  // capture below.
  pdf::Step1Context context{.config = *config,
                            .emit = std::move(emit),
                            .process_saved_ocr = post_ocr_pipeline(config),
                            .controller = std::move(controller)};
  // `config` rides along because the context refers to its record.
  return [config, context = std::move(context)](const pdf::Step1Request& request,
                                                std::stop_token cancel) {
    return pdf::extract_pdf_formulas_step1(request, context, cancel);
  };
}

JobCompleter job_completer(SharedConfig config) {
  return [config](std::string_view job_id, bool succeeded) {
    return services::cloudflare_r2::complete_job(job_id, succeeded, *config);
  };
}

// The result of emit is dropped, so the code that sends an event is not told whether it was
// delivered.
pdf::EventEmitter window_events(std::shared_ptr<AppHandle> app) {
  return [app = std::move(app)](std::string_view event, const nlohmann::json& payload) {
    (void)app->emit(std::string(event), payload);
  };
}

services::FormulaBatchRenderer formula_renderer(std::shared_ptr<AppHandle> app) {
  services::formula_renderer_service::RendererOptions options;
  const char* automation = std::getenv("TESSARINE_AUTOMATION");
  const char* page = std::getenv("TESSARINE_FORMULA_RENDERER_PAGE");
  // The page is replaced only when automation is exactly "1" and a non-empty page is set; a value
  // such as "true" leaves the default. The null checks come first because neither a string view
  // nor a dereference may use a null pointer.
  if (automation != nullptr && std::string_view(automation) == "1" && page != nullptr &&
      *page != '\0') {
    options.page = page;
  }
  return services::formula_renderer_service::formula_batch_renderer(std::move(app),
                                                                    std::move(options));
}

ConvertPdfServices direct_conversion_services(
    SharedConfig config,
    std::shared_ptr<infrastructure::concurrency::ConcurrencyController> controller,
    std::shared_ptr<storage::DatabaseManager> database,
    std::shared_ptr<infrastructure::UserSettingsState> settings, pdf::EventEmitter emit,
    services::FormulaBatchRenderer render_formulas,
    std::function<void(const infrastructure::UserSettings&, const std::filesystem::path&)>
        reveal_file) {
  ConvertPdfServices services;
  // config is copied, not moved, because the error reporter below still needs it.
  fill_conversion_services(services, config, std::move(controller), std::move(database),
                           std::move(settings), std::move(emit), std::move(render_formulas));
  services.report_error = [config](std::string_view stage, std::string_view error_kind,
                                   std::optional<std::uint32_t> pdf_pages) {
    services::pdf_error_log::report_pdf_error(stage, error_kind, pdf_pages, *config);
  };
  services.reveal_file = std::move(reveal_file);
  return services;
}

}  // namespace tessarine::app

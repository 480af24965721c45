/*
 * Cancels locally first, through the controller, which hands back the reserved job's id if there
 * is one; only then is the remote job cancelled.
 */
#include "main/cancel_command.hpp"

#include <fmt/format.h>

#include "services/cloudflare_r2.hpp"

namespace tessarine::app {

CommandResult cancel_pdf_conversion(infrastructure::concurrency::ConcurrencyController& controller,
                                    const infrastructure::config::AppConfig& config) {
  auto job_id = controller.cancel();
  if (!job_id) {
    return std::unexpected(std::move(job_id.error()));
  }
  // Success without an id: no job is there to release, so no request is sent.
  if (!job_id->has_value()) {
    return nlohmann::ordered_json(nullptr);
  }
  if (auto cancelled = services::cloudflare_r2::cancel_conversion_job(**job_id, config);
      !cancelled) {
    return std::unexpected(
        fmt::format("Failed to cancel reserved PDF job: {}", cancelled.error().display()));
  }
  return nlohmann::ordered_json(nullptr);
}

}  // namespace tessarine::app

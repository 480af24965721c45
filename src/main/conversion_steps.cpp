/*
 * Wraps the optional step functions so that an empty one comes back as an Internal error result
 * instead of throwing std::bad_function_call, and opens the history row whose id the caller needs
 * later to record the outcome.
 */
#include "main/conversion_steps.hpp"

#include <fmt/format.h>

namespace tessarine::app {

using infrastructure::AppError;

infrastructure::Result<void> report_job(const JobCompleter& complete, std::string_view job_id,
                                        bool succeeded) {
  if (!complete) {
    return infrastructure::fail(AppError::internal("Job completion is not available"));
  }
  return complete(job_id, succeeded);
}

std::expected<std::string, std::string> add_processing_history(storage::DatabaseManager& database,
                                                               std::string_view title) {
  auto history = database.add_conversion_history(title, "pdf", std::nullopt, std::nullopt,
                                                 std::nullopt, "processing", std::nullopt);
  if (!history) {
    return std::unexpected(
        fmt::format("Failed to create history record: {}", history.error().display()));
  }
  // Moves the id out of the local result, so the string is not copied into the returned value.
  return std::move(*history);
}

infrastructure::Result<pdf::ExtractFormulasResponse> run_step1(const Step1Runner& extract,
                                                               pdf::Step1Request& request,
                                                               std::stop_token cancel) {
  auto extracted = extract ? extract(request, cancel)
                           : infrastructure::Result<pdf::ExtractFormulasResponse>(std::unexpected(
                                 AppError::internal("Conversion step 1 is not available")));
  // Reached on success and failure alike, since errors come back as values; the caller's request
  // object lives on after this call, but without its road.
  request.road = {};
  return extracted;
}

}  // namespace tessarine::app

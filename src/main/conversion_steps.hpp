// The steps that the conversion commands (the direct conversion and the preview preparation)
// take alike: the history row they open, conversion step 1, and the report of a managed job.
// Blocking; call them from the command's worker task.
#pragma once

#include <expected>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "infrastructure/error.hpp"
#include "pdf/conversion_records.hpp"
#include "pdf/steps/conversion_step1.hpp"
#include "storage/database.hpp"

namespace tessarine::app {

// Conversion step 1, racing the conversion's token.
using Step1Runner = std::function<infrastructure::Result<pdf::ExtractFormulasResponse>(
    const pdf::Step1Request&, std::stop_token)>;

// Reports a reserved managed job to the maker's job service as completed or failed.
using JobCompleter =
    std::function<infrastructure::Result<void>(std::string_view job_id, bool succeeded)>;

// Internal "Job completion is not available" when `complete` is empty.
infrastructure::Result<void> report_job(const JobCompleter& complete, std::string_view job_id,
                                        bool succeeded);

// A history row of type "pdf" with status "processing"; its id, or "Failed to create history
// record: {}".
std::expected<std::string, std::string> add_processing_history(storage::DatabaseManager& database,
                                                               std::string_view title);

// Runs step 1 (Internal "Conversion step 1 is not available" when `extract` is empty) and then
// drops the key from the request, which nothing needs afterwards.
infrastructure::Result<pdf::ExtractFormulasResponse> run_step1(const Step1Runner& extract,
                                                               pdf::Step1Request& request,
                                                               std::stop_token cancel);

}  // namespace tessarine::app

// Command cancel_pdf_conversion: cancels the running conversion's token and releases the
// managed job it reserved, if any. Blocks on the cancel request (10 s at most); run it as a
// task, concurrently with the conversion it cancels.
#pragma once

#include "app/command_result.hpp"
#include "infrastructure/concurrency.hpp"
#include "infrastructure/config.hpp"

namespace tessarine::app {

// Answers null (also when nothing runs, or the conversion holds no job), the controller's
// error text, or "Failed to cancel reserved PDF job: {}" with the request error's display text.
// The conversion stays cancelled in every case.
CommandResult cancel_pdf_conversion(infrastructure::concurrency::ConcurrencyController& controller,
                                    const infrastructure::config::AppConfig& config);

}  // namespace tessarine::app

// Error reports of failed direct conversions to the maker's web API: which stage failed and
// the kind of error, never its text, a file name or a path. Fire and forget: the report runs as
// a detached task with a 5-second time-out, and its failure is only logged at debug level.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "infrastructure/config.hpp"
#include "infrastructure/error.hpp"
#include "services/request_support.hpp"

namespace tessarine::services::pdf_error_log {

inline constexpr std::string_view kAppVersion = "1.0.0";
inline constexpr std::string_view kErrorLogPath = "/api/pdf/error-log";

// The fixed label of the error's kind ("io", "processing", "network", "auth", ...). The
// Request kind carries the HTTP client library's errors and is labelled after it: "curl".
std::string_view error_kind_label(const infrastructure::AppError& error);

// The report's JSON body, keys sorted; `device_id` and `pdf_pages` null when absent.
nlohmann::ordered_json report_body(std::string_view stage, std::string_view error_kind,
                                   std::optional<std::uint32_t> pdf_pages,
                                   const std::optional<std::string>& device_id);

// Builds and sends one report to "<base>/api/pdf/error-log" (POST, JSON, 5 s) and waits for
// it. Failure texts: "build client: {}", "send: {}", "status {}".
std::expected<void, std::string> send_report(std::string_view landing_root, std::string_view stage,
                                             std::string_view error_kind,
                                             std::optional<std::uint32_t> pdf_pages);

// Starts send_report on `spawner` (the shared task pool by default) and returns at once; never
// fails. The base address is read from `config` before the task starts.
void report_pdf_error(std::string_view stage, std::string_view error_kind,
                      std::optional<std::uint32_t> pdf_pages,
                      const infrastructure::config::AppConfig& config,
                      const BackgroundSpawner& spawner = shared_pool_spawner());

}  // namespace tessarine::services::pdf_error_log

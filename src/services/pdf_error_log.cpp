/*
 * Turns a failed conversion's stage and kind label into a small JSON report and posts it.
 * report_pdf_error copies what the report needs into a task for the spawner. That task runs
 * send_report, which forms the address, builds the client, takes the body from report_body and
 * judges the reply by its status alone. Failures travel back as plain text and end in a debug log
 * line, so the conversion's own outcome is not affected.
 */
#include "services/pdf_error_log.hpp"

#include <array>
#include <chrono>

#include <fmt/format.h>

#include "infrastructure/device_id.hpp"
#include "infrastructure/http_client.hpp"
#include "infrastructure/json_or_null.hpp"
#include "infrastructure/logging.hpp"
#include "services/request_support.hpp"
#include "services/worker_client.hpp"

namespace tessarine::services::pdf_error_log {
namespace {

using infrastructure::AppErrorKind;

constexpr std::string_view kLogTarget = "tessarine::services::pdf_error_log";
constexpr std::chrono::seconds kTimeout{5};

// One label per kind, in the kinds' order.
constexpr std::array<std::string_view, 17> kLabels = {
    "io",     "curl", "processing", "file",        "s3",         "config",
    "base64", "json", "not_found",  "bad_request", "internal",   "network",
    "auth",   "auth", "api",        "parse",       "ocr_failed",
};
// Labels are looked up by the kind's numeric value, so a kind inserted before OcrFailed stops the
// build until the table has 18 labels. OcrFailed has to stay the last kind for this count to hold.
static_assert(static_cast<std::size_t>(AppErrorKind::OcrFailed) + 1 == kLabels.size());

}  // namespace

std::string_view error_kind_label(const infrastructure::AppError& error) {
  return kLabels[static_cast<std::size_t>(error.kind())];
}

nlohmann::ordered_json report_body(std::string_view stage, std::string_view error_kind,
                                   std::optional<std::uint32_t> pdf_pages,
                                   const std::optional<std::string>& device_id) {
  // ordered_json writes keys in the order of insertion, so the sorted output rests on the order of
  // these assignments. A new key belongs at its alphabetical place.
  nlohmann::ordered_json body;
  body["app_version"] = kAppVersion;
  body["device_id"] = infrastructure::json_or_null(device_id);
  body["error_kind"] = error_kind;
  // Composed from the two labels alone: stage "ocr" with kind "network" gives "PDF conversion
  // failed (ocr/network)".
  body["error_message"] = fmt::format("PDF conversion failed ({}/{})", stage, error_kind);
  body["os"] = "linux";
  body["pdf_pages"] = infrastructure::json_or_null(pdf_pages);
  body["stage"] = stage;
  return body;
}

std::expected<void, std::string> send_report(std::string_view landing_root, std::string_view stage,
                                             std::string_view error_kind,
                                             std::optional<std::uint32_t> pdf_pages) {
  const std::string url = landing_base_url(landing_root) + std::string(kErrorLogPath);
  auto client = infrastructure::build_http_client(kTimeout, true);
  if (!client) {
    return std::unexpected(fmt::format("build client: {}", client.error().display()));
  }
  // An unreadable fingerprint does not stop the report; device_id stays empty and is sent as null.
  std::optional<std::string> device_id;
  if (auto fingerprint = infrastructure::get_device_fingerprint(); fingerprint) {
    device_id = std::move(*fingerprint);
  }
  infrastructure::HttpRequest request{
      .method = "POST",
      .url = url,
      .headers = {{"Content-Type", "application/json"}},
      .body = report_body(stage, error_kind, pdf_pages, device_id).dump(),
  };
  auto response = client->send(request);
  if (!response) {
    return std::unexpected(fmt::format("send: {}", response.error().message));
  }
  if (response->status < 200 || response->status > 299) {
    return std::unexpected(
        fmt::format("status {}", worker_client::status_with_reason(response->status)));
  }
  return {};
}

void report_pdf_error(std::string_view stage, std::string_view error_kind,
                      std::optional<std::uint32_t> pdf_pages,
                      const infrastructure::config::AppConfig& config,
                      const BackgroundSpawner& spawner) {
  // Calling an empty std::function would throw, so the report is dropped here instead.
  if (!spawner) {
    return;
  }
  // The two views may point to text that is gone when the task runs, so they are captured as owned
  // strings. The root is captured by itself so that the task holds no reference to config.
  spawner([landing_root = config.auth.landing_root, stage = std::string(stage),
           kind = std::string(error_kind), pdf_pages] {
    if (auto sent = send_report(landing_root, stage, kind, pdf_pages); !sent) {
      LOG_DEBUG(kLogTarget, "PDF error log upload failed (ignored): {}", sent.error());
    }
  });
}

}  // namespace tessarine::services::pdf_error_log

// Client of the maker's job API for the managed OCR road: reserving a job and uploading the
// PDF to its presigned storage address, cancelling and completing jobs, and the two senders
// that read the API's reply envelope. Blocking network calls; call them from a worker task.
// Presigned addresses never appear in errors or logs.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "infrastructure/concurrency.hpp"
#include "infrastructure/config.hpp"
#include "infrastructure/error.hpp"
#include "infrastructure/http_client.hpp"

namespace tessarine::services::cloudflare_r2 {

struct CreateJobData {
  std::string job_id;
  std::string upload_url;  // presigned: a secret
  std::string r2_key;
};

// Reads the `data` of a reservation reply: three required strings, other keys ignored.
std::expected<CreateJobData, std::string> read_create_job_data(const nlohmann::json& data);

struct UploadedPdf {
  std::string job_id;
  std::string r2_key;
};

// A POST of `body` to `url` of the job API, with Content-Type application/json and X-Device-ID;
// the body is compact with its keys in ascending byte order.
infrastructure::HttpRequest job_api_request(std::string url, const nlohmann::json& body,
                                            const std::string& device_id);

// The installation identifier for the job API; its failure becomes Authentication with the
// failure's display text.
infrastructure::Result<std::string> job_api_device_id();

// Validates `data` of an accepted reply; an error text makes the reply invalid.
using DataReader = std::function<std::expected<void, std::string>(const nlohmann::json& data)>;

// Sends and reads the envelope whatever the status. Errors: Network (the client's text);
// Processing "Conversion canceled" when `cancel` fires; Parse "Invalid Landing response: {}";
// Api with the server's "error", else "message", else "Landing request failed with status {}";
// send_api also Api "Landing response missing data".
infrastructure::Result<nlohmann::json> send_api(const infrastructure::HttpClient& client,
                                                const infrastructure::HttpRequest& request,
                                                const DataReader& read_data,
                                                std::stop_token cancel = {});
infrastructure::Result<void> send_ack(const infrastructure::HttpClient& client,
                                      const infrastructure::HttpRequest& request);

// The text of a failed storage upload: "PDF upload failed with status {}" plus ": {code}" when
// the XML reply holds a plain <Code> of 1 to 64 ASCII letters and digits.
std::string format_r2_upload_error(long status, std::string_view body);

// Time-out of the reservation and the storage upload: file_upload_timeout, at least 600 s for
// files above 100 MiB.
std::chrono::milliseconds upload_timeout(const infrastructure::config::AppConfig& config,
                                         std::uintmax_t file_size);

// Reserves a job for `page_count` pages, records its id in `controller` at once, then PUTs the
// file (streamed from disk) to the job's presigned address. Both requests race `cancel`.
// Errors: Authentication; FileOperation "Failed to stat PDF upload: {}", "Failed to read PDF
// for upload: {}"; the senders' errors; Api "File size changed during upload"; Network
// "Failed to upload PDF: {}"; Api (format_r2_upload_error); Processing "Conversion canceled".
infrastructure::Result<UploadedPdf> upload_to_r2(
    const std::filesystem::path& pdf_path, std::uint32_t page_count,
    infrastructure::concurrency::ConcurrencyController& controller, std::stop_token cancel,
    const infrastructure::config::AppConfig& config);

// POST .../api/jobs/<job>/cancel, 10 s, not cancellable.
infrastructure::Result<void> cancel_conversion_job(std::string_view job_id,
                                                   const infrastructure::config::AppConfig& config);

// POST .../api/jobs/<job>/complete with status "completed"/"failed", 10 s, not cancellable.
infrastructure::Result<void> complete_job(std::string_view job_id, bool succeeded,
                                          const infrastructure::config::AppConfig& config);

}  // namespace tessarine::services::cloudflare_r2

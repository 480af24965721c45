/*
 * Talks to the landing server about conversion jobs and sends the PDF to storage. An upload first
 * reserves a job, which yields a job id, an upload address and a storage key, then checks the file
 * on disk and streams it to that address. Replies from the server pass through exchange, which
 * separates transport failures from malformed replies; send_api and send_ack then judge the
 * status, and only send_api requires data. Cancelling and completing a job share acknowledge, with
 * its own short timeout.
 */
#include "services/cloudflare_r2.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "infrastructure/device_id.hpp"
#include "infrastructure/json_strict.hpp"
#include "infrastructure/text/unicode.hpp"
#include "services/request_support.hpp"

namespace tessarine::services::cloudflare_r2 {
namespace {

using infrastructure::AppError;
using infrastructure::fail;
using infrastructure::HttpClient;
using infrastructure::HttpRequest;
using infrastructure::Result;
using nlohmann::json;

constexpr std::uintmax_t kLargeUploadBytes = 104'857'600;  // 100 MiB
constexpr std::uint64_t kLargeUploadTimeoutFloorSeconds = 600;
constexpr std::uint64_t kAcknowledgementTimeoutSeconds = 10;

// The id is encoded to fill a single path segment, so job "abc" with action "cancel" ends in
// "/api/jobs/abc/cancel".
std::string job_url(const infrastructure::config::AppConfig& config, std::string_view job_id,
                    std::string_view action) {
  return fmt::format("{}/api/jobs/{}/{}", landing_base_url(config.auth.landing_root),
                     encode_path_segment(job_id), action);
}

// Accepts 1 to 64 ASCII letters and digits: "AccessDenied" passes, while "Access Denied", an empty
// code or one of 65 characters does not. The explicit ranges keep the test independent of the
// locale.
bool is_plain_code(std::string_view code) {
  if (code.empty() || code.size() > 64) {
    return false;
  }
  for (const char c : code) {
    const bool ascii_alnum =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!ascii_alnum) {
      return false;
    }
  }
  return true;
}

// The server's refusal: its "error", else its "message", else the status line.
AppError refusal(const ApiEnvelope& reply, long status) {
  if (reply.error) {
    return AppError::api(*reply.error);
  }
  if (reply.message) {
    return AppError::api(*reply.message);
  }
  return AppError::api(fmt::format("Landing request failed with status {}", status_line(status)));
}

// Sends and reads the envelope; `read_data` (when given) must accept a present `data`.
Result<std::pair<long, ApiEnvelope>> exchange(const HttpClient& client, const HttpRequest& request,
                                              const DataReader* read_data, std::stop_token cancel) {
  // The HTTP status is not judged here but returned beside the envelope, so that callers can use
  // the server's own message for a refusal.
  const auto response = client.send(request, cancel);
  if (!response) {
    if (response.error().cancelled()) {
      return fail(infrastructure::conversion_canceled());
    }
    return fail(AppError::network(response.error().message));
  }
  auto invalid = [](const std::string& why) {
    return AppError::parse(fmt::format("Invalid Landing response: {}", why));
  };
  const auto text = reply_text(*response);
  if (!text) {
    return fail(invalid(text.error()));
  }
  auto reply = read_api_envelope(*text);
  if (!reply) {
    return fail(invalid(without_read_text(reply.error())));
  }
  // The check runs whatever the status is, so data of the wrong shape is reported as an invalid
  // response even when the server also refused the request. Absent data passes here and is left to
  // the caller.
  if (read_data != nullptr && *read_data && reply->data) {
    if (auto checked = (*read_data)(*reply->data); !checked) {
      return fail(invalid(checked.error()));
    }
  }
  return std::pair{response->status, std::move(*reply)};
}

Result<void> acknowledge(const infrastructure::config::AppConfig& config, std::string_view job_id,
                         std::string_view action, json body_without_id) {
  auto device_id = job_api_device_id();
  if (!device_id) {
    return fail(std::move(device_id.error()));
  }
  auto client = infrastructure::build_http_client(seconds(kAcknowledgementTimeoutSeconds), true);
  if (!client) {
    return fail(std::move(client.error()));
  }
  // The device id travels twice, in the body and in the X-Device-ID header, and both are filled
  // from the same value.
  body_without_id["device_id"] = *device_id;
  return send_ack(*client,
                  job_api_request(job_url(config, job_id, action), body_without_id, *device_id));
}

}  // namespace

std::expected<CreateJobData, std::string> read_create_job_data(const json& data) {
  if (!data.is_object()) {
    return std::unexpected(
        fmt::format("expected an object for `data`, found {}", data.type_name()));
  }
  CreateJobData job;
  // The fields are read in this order and the first one that is missing or not a string gives the
  // error, so a job is returned only with all three set.
  for (auto [key, target] :
       {std::pair{"job_id", &job.job_id}, std::pair{"upload_url", &job.upload_url},
        std::pair{"r2_key", &job.r2_key}}) {
    auto value = infrastructure::read_string(data, key);
    if (!value) {
      return std::unexpected(value.error());
    }
    *target = std::move(*value);
  }
  return job;
}

HttpRequest job_api_request(std::string url, const json& body, const std::string& device_id) {
  HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers = {{"Content-Type", "application/json"}, {"X-Device-ID", device_id}};
  // nlohmann::json keeps object keys sorted, which is the order the API expects.
  request.body = body.dump();
  return request;
}

Result<std::string> job_api_device_id() {
  auto id = infrastructure::get_device_fingerprint();
  if (!id) {
    // Whatever kept the fingerprint from being read, the caller sees an authentication error with
    // the original text.
    return fail(AppError::authentication(id.error().display()));
  }
  return std::move(*id);
}

Result<json> send_api(const HttpClient& client, const HttpRequest& request,
                      const DataReader& read_data, std::stop_token cancel) {
  auto exchanged = exchange(client, request, &read_data, cancel);
  if (!exchanged) {
    return fail(std::move(exchanged.error()));
  }
  auto& [status, reply] = *exchanged;
  // Both signals must agree: a 200 reply whose envelope says success is false is still a refusal,
  // and so is an error status with success set to true.
  if (!is_success(status) || !reply.success) {
    return fail(refusal(reply, status));
  }
  if (!reply.data) {
    return fail(AppError::api("Landing response missing data"));
  }
  return std::move(*reply.data);
}

Result<void> send_ack(const HttpClient& client, const HttpRequest& request) {
  // A default stop token can never request a stop, so the message that a job was cancelled still
  // goes out after the conversion itself was stopped. No reader is given, so any data in the reply
  // is ignored.
  auto exchanged = exchange(client, request, nullptr, {});
  if (!exchanged) {
    return fail(std::move(exchanged.error()));
  }
  const auto& [status, reply] = *exchanged;
  if (!is_success(status) || !reply.success) {
    return fail(refusal(reply, status));
  }
  return {};
}

std::string format_r2_upload_error(long status, std::string_view body) {
  constexpr std::string_view kOpen = "<Code>";
  constexpr std::string_view kClose = "</Code>";
  // Looks at the first Code element only. A 403 body with "<Code> AccessDenied </Code>" adds ":
  // AccessDenied" after the status; a missing closing tag or a code that is not plain leaves the
  // status alone. Nothing else from the body enters the message.
  const std::size_t open = body.find(kOpen);
  if (open != std::string_view::npos) {
    const std::size_t start = open + kOpen.size();
    const std::size_t close = body.find(kClose, start);
    if (close != std::string_view::npos) {
      const std::string_view code = infrastructure::trim(body.substr(start, close - start));
      if (is_plain_code(code)) {
        return fmt::format("PDF upload failed with status {}: {}", status_line(status), code);
      }
    }
  }
  return fmt::format("PDF upload failed with status {}", status_line(status));
}

std::chrono::milliseconds upload_timeout(const infrastructure::config::AppConfig& config,
                                         std::uintmax_t file_size) {
  const std::uint64_t configured = config.timeouts.file_upload_timeout;
  // The comparison is strict: a file of exactly 104,857,600 bytes keeps the configured timeout.
  // One byte more applies the floor, so 300 configured seconds become 600 while 900 stay 900.
  return file_size > kLargeUploadBytes
             ? seconds_at_least(configured, kLargeUploadTimeoutFloorSeconds)
             : seconds(configured);
}

Result<UploadedPdf> upload_to_r2(const std::filesystem::path& pdf_path, std::uint32_t page_count,
                                 infrastructure::concurrency::ConcurrencyController& controller,
                                 std::stop_token cancel,
                                 const infrastructure::config::AppConfig& config) {
  auto device_id = job_api_device_id();
  if (!device_id) {
    return fail(std::move(device_id.error()));
  }
  // The size is needed before the client exists, because the timeout depends on it. The same
  // number is declared in the reservation and compared again before the transfer.
  struct stat info {};
  if (::stat(pdf_path.c_str(), &info) != 0) {
    return fail(AppError::file_operation(
        fmt::format("Failed to stat PDF upload: {}", std::strerror(errno))));
  }
  const auto size = static_cast<std::uintmax_t>(info.st_size);

  auto client = infrastructure::build_http_client(upload_timeout(config, size), true);
  if (!client) {
    return fail(std::move(client.error()));
  }

  const json reservation = {{"content_type", "application/pdf"},
                            {"device_id", *device_id},
                            {"file_size", size},
                            {"page_count", page_count}};
  // Only checks the shape and throws the parsed job away; its error text becomes part of the
  // "Invalid Landing response" message. The values themselves are read from the returned data
  // further down.
  const DataReader reader = [](const json& data) -> std::expected<void, std::string> {
    auto job = read_create_job_data(data);
    if (!job) {
      return std::unexpected(job.error());
    }
    return {};
  };
  auto data = send_api(*client,
                       job_api_request(landing_base_url(config.auth.landing_root) + "/api/jobs",
                                       reservation, *device_id),
                       reader, cancel);
  if (!data) {
    return fail(std::move(data.error()));
  }
  auto job = read_create_job_data(*data);
  if (!job) {  // already checked by the reader
    return fail(AppError::parse(fmt::format("Invalid Landing response: {}", job.error())));
  }
  // The server has created the job by now, so the controller gets its id before the file checks
  // and the transfer, either of which can end this function early.
  controller.set_job(job->job_id);

  // The transfer streams the file from disk; it is checked here so that an unreadable or
  // changed file is reported as such rather than as a transport failure.
  {
    const int fd = ::open(pdf_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      return fail(AppError::file_operation(
          fmt::format("Failed to read PDF for upload: {}", std::strerror(errno))));
    }
    struct stat opened {};
    const bool stat_ok = ::fstat(fd, &opened) == 0;
    // Saved before close, which may set errno itself and hide the reason fstat failed.
    const int stat_errno = errno;
    ::close(fd);
    if (!stat_ok) {
      return fail(AppError::file_operation(
          fmt::format("Failed to read PDF for upload: {}", std::strerror(stat_errno))));
    }
    // Opening a directory read-only succeeds on POSIX systems, so it is caught here and reported
    // as EISDIR; other kinds that are not regular files give EINVAL.
    if (!S_ISREG(opened.st_mode)) {
      return fail(AppError::file_operation(
          fmt::format("Failed to read PDF for upload: {}",
                      std::strerror(S_ISDIR(opened.st_mode) ? EISDIR : EINVAL))));
    }
    // The reservation promised the size measured at the start, so a file that has grown or shrunk
    // since is not sent.
    if (static_cast<std::uintmax_t>(opened.st_size) != size) {
      return fail(AppError::api("File size changed during upload"));
    }
  }

  HttpRequest put;
  put.method = "PUT";
  // The request goes to the address from the reservation and carries only the content type,
  // without the device header of the job API.
  put.url = job->upload_url;
  put.headers = {{"Content-Type", "application/pdf"}};
  put.body_file = pdf_path;
  const auto stored = client->send(put, cancel);
  if (!stored) {
    if (stored.error().cancelled()) {
      return fail(infrastructure::conversion_canceled());
    }
    // The upload address is cut out of the transport's message, so that it does not appear in the
    // error passed to the caller.
    return fail(AppError::network(
        fmt::format("Failed to upload PDF: {}", without(stored.error().message, put.url))));
  }
  if (is_success(stored->status)) {
    return UploadedPdf{.job_id = std::move(job->job_id), .r2_key = std::move(job->r2_key)};
  }
  // A reply that cannot be read as text counts as empty, which leaves an error with the status
  // alone.
  const std::string text = reply_text(*stored).value_or(std::string());
  return fail(AppError::api(format_r2_upload_error(stored->status, text)));
}

Result<void> cancel_conversion_job(std::string_view job_id,
                                   const infrastructure::config::AppConfig& config) {
  // The object starts empty because acknowledge adds the only field this call sends, the device
  // id.
  return acknowledge(config, job_id, "cancel", json::object());
}

Result<void> complete_job(std::string_view job_id, bool succeeded,
                          const infrastructure::config::AppConfig& config) {
  // The outcome is sent in two forms that must match: a failed job carries status "failed" and
  // succeeded false.
  return acknowledge(
      config, job_id, "complete",
      json{{"status", succeeded ? "completed" : "failed"}, {"succeeded", succeeded}});
}

}  // namespace tessarine::services::cloudflare_r2

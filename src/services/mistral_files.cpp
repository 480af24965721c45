/*
 * Uploads a PDF to Mistral and returns a signed download address with a guard that owes the
 * deletion of the uploaded file. An upload checks the key and the file on disk, posts the file,
 * reads its id, then requests and checks the address. Once the id is known, each failure path
 * deletes the file, either directly or through a guard on the background spawner. The requests and
 * the guard share one HTTP client, so a deletion can run after the call has returned.
 */
#include "services/mistral_files.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "infrastructure/json_strict.hpp"
#include "infrastructure/logging.hpp"
#include "infrastructure/loopback_url.hpp"
#include "infrastructure/text/unicode.hpp"
#include "infrastructure/text/utf8_check.hpp"
#include "services/request_support.hpp"

namespace tessarine::services::mistral_files {
namespace {

constexpr std::string_view kLogTarget = "tessarine::services::mistral_files";

using infrastructure::AppError;
using infrastructure::fail;
using infrastructure::HttpClient;
using infrastructure::HttpRequest;
using infrastructure::Result;

// Lower bound, in seconds, passed to seconds_at_least with the configured upload time-out.
// Deletions through the same client run under the resulting time-out too.
constexpr std::uint64_t kUploadTimeoutFloorSeconds = 600;

std::string bearer(std::string_view trimmed_key) {
  return "Bearer " + std::string(trimmed_key);
}

// The id comes from a reply, so it is encoded as one path segment before it joins the address.
std::string file_url(std::string_view files_url, std::string_view file_id) {
  return std::string(files_url) + "/" + encode_path_segment(file_id);
}

// The string member `key` of a JSON object reply (other members ignored, repeats refused).
std::expected<std::string, std::string> read_reply_string(std::string_view body,
                                                          std::string_view key) {
  // Failures come back as plain text for the caller to wrap: a body of [] gives "expected an
  // object, found array".
  auto parsed = infrastructure::parse_json_strict(body);
  if (!parsed) {
    return std::unexpected(parsed.error());
  }
  if (!parsed->is_object()) {
    return std::unexpected(fmt::format("expected an object, found {}", parsed->type_name()));
  }
  return infrastructure::read_string(*parsed, key);
}

// Whether the file can be opened for reading now (the transfer opens it again to stream it).
std::expected<void, std::string> check_readable(const std::filesystem::path& path) {
  // Reading the size needs no read permission on the file itself, so only an open reveals a
  // permission problem before any network work starts.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return std::unexpected(std::string(std::strerror(errno)));
  }
  ::close(fd);
  return {};
}

}  // namespace

// An unset and an empty override both give the public address silently; a refused one gives it
// too, but with a warning that names the variable and not its value.
std::string mistral_base_url_from(std::optional<std::string_view> override_value) {
  if (!override_value || override_value->empty()) {
    return std::string(kMistralBaseUrl);
  }
  std::string value(*override_value);
  while (value.ends_with('/')) {
    value.pop_back();
  }
  if (!infrastructure::is_loopback_http_url(value)) {
    LOG_WARN(kLogTarget, "Ignoring {}: only loopback addresses are accepted",
             kMistralBaseUrlVariable);
    return std::string(kMistralBaseUrl);
  }
  return value;
}

std::string mistral_base_url() {
  const char* value = std::getenv(kMistralBaseUrlVariable);
  // A string_view must not be built from a null pointer, so an unset variable is mapped to
  // nullopt.
  return mistral_base_url_from(value == nullptr ? std::nullopt
                                                : std::optional<std::string_view>(value));
}

// Does not recognise success, so callers must test the status first. A 503 gives the "temporarily
// unavailable" text, while a 404 during "upload" falls through to "Mistral upload failed (HTTP
// 404)."
infrastructure::AppError mistral_http_error(std::string_view operation, long status) {
  using infrastructure::AppError;
  switch (status) {
    case 401:
    case 403:
      return AppError::api("Mistral rejected this API key. Check the key and try again.");
    case 402:
      return AppError::api("This Mistral account cannot cover the requested processing cost.");
    case 413:
      return AppError::api(
          "Mistral could not accept this PDF. Split it into smaller files and try again.");
    case 429:
      return AppError::api("Mistral is rate-limiting this API key. Wait and try again.");
    default:
      break;
  }
  if (status >= 500 && status <= 599) {
    return AppError::api("Mistral is temporarily unavailable. Try again later.");
  }
  return AppError::api(fmt::format("Mistral {} failed (HTTP {}).", operation, status));
}

MistralFileGuard::MistralFileGuard(std::string api_key, std::string file_id, std::string files_url,
                                   std::shared_ptr<const infrastructure::HttpClient> client,
                                   BackgroundSpawner background)
    : api_key_(std::move(api_key)),
      file_id_(std::move(file_id)),
      files_url_(std::move(files_url)),
      client_(std::move(client)),
      background_(std::move(background)) {}

// Marks the source as cleaned, so its destructor does nothing and exactly one guard keeps the duty
// to delete.
MistralFileGuard::MistralFileGuard(MistralFileGuard&& other) noexcept
    : api_key_(std::move(other.api_key_)),
      file_id_(std::move(other.file_id_)),
      files_url_(std::move(other.files_url_)),
      client_(std::move(other.client_)),
      background_(std::move(other.background_)),
      cleaned_(std::exchange(other.cleaned_, true)) {}

MistralFileGuard::~MistralFileGuard() {
  if (cleaned_ || !client_ || !background_) {
    return;
  }
  try {
    // The task takes over the key, id, address and client, because the guard's members are gone by
    // the time it may run. Its result is dropped: this is the last attempt. An exception leaving a
    // destructor would end the process, hence the catch-all below.
    background_(
        [key = std::move(api_key_), id = std::move(file_id_), files = std::move(files_url_),
         client = std::move(client_)] { (void)delete_file(*client, key.value(), files, id); });
  } catch (...) {
    // Nowhere to run the deletion: the file stays, as when no background runner exists.
  }
}

void MistralFileGuard::cleanup() {
  // A failed deletion leaves cleaned_ false, so the destructor tries once more. Calling this again
  // after a success is harmless, since delete_file counts 404 as gone.
  if (client_ && delete_file(*client_, api_key_.value(), files_url_, file_id_)) {
    cleaned_ = true;
  }
}

std::string mistral_files_url() {
  return mistral_base_url() + "/v1/files";
}

bool delete_file(const HttpClient& client, std::string_view api_key, std::string_view files_url,
                 std::string_view file_id) {
  HttpRequest request;
  request.method = "DELETE";
  request.url = file_url(files_url, file_id);
  request.headers = {{"Authorization", bearer(api_key)}};
  // Sent without a stop token, so a cancelled conversion can still remove its file.
  const auto response = client.send(request);
  if (!response) {
    LOG_WARN(kLogTarget, "Mistral temporary file cleanup failed: file_id={}, error_kind={}",
             file_id, response.error().timed_out() ? "timeout" : "network");
    return false;
  }
  if (response->status == 404 || is_success(response->status)) {
    return true;
  }
  LOG_WARN(kLogTarget, "Mistral temporary file cleanup failed: file_id={}, status={}", file_id,
           status_line(response->status));
  return false;
}

Result<MistralUpload> upload_pdf_to_mistral(const std::filesystem::path& pdf_path,
                                            std::string_view api_key, std::stop_token cancel,
                                            BackgroundSpawner background,
                                            const infrastructure::config::AppConfig& config) {
  const std::string key(infrastructure::trim(api_key));
  if (key.empty()) {
    return fail(AppError::bad_request("Mistral API key is required"));
  }

  std::error_code error;
  const auto status = std::filesystem::status(pdf_path, error);
  if (error) {
    return fail(
        AppError::file_operation(fmt::format("Failed to read PDF metadata: {}", error.message())));
  }
  std::uintmax_t size = 0;
  if (std::filesystem::is_regular_file(status)) {
    size = std::filesystem::file_size(pdf_path, error);
    if (error) {
      return fail(AppError::file_operation(
          fmt::format("Failed to read PDF metadata: {}", error.message())));
    }
  }
  // A directory or other non-regular file reaches this test with size 0 and gets the same message
  // as an empty PDF.
  if (!std::filesystem::is_regular_file(status) || size == 0) {
    return fail(AppError::bad_request("The selected PDF is empty or unavailable"));
  }

  const std::string last_component = pdf_path.filename().string();
  // The name goes out as form data, so one that is not valid UTF-8 is replaced by "document.pdf";
  // the file is still read from its real path.
  const std::string upload_name =
      infrastructure::is_valid_utf8(last_component) && !last_component.empty()
          ? last_component
          : std::string("document.pdf");

  if (auto readable = check_readable(pdf_path); !readable) {
    return fail(AppError::file_operation(fmt::format("Failed to open PDF: {}", readable.error())));
  }

  HttpRequest upload;
  upload.method = "POST";
  // Read once and reused for the upload, the address request and the deletion: the environment is
  // consulted on every call of mistral_files_url, and a change in between would send them to
  // different hosts.
  const std::string files_url = mistral_files_url();
  upload.url = files_url;
  upload.headers = {{"Authorization", bearer(key)}};
  upload.multipart = {
      {.name = "purpose", .data = "ocr"},
      {.name = "visibility", .data = "user"},
      {.name = "file",
       .file_path = pdf_path,
       .filename = upload_name,
       .content_type = std::string("application/pdf")},
  };

  auto built = infrastructure::build_http_client(
      seconds_at_least(config.timeouts.file_upload_timeout, kUploadTimeoutFloorSeconds), true);
  if (!built) {
    return fail(std::move(built.error()));
  }
  // Shared with the guard and any background deletion, which may outlive this call.
  const auto client = std::make_shared<const HttpClient>(std::move(*built));

  LOG_INFO(kLogTarget, "Uploading PDF to Mistral ({} bytes)", size);
  const auto uploaded = client->send(upload, cancel);
  if (!uploaded) {
    // Cancellation is told apart from other transport errors so that the caller gets the common
    // cancel error and not a network failure.
    if (uploaded.error().cancelled()) {
      return fail(infrastructure::conversion_canceled());
    }
    return fail(AppError::network(
        fmt::format("Mistral upload failed: {}", without(uploaded.error().message, key))));
  }
  if (!is_success(uploaded->status)) {
    return fail(mistral_http_error("upload", uploaded->status));
  }
  auto file_id = read_reply_string(uploaded->body, "id");
  if (!file_id) {
    return fail(
        AppError::parse(fmt::format("Mistral upload response was invalid: {}", file_id.error())));
  }
  // An empty id would make file_url point at the collection itself, with a trailing slash, instead
  // of at one file.
  if (infrastructure::trim(*file_id).empty()) {
    return fail(AppError::parse("Mistral upload response did not include a file ID"));
  }
  const std::string& id = *file_id;  // used exactly as received from here on

  // Blocks until the deletion is answered or times out, and ignores the outcome, so the original
  // error is what the caller sees. It captures by reference and must not outlive this call.
  const auto delete_now = [&] { (void)delete_file(*client, key, files_url, id); };

  HttpRequest signed_request;
  signed_request.method = "GET";
  signed_request.url = file_url(files_url, id) + "/url?expiry=1";
  signed_request.headers = {{"Authorization", bearer(key)}};
  const auto signed_reply = client->send(signed_request, cancel);
  if (!signed_reply) {
    if (signed_reply.error().cancelled()) {
      delete_now();
      return fail(infrastructure::conversion_canceled());
    }
    // The file exists on Mistral's side but nothing will use it: delete it without delaying
    // the error.
    MistralFileGuard orphan(key, id, files_url, client, background);
    // The orphan guard is destroyed as this return leaves the block, and its destructor hands the
    // deletion to the spawner. That is why background was copied into it and why it needs no
    // explicit call.
    return fail(AppError::network(fmt::format("Failed to request Mistral signed URL: {}",
                                              without(signed_reply.error().message, key))));
  }
  if (!is_success(signed_reply->status)) {
    delete_now();
    return fail(mistral_http_error("signed URL", signed_reply->status));
  }
  auto signed_url = read_reply_string(signed_reply->body, "url");
  if (!signed_url) {
    delete_now();
    // The reply carries the signed address, which is a secret, so the reader's error passes
    // through without_read_text before it enters the message.
    return fail(AppError::parse(fmt::format("Mistral signed URL response was invalid: {}",
                                            without_read_text(signed_url.error()))));
  }
  if (signed_url->size() <= 7 || !signed_url->starts_with("https://")) {
    delete_now();
    return fail(AppError::parse("Mistral returned an invalid signed URL"));
  }
  // From here the caller holds the duty to delete through the guard. Moving background is fine
  // because its only other use is in a branch that has already returned.
  return MistralUpload{
      .guard = MistralFileGuard(key, id, files_url, client, std::move(background)),
      .signed_url = std::move(*signed_url),
  };
}

}  // namespace tessarine::services::mistral_files

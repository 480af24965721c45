/*
 * Runs OCR on pages of a PDF by one of two routes and returns the same parsed response type from
 * both. The direct route sends a signed document address to Mistral under the user's key; the
 * managed route names a job and is authorised with this device's id, for either a set of pages or
 * a single fallback page. Each route sends one blocking request, then checks transport, status and
 * body, and turns a failure at any step into an error of its own kind.
 */
#include "services/pdf_bridge.hpp"

#include <fmt/format.h>

#include "infrastructure/logging.hpp"
#include "infrastructure/text/unicode.hpp"
#include "infrastructure/text/utf8_check.hpp"
#include "services/cloudflare_r2.hpp"
#include "services/mistral_files.hpp"
#include "services/request_support.hpp"

namespace tessarine::services::pdf_bridge {
namespace {

using infrastructure::AppError;
using infrastructure::fail;
using infrastructure::HttpRequest;
using infrastructure::Result;

constexpr std::string_view kLogTarget = "tessarine::services::pdf_bridge";
constexpr std::uint64_t kOcrTimeoutFloorSeconds = 600;
constexpr std::uint64_t kFallbackTimeoutFloorSeconds = 300;
// Counted in bytes, not characters: a 2,000-byte refusal adds at most 500 bytes to the error text.
constexpr std::size_t kQuotedReplyBytes = 500;

// The texts of one managed request kind ("Managed OCR" or "Managed fallback").
struct ManagedTexts {
  // These are format strings filled in at run time, so the compiler does not check their
  // placeholders. The refused text takes two arguments, the status line and the quoted reply; the
  // other three take one. A placeholder without an argument makes fmt throw.
  std::string_view transport;
  std::string_view unreadable;
  std::string_view refused;
  std::string_view unparsable;
};

constexpr ManagedTexts kOcrTexts{
    "Managed OCR HTTP request failed: {}", "Failed to read Managed OCR response: {}",
    "Managed OCR failed with status {}: {}", "Failed to parse Managed OCR response: {}"};
constexpr ManagedTexts kFallbackTexts{
    "Managed fallback HTTP request failed: {}", "Failed to read Managed fallback response: {}",
    "Managed fallback failed with status {}: {}", "Failed to parse Managed fallback response: {}"};

// Shared by the managed OCR and fallback calls, which differ only in action, time-out,
// cancellation and texts. The device id is obtained first, so without one no client is built and
// nothing is sent.
Result<MistralOcrResponse> managed_request(std::string_view job_id, std::string_view action,
                                           std::span<const std::uint32_t> pages,
                                           std::chrono::milliseconds timeout,
                                           std::stop_token cancel, const ManagedTexts& texts,
                                           const infrastructure::config::AppConfig& config) {
  auto device_id = cloudflare_r2::job_api_device_id();
  if (!device_id) {
    return fail(std::move(device_id.error()));
  }
  auto client = infrastructure::build_http_client(timeout, true);
  if (!client) {
    return fail(std::move(client.error()));
  }
  // A list of pairs that each start with a string becomes a JSON object, so pages 0 and 2 give
  // "pages":[0,2] beside the device id. The id is also passed to job_api_request below.
  const nlohmann::json body = {{"device_id", *device_id},
                               {"pages", std::vector<std::uint32_t>(pages.begin(), pages.end())}};
  const std::string url =
      fmt::format("{}/api/jobs/{}/{}", landing_base_url(config.auth.landing_root),
                  encode_path_segment(job_id), action);
  const auto response = client->send(cloudflare_r2::job_api_request(url, body, *device_id), cancel);
  if (!response) {
    if (response.error().cancelled()) {
      return fail(infrastructure::conversion_canceled());
    }
    return fail(
        AppError::network(fmt::format(fmt::runtime(texts.transport), response.error().message)));
  }
  // The body is read before the status is checked because a refusal quotes it. An unreadable body
  // is therefore reported as a network error even when the status was a failure too.
  const auto text = reply_text(*response);
  if (!text) {
    return fail(AppError::network(fmt::format(fmt::runtime(texts.unreadable), text.error())));
  }
  if (!is_success(response->status)) {
    return fail(
        AppError::api(fmt::format(fmt::runtime(texts.refused), status_line(response->status),
                                  infrastructure::utf8_prefix(*text, kQuotedReplyBytes))));
  }
  auto reading = ocr::mistral_ocr::read_mistral_ocr_response(*text);
  if (!reading) {
    return fail(AppError::parse(fmt::format(fmt::runtime(texts.unparsable), reading.error())));
  }
  return std::move(*reading);
}

}  // namespace

// The address and the page numbers go in as given; nothing is checked here. The ordered JSON type
// keeps the members in the order they are assigned.
std::string mistral_ocr_request_body(std::string_view signed_url,
                                     std::span<const std::uint32_t> pages,
                                     bool include_image_base64) {
  nlohmann::ordered_json body;
  body["model"] = "mistral-ocr-latest";
  body["document"] = {{"type", "document_url"}, {"document_url", std::string(signed_url)}};
  body["include_image_base64"] = include_image_base64;
  body["pages"] = std::vector<std::uint32_t>(pages.begin(), pages.end());
  body["extract_header"] = true;
  body["extract_footer"] = true;
  // Invalid UTF-8 in the address is replaced rather than thrown on.
  return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Needs a signed address that is still valid when Mistral fetches the document, as the PDF itself
// is not sent. A blank key is refused before any client is built.
Result<MistralOcrResponse> perform_pdf_ocr_via_mistral(
    std::string_view signed_url, std::span<const std::uint32_t> pages, std::string_view api_key,
    bool include_image_base64, std::stop_token cancel,
    const infrastructure::config::AppConfig& config) {
  const std::string key(infrastructure::trim(api_key));
  if (key.empty()) {
    return fail(AppError::bad_request("A Mistral API key is required for PDF OCR"));
  }
  auto client = infrastructure::build_http_client(
      seconds_at_least(config.timeouts.http_request_timeout, kOcrTimeoutFloorSeconds), true);
  if (!client) {
    return fail(std::move(client.error()));
  }
  HttpRequest request;
  request.method = "POST";
  request.url = mistral_files::mistral_base_url() + "/v1/ocr";
  request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + key}};
  request.body = mistral_ocr_request_body(signed_url, pages, include_image_base64);
  LOG_INFO(kLogTarget, "Requesting Mistral OCR for {} page(s)", pages.size());
  const auto response = client->send(request, cancel);
  if (!response) {
    if (response.error().cancelled()) {
      return fail(infrastructure::conversion_canceled());
    }
    return fail(AppError::network(
        fmt::format("Failed to call Mistral OCR: {}",
                    without(without(response.error().message, key), signed_url))));
  }
  // Unlike the managed route, a refused reply is judged by its status alone, and its body is
  // neither read nor quoted.
  if (!is_success(response->status)) {
    return fail(mistral_files::mistral_http_error("OCR", response->status));
  }
  const auto text = reply_text(*response);
  if (!text) {
    return fail(
        AppError::network(fmt::format("Failed to read Mistral OCR response: {}", text.error())));
  }
  auto reading = ocr::mistral_ocr::read_mistral_ocr_response(*text);
  if (!reading) {
    return fail(
        AppError::parse(fmt::format("Failed to parse Mistral OCR response: {}", reading.error())));
  }
  return std::move(*reading);
}

Result<MistralOcrResponse> perform_managed_ocr(std::string_view job_id,
                                               std::span<const std::uint32_t> pages,
                                               std::stop_token cancel,
                                               const infrastructure::config::AppConfig& config) {
  return managed_request(
      job_id, "ocr", pages,
      seconds_at_least(config.timeouts.http_request_timeout, kOcrTimeoutFloorSeconds), cancel,
      kOcrTexts, config);
}

Result<MistralOcrResponse> perform_managed_fallback(
    std::string_view job_id, std::uint32_t page_index,
    const infrastructure::config::AppConfig& config) {
  // The job API takes a list of pages, so the single index is wrapped in an array that lives until
  // the blocking call returns.
  const std::uint32_t pages[] = {page_index};
  return managed_request(
      job_id, "fallback", pages,
      seconds_at_least(config.timeouts.http_request_timeout, kFallbackTimeoutFloorSeconds), {},
      kFallbackTexts, config);
}

}  // namespace tessarine::services::pdf_bridge

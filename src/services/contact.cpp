/*
 * Checks a support message, posts it as JSON and turns the outcome into either success or one
 * displayable text. Control runs straight down and stops at the first failure: length, client,
 * transport, reply format, then the server's verdict. No state outlives a call, and nothing is
 * retried.
 */
#include "services/contact.hpp"

#include <chrono>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "infrastructure/http_client.hpp"
#include "infrastructure/json_or_null.hpp"
#include "infrastructure/json_strict.hpp"
#include "infrastructure/text/unicode.hpp"
#include "services/request_support.hpp"
#include "services/worker_client.hpp"

namespace tessarine::services::contact {
namespace {

constexpr std::chrono::seconds kTimeout{20};
constexpr std::size_t kShortest = 5;
constexpr std::size_t kLongest = 4000;

struct ContactResponse {
  bool success = false;
  std::optional<std::string> error;
};

// The outer layer of `error` tells whether the field could be read, the inner one whether it holds
// a text; an unreadable field rejects the whole reply.
std::optional<ContactResponse> read_response(std::string_view body) {
  auto parsed = infrastructure::parse_json_strict(body);
  if (!parsed || !parsed->is_object()) {
    return std::nullopt;
  }
  auto success = infrastructure::read_bool(*parsed, "success");
  auto error = infrastructure::read_optional_string(*parsed, "error");
  if (!success || !error) {
    return std::nullopt;
  }
  return ContactResponse{*success, std::move(*error)};
}

}  // namespace

std::string contact_request_body(std::string_view trimmed_message,
                                 const std::optional<std::string>& website) {
  // The ordered type keeps insertion order, so `message` is written before `website`.
  nlohmann::ordered_json body;
  body["message"] = std::string(trimmed_message);
  body["website"] = infrastructure::json_or_null(website);
  return body.dump();
}

std::expected<void, std::string> submit_contact_message(
    std::string_view message, const std::optional<std::string>& website,
    const infrastructure::config::AppConfig& config) {
  const std::string_view trimmed = infrastructure::trim(message);
  const std::size_t length = infrastructure::char_count(trimmed);
  // Both bounds are inclusive and apply after trimming: "  hi  " counts as 2 and is refused before
  // any request. The text below repeats the limits, so change them together.
  if (length < kShortest || length > kLongest) {
    return std::unexpected(std::string("Message must be between 5 and 4000 characters"));
  }
  auto client = infrastructure::build_http_client(kTimeout, true);
  if (!client) {
    return std::unexpected(client.error().display());
  }
  infrastructure::HttpRequest request;
  request.method = "POST";
  request.url = landing_base_url(config.auth.landing_root) + "/api/contact";
  request.headers = {{"Content-Type", "application/json"}};
  request.body = contact_request_body(trimmed, website);
  auto response = client->send(request);
  if (!response) {
    return std::unexpected(fmt::format("Could not reach support: {}", response.error().message));
  }
  const std::string status = worker_client::status_with_reason(response->status);
  // The body is read before the status is judged, so a 502 with an HTML page is reported as an
  // invalid response.
  auto reply = read_response(response->body);
  if (!reply) {
    return std::unexpected(fmt::format("Support returned an invalid response (HTTP {})", status));
  }
  // Both must agree: a 200 with `success` false still fails, as does a 500 with `success` true.
  if (response->status >= 200 && response->status <= 299 && reply->success) {
    return {};
  }
  if (reply->error) {
    return std::unexpected(std::move(*reply->error));
  }
  return std::unexpected(fmt::format("Support request failed (HTTP {})", status));
}

}  // namespace tessarine::services::contact

/*
 * Exchanges in-app notices with the web API and sorts the outcome of an exchange into data or a
 * typed error. create gathers the base address, the installation identifier and the HTTP client,
 * and fails if the client or the identifier cannot be had. Both notice calls prepare a request and
 * pass through send_request_json, which sends it, reads the envelope, lets the caller's check look
 * at the data and then weighs status and success flag. The latest-notice call gets there through
 * send_request, which turns the checked JSON into a typed value.
 */
#include "services/worker_client.hpp"

#include <chrono>

#include <fmt/format.h>

#include "infrastructure/device_id.hpp"
#include "infrastructure/json_strict.hpp"
#include "services/request_support.hpp"

namespace tessarine::services::worker_client {
namespace {

using infrastructure::AppError;
using infrastructure::fail;
using infrastructure::Result;

constexpr std::chrono::seconds kTimeout{30};

}  // namespace

std::expected<AppNotification, std::string> read_app_notification(const nlohmann::json& value) {
  if (!value.is_object()) {
    return std::unexpected(std::string("invalid type: expected a notification object"));
  }
  AppNotification notification;
  // Fields are read in a fixed order and the first unreadable one ends the reading, so a notice
  // with several bad fields reports just the first.
  auto version = infrastructure::read_u64(value, "version");
  if (!version) {
    return std::unexpected(version.error());
  }
  notification.version = *version;
  auto title = infrastructure::read_string(value, "title");
  if (!title) {
    return std::unexpected(title.error());
  }
  notification.title = std::move(*title);
  auto body = infrastructure::read_string(value, "body_html");
  if (!body) {
    return std::unexpected(body.error());
  }
  notification.body_html = std::move(*body);
  auto count = infrastructure::read_u64(value, "read_count");
  if (!count) {
    return std::unexpected(count.error());
  }
  notification.read_count = *count;
  auto created = infrastructure::read_string(value, "created_at");
  if (!created) {
    return std::unexpected(created.error());
  }
  notification.created_at = std::move(*created);
  return notification;
}

nlohmann::ordered_json to_json(const AppNotification& notification) {
  nlohmann::ordered_json out;
  out["version"] = notification.version;
  out["title"] = notification.title;
  out["body_html"] = notification.body_html;
  out["read_count"] = notification.read_count;
  out["created_at"] = notification.created_at;
  return out;
}

std::string status_with_reason(long status) {
  std::string line = status_line(status);
  // status_line answers with the bare number when it knows no phrase, so equality with the number
  // marks an unknown code: 599 becomes "599 <unknown status code>".
  if (line == std::to_string(status)) {
    line += " <unknown status code>";
  }
  return line;
}

Result<WorkerClient> WorkerClient::create(const infrastructure::config::AppConfig& config) {
  auto client = infrastructure::build_http_client(kTimeout, true);
  if (!client) {
    return fail(std::move(client.error()));
  }
  std::string base_url = landing_base_url(config.auth.landing_root);
  auto device_id = infrastructure::get_device_fingerprint();
  if (!device_id) {
    // The identifier's failure is rewrapped, so callers see an Authentication error whatever kind
    // it had before.
    return fail(AppError::authentication(device_id.error().display()));
  }
  return WorkerClient(std::move(base_url), std::move(*device_id), std::move(*client));
}

Result<nlohmann::json> WorkerClient::send_request_json(
    const infrastructure::HttpRequest& request,
    const std::function<std::expected<void, std::string>(const nlohmann::json&)>& check_data)
    const {
  auto response = client_.send(request);
  if (!response) {
    return fail(AppError::network(response.error().message));
  }
  const std::string status = status_with_reason(response->status);
  // The envelope is read before the status is judged, because a failed request may carry the
  // server's own error text. The price is that a 502 with an HTML page ends as a Parse error,
  // which is why that message includes the status.
  auto reply = read_api_envelope(response->body);
  // Data is checked whatever the status, so an error reply with unfit data is reported as
  // unreadable and its error text is not used. An empty check_data accepts what is there.
  if (reply && reply->data && check_data) {
    if (auto checked = check_data(*reply->data); !checked) {
      reply = std::unexpected(checked.error());
    }
  }
  if (!reply) {
    return fail(AppError::parse(
        fmt::format("Invalid Tessarine API response (HTTP {}): {}", status, reply.error())));
  }
  // Both signs of success are needed: a 200 with success false falls through to the server's error
  // texts below.
  if (response->status >= 200 && response->status <= 299 && reply->success) {
    if (!reply->data) {
      return fail(AppError::api("Tessarine API response missing data"));
    }
    return std::move(*reply->data);
  }
  if (reply->error) {
    return fail(AppError::api(std::move(*reply->error)));
  }
  if (reply->message) {
    return fail(AppError::api(std::move(*reply->message)));
  }
  return fail(AppError::api(fmt::format("Tessarine API request failed (HTTP {})", status)));
}

Result<std::optional<AppNotification>> WorkerClient::get_latest_app_notification() const {
  infrastructure::HttpRequest request;
  request.method = "GET";
  request.url = base_url_ + "/api/app-notifications/latest";
  // send_request runs this reader twice on the same data, first as a check and then for the value,
  // which it takes without testing again. The reader must therefore give the same answer both
  // times and have no side effects.
  return send_request<std::optional<AppNotification>>(
      request,
      [](const nlohmann::json& data) -> std::expected<std::optional<AppNotification>, std::string> {
        if (!data.is_object()) {
          return std::unexpected(std::string("invalid type: expected an object"));
        }
        auto found = data.find("notification");
        // Having no notice is a normal answer, so this yields an empty optional inside a
        // successful result.
        if (found == data.end() || found->is_null()) {
          return std::optional<AppNotification>();
        }
        auto notification = read_app_notification(*found);
        if (!notification) {
          return std::unexpected(notification.error());
        }
        return std::optional<AppNotification>(std::move(*notification));
      });
}

Result<void> WorkerClient::report_app_notification_read(std::uint64_t version) const {
  infrastructure::HttpRequest request;
  request.method = "POST";
  request.url = fmt::format("{}/api/app-notifications/{}/read", base_url_, version);
  // The empty braces make an empty check function, so the content of the data is not examined;
  // missing or null data still fails in send_request_json.
  auto data = send_request_json(request, {});
  if (!data) {
    return fail(std::move(data.error()));
  }
  return {};
}

}  // namespace tessarine::services::worker_client

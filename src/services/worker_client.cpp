#include "services/worker_client.hpp"

#include <chrono>

#include <fmt/format.h>

#include "infrastructure/device_id.hpp"
#include "services/request_support.hpp"

namespace tessarine::services::worker_client {
namespace {

using infrastructure::AppError;
using infrastructure::fail;
using infrastructure::Result;

constexpr std::chrono::seconds kTimeout{30};

}  // namespace

std::string status_with_reason(long status) {
  std::string line = status_line(status);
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
  auto reply = read_api_envelope(response->body);
  if (reply && reply->data && check_data) {
    if (auto checked = check_data(*reply->data); !checked) {
      reply = std::unexpected(checked.error());
    }
  }
  if (!reply) {
    return fail(AppError::parse(
        fmt::format("Invalid Tessarine API response (HTTP {}): {}", status, reply.error())));
  }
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

}  // namespace tessarine::services::worker_client

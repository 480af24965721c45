// Client of the maker's web API for the in-app notices: the base address, the installation
// identifier and a 30-second HTTP client, plus the rules
// that turn an exchange into data or an AppError. Made for one command and dropped after it;
// nothing is shared. Blocking network calls: use it from a worker task.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "infrastructure/config.hpp"
#include "infrastructure/error.hpp"
#include "infrastructure/http_client.hpp"

namespace tessarine::services::worker_client {

// "404 Not Found"; a code without a standard phrase gets "<unknown status code>".
std::string status_with_reason(long status);

// One in-app notice, read from the server and written to the interface with the same keys.
struct AppNotification {
  std::uint64_t version = 0;
  std::string title;
  std::string body_html;
  std::uint64_t read_count = 0;
  std::string created_at;

  bool operator==(const AppNotification&) const = default;
};

// All five keys required; other keys ignored. Error: the reader's description.
std::expected<AppNotification, std::string> read_app_notification(const nlohmann::json& value);
// Compact JSON with the keys in the order above.
nlohmann::ordered_json to_json(const AppNotification& notification);

// Reads the data of a reply: an error text makes the whole reply unreadable.
template <class T>
using DataReader = std::function<std::expected<T, std::string>(const nlohmann::json& data)>;

class WorkerClient {
 public:
  // Builds the 30 s client (environment proxies kept), forms the base address from
  // `config`'s landing_root and reads the installation identifier. Errors: the client
  // builder's Network error unchanged; Authentication with the identifier failure's display.
  static infrastructure::Result<WorkerClient> create(
      const infrastructure::config::AppConfig& config);

  const std::string& base_url() const { return base_url_; }
  const std::string& device_id() const { return device_id_; }
  const infrastructure::HttpClient& client() const { return client_; }

  // Sends one prepared request and returns the `data` of the reply, or Network (not sent, time
  // out, body unreadable), Parse "Invalid Tessarine API response (HTTP {}): {}", Api "Tessarine
  // API response missing data", Api with the server's error, else message, else "Tessarine
  // API request failed (HTTP {})".
  template <class T>
  infrastructure::Result<T> send_request(const infrastructure::HttpRequest& request,
                                         const DataReader<T>& read_data) const {
    auto data = send_request_json(request, [&](const nlohmann::json& value) {
      auto read = read_data(value);
      if (!read) {
        return std::expected<void, std::string>(std::unexpected(read.error()));
      }
      return std::expected<void, std::string>();
    });
    if (!data) {
      return std::unexpected(std::move(data.error()));
    }
    return *read_data(*data);
  }

  // GET {base}/api/app-notifications/latest: the newest notice, or none when the data holds
  // no notice (`notification` null or absent). Errors as send_request.
  infrastructure::Result<std::optional<AppNotification>> get_latest_app_notification() const;
  // POST {base}/api/app-notifications/{version}/read; the data must be present (any value).
  infrastructure::Result<void> report_app_notification_read(std::uint64_t version) const;

  // The same with the data's reader only checking it; answers the data as JSON.
  infrastructure::Result<nlohmann::json> send_request_json(
      const infrastructure::HttpRequest& request,
      const std::function<std::expected<void, std::string>(const nlohmann::json&)>& check_data)
      const;

 private:
  WorkerClient(std::string base_url, std::string device_id, infrastructure::HttpClient client)
      : base_url_(std::move(base_url)),
        device_id_(std::move(device_id)),
        client_(std::move(client)) {}

  std::string base_url_;
  std::string device_id_;
  infrastructure::HttpClient client_;
};

}  // namespace tessarine::services::worker_client

// Small pieces shared by the clients of remote services: path-segment encoding, status lines,
// time-out floors, reply text decoding, the maker's reply envelope and the hand-off of
// background work.
// Stateless; every function may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "infrastructure/http_client.hpp"

namespace tessarine::services {

// Runs a task in the background (detached). An empty spawner means there is nowhere to run
// background work, and callers then skip it.
using BackgroundSpawner = std::function<void(std::function<void()>)>;

// Spawns onto infrastructure::TaskPool::shared().
BackgroundSpawner shared_pool_spawner();

// One URL path segment: every byte except the unreserved ASCII characters (letters, digits,
// "-", ".", "_", "~") becomes "%XX", so an id from a remote reply can never add a path step,
// a query or a fragment.
std::string encode_path_segment(std::string_view segment);

// "404 Not Found": the number, a space and the standard reason phrase (the number alone when
// the status has none).
std::string status_line(long status);
// 200 to 299.
inline bool is_success(long status) {
  return status >= 200 && status <= 299;
}

// The configured number of seconds, but never less than `floor_seconds`.
std::chrono::milliseconds seconds_at_least(std::uint64_t configured, std::uint64_t floor_seconds);
std::chrono::milliseconds seconds(std::uint64_t configured);

// A reply body as UTF-8 text, decoded from the character set its Content-Type names (UTF-8
// when none is named or the name is unknown). Malformed input becomes U+FFFD. Error: the
// converter's message.
std::expected<std::string, std::string> reply_text(const infrastructure::HttpResponse& response);

// The reply envelope of the maker's job and web APIs (except the OCR replies). `data`,
// `error` and `message` are absent when missing or null.
struct ApiEnvelope {
  bool success = false;
  std::optional<nlohmann::json> data;
  std::optional<std::string> error;
  std::optional<std::string> message;
};

// Reads the envelope: one object with the boolean "success"; "error" and "message" strings or
// null; "data" kept as it is; other keys ignored; a repeated key is an error. Error: the
// reader's message.
std::expected<ApiEnvelope, std::string> read_api_envelope(std::string_view text);

// `landing_root` with every trailing "/" removed ("" for an empty or all-slash value).
std::string landing_base_url(std::string_view landing_root);

// `message` with every occurrence of `secret` removed (for client errors that might quote a
// request address).
std::string without(std::string message, std::string_view secret);

// A JSON reader's message without the text it last read, which for a broken reply may hold
// part of a signed or presigned address.
std::string without_read_text(std::string message);

}  // namespace tessarine::services

/*
 * Tests a Mistral key by requesting a one-entry files listing and judging the HTTP status alone.
 */
#include "services/mistral_key_check.hpp"

#include <fmt/format.h>

#include <chrono>

#include "infrastructure/http_client.hpp"
#include "infrastructure/secret_cipher.hpp"
#include "infrastructure/text/unicode.hpp"
#include "services/mistral_files.hpp"

namespace tessarine::services::mistral_files {

using infrastructure::AppError;

infrastructure::Result<void> test_mistral_key(std::string_view api_key) {
  auto client = infrastructure::build_http_client(std::chrono::seconds(30), true);
  if (!client) {
    return infrastructure::fail(client.error());
  }
  infrastructure::HttpRequest request;
  request.method = "GET";
  request.url = mistral_base_url() + "/v1/files?page_size=1";
  // A blank key is not caught here: it goes out with nothing after "Bearer ", and Mistral's status
  // decides.
  request.headers.emplace_back("Authorization",
                               fmt::format("Bearer {}", infrastructure::trim(api_key)));
  auto response = client->send(request);
  // Runs before the result is examined, so the header's copy of the key is wiped on the failure
  // paths as well as on success.
  infrastructure::wipe(request.headers.back().second);
  if (!response) {
    return infrastructure::fail(
        AppError::network(fmt::format("Could not reach Mistral: {}", response.error().message)));
  }
  if (response->status < 200 || response->status > 299) {
    return infrastructure::fail(mistral_http_error("connection test", response->status));
  }
  return {};
}

}  // namespace tessarine::services::mistral_files

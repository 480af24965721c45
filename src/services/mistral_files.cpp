#include "services/mistral_files.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <memory>

#include "infrastructure/logging.hpp"

namespace tessarine::services::mistral_files {
namespace {

constexpr std::string_view kLogTarget = "tessarine::services::mistral_files";

bool is_loopback_ipv4(std::string_view host) {
  int octets = 0;
  int first = -1;
  std::size_t pos = 0;
  while (pos <= host.size()) {
    const std::size_t end = std::min(host.find('.', pos), host.size());
    const std::string_view part = host.substr(pos, end - pos);
    int value = -1;
    const auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (part.empty() || part.size() > 3 || ec != std::errc() || ptr != part.data() + part.size() ||
        value > 255) {
      return false;
    }
    if (octets == 0) {
      first = value;
    }
    ++octets;
    pos = end + 1;
  }
  return octets == 4 && first == 127;
}

bool is_loopback_host(std::string host) {
  std::transform(host.begin(), host.end(), host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return host == "localhost" || host == "[::1]" || is_loopback_ipv4(host);
}

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlFree {
  void operator()(char* text) const { curl_free(text); }
};

std::optional<std::string> url_part(CURLU* url, CURLUPart which) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, 0) != CURLUE_OK || text == nullptr) {
    return std::nullopt;
  }
  std::unique_ptr<char, CurlFree> owned(text);
  return std::string(text);
}

bool is_loopback_http_url(const std::string& value) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, value.c_str(), 0) != CURLUE_OK) {
    return false;
  }
  const auto scheme = url_part(url.get(), CURLUPART_SCHEME);
  const auto host = url_part(url.get(), CURLUPART_HOST);
  return scheme && (*scheme == "http" || *scheme == "https") && host && is_loopback_host(*host) &&
         !url_part(url.get(), CURLUPART_QUERY) && !url_part(url.get(), CURLUPART_FRAGMENT);
}

}  // namespace

std::string mistral_base_url_from(std::optional<std::string_view> override_value) {
  if (!override_value || override_value->empty()) {
    return std::string(kMistralBaseUrl);
  }
  std::string value(*override_value);
  while (value.ends_with('/')) {
    value.pop_back();
  }
  if (!is_loopback_http_url(value)) {
    LOG_WARN(kLogTarget, "Ignoring {}: only loopback addresses are accepted",
             kMistralBaseUrlVariable);
    return std::string(kMistralBaseUrl);
  }
  return value;
}

std::string mistral_base_url() {
  const char* value = std::getenv(kMistralBaseUrlVariable);
  return mistral_base_url_from(value == nullptr ? std::nullopt
                                                : std::optional<std::string_view>(value));
}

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

}  // namespace tessarine::services::mistral_files

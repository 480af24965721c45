#include "infrastructure/loopback_url.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>
#include <string_view>

namespace tessarine::infrastructure {
namespace {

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

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlFree {
  void operator()(char* text) const { curl_free(text); }
};

std::optional<std::string> url_part(CURLU* url, CURLUPart which, unsigned int flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, flags) != CURLUE_OK || text == nullptr) {
    return std::nullopt;
  }
  // Takes ownership before the copy is made, so curl's buffer is freed even if building the string
  // throws.
  std::unique_ptr<char, CurlFree> owned(text);
  return std::string(text);
}

}  // namespace

std::optional<UrlOrigin> url_origin(const std::string& value) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, value.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  auto scheme = url_part(url.get(), CURLUPART_SCHEME);
  auto host = url_part(url.get(), CURLUPART_HOST);
  if (!scheme || !host) {
    return std::nullopt;
  }
  return UrlOrigin{std::move(*scheme), std::move(*host),
                   url_part(url.get(), CURLUPART_PATH, CURLU_URLDECODE).value_or("/"),
                   url_part(url.get(), CURLUPART_QUERY).has_value(),
                   url_part(url.get(), CURLUPART_FRAGMENT).has_value()};
}

bool is_loopback_host(std::string host) {
  std::transform(host.begin(), host.end(), host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return host == "localhost" || host == "[::1]" || is_loopback_ipv4(host);
}

bool is_loopback_http_url(const std::string& value) {
  const auto origin = url_origin(value);
  return origin && (origin->scheme == "http" || origin->scheme == "https") &&
         is_loopback_host(origin->host) && !origin->has_query && !origin->has_fragment;
}

bool secure_or_loopback(const UrlOrigin& origin, bool allow_loopback_http) {
  if (origin.scheme == "https") {
    return true;
  }
  return allow_loopback_http && origin.scheme == "http" && is_loopback_host(origin.host);
}

}  // namespace tessarine::infrastructure

// Which addresses point at this machine: the test hooks of remote services (fake servers on
// 127.0.0.1) accept only those. Pure functions over curl's URL parser; thread-safe.
#pragma once

#include <optional>
#include <string>

namespace tessarine::infrastructure {

struct UrlOrigin {
  std::string scheme;  // lower case, as curl normalises it
  std::string host;    // IPv6 hosts keep their brackets
  std::string path;    // percent-decoded, "/" at least
  bool has_query = false;
  bool has_fragment = false;
};

// The parts of an absolute URL; nullopt when it does not parse or has no host.
std::optional<UrlOrigin> url_origin(const std::string& url);

// "localhost", "[::1]" and 127.0.0.0/8, in any letter case.
bool is_loopback_host(std::string host);

// An http(s) address on a loopback host, without query or fragment.
bool is_loopback_http_url(const std::string& url);

// https always; plain http only to a loopback host, and only when `allow_loopback_http` (a test's
// fake server) permits it.
bool secure_or_loopback(const UrlOrigin& origin, bool allow_loopback_http);

}  // namespace tessarine::infrastructure

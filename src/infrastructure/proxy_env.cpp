/*
 * Chooses the proxy for a request from a snapshot of the proxy variables. proxy_for asks
 * no_proxy_matches first, so an exempt host goes direct whatever else is set; after that the
 * scheme's own variable wins over the general one. Hosts and exemption entries are brought to one
 * form, lower case without brackets or trailing dots, before they are compared. Ports are stripped
 * from entries alone, so the host must be passed without one.
 */
#include "infrastructure/proxy_env.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace tessarine::infrastructure {
namespace {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string read_variable(const char* lower, const char* upper) {
  for (const char* name : {lower, upper}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') {
      return value;
    }
  }
  return {};
}

// Lower case, without IPv6 brackets and without a trailing root dot.
std::string normalize_host(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  while (!host.empty() && host.back() == '.') {
    host.remove_suffix(1);
  }
  return ascii_lower(host);
}

// One NO_PROXY entry reduced to the bare domain or address it names.
std::string normalize_entry(std::string_view entry) {
  if (!entry.empty() && entry.front() == '[') {
    const auto close = entry.find(']');
    entry = close == std::string_view::npos ? entry.substr(1) : entry.substr(1, close - 1);
  } else if (std::count(entry.begin(), entry.end(), ':') == 1) {
    entry = entry.substr(0, entry.find(':'));  // "host:port"
  }
  if (entry.starts_with("*.")) {
    entry.remove_prefix(2);
  }
  while (!entry.empty() && entry.front() == '.') {
    entry.remove_prefix(1);
  }
  return normalize_host(entry);
}

}  // namespace

ProxyEnvironment ProxyEnvironment::from_process() {
  return ProxyEnvironment{
      .http = read_variable("http_proxy", "HTTP_PROXY"),
      .https = read_variable("https_proxy", "HTTPS_PROXY"),
      .all = read_variable("all_proxy", "ALL_PROXY"),
      .no_proxy = read_variable("no_proxy", "NO_PROXY"),
  };
}

bool no_proxy_matches(std::string_view no_proxy, std::string_view host) {
  const std::string wanted = normalize_host(host);
  std::size_t pos = 0;
  while (pos < no_proxy.size()) {
    const std::size_t end = no_proxy.find_first_of(", \t", pos);
    const std::string_view raw =
        no_proxy.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    pos = end == std::string_view::npos ? no_proxy.size() : end + 1;
    // Tested before normalising; treated as an ordinary entry, "*" would not match real host
    // names.
    if (raw == "*") {
      return true;
    }
    const std::string entry = normalize_entry(raw);
    // Two separators in a row, as in "a, b", leave an empty piece, which is skipped.
    if (entry.empty()) {
      continue;
    }
    if (wanted == entry) {
      return true;
    }
    // The dot before the match keeps it on a label boundary. For entry "example.com" (11
    // characters), "a.example.com" (13) has '.' at index 1 and matches; "notexample.com" (14) has
    // 't' at index 2 and does not.
    if (wanted.size() > entry.size() && wanted.ends_with(entry) &&
        wanted[wanted.size() - entry.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

std::optional<std::string> proxy_for(const ProxyEnvironment& env, std::string_view scheme,
                                     std::string_view host) {
  if (no_proxy_matches(env.no_proxy, host)) {
    return std::nullopt;
  }
  const std::string lower_scheme = ascii_lower(scheme);
  const std::string& specific = lower_scheme == "https"  ? env.https
                                : lower_scheme == "http" ? env.http
                                                         : env.all;
  if (!specific.empty()) {
    return specific;
  }
  if (!env.all.empty()) {
    return env.all;
  }
  return std::nullopt;
}

}  // namespace tessarine::infrastructure

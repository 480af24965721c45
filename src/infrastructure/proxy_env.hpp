// Which proxy, if any, a request takes, from the proxy variables of the environment.
// Pure functions over a snapshot of the variables; reading the process environment is the
// only side effect (ProxyEnvironment::from_process).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessarine::infrastructure {

// The proxy variables; an empty text means "not set".
struct ProxyEnvironment {
  std::string http{};      // http_proxy / HTTP_PROXY
  std::string https{};     // https_proxy / HTTPS_PROXY
  std::string all{};       // all_proxy / ALL_PROXY
  std::string no_proxy{};  // no_proxy / NO_PROXY

  // Each variable in lower case first, then in upper case; empty values count as unset.
  static ProxyEnvironment from_process();
};

// True when `no_proxy` (comma- or space-separated entries) exempts `host`: "*" exempts every
// host; an entry matches the host itself and every subdomain of it ("example.com",
// ".example.com" and "*.example.com" all match "a.example.com"); ports on entries are ignored;
// comparison ignores letter case; IPv6 hosts may be given with or without brackets.
bool no_proxy_matches(std::string_view no_proxy, std::string_view host);

// The proxy for a request to `scheme://host`: the scheme's own variable (http or https), else
// the all-schemes one; none when the host is exempt or nothing is set.
std::optional<std::string> proxy_for(const ProxyEnvironment& env, std::string_view scheme,
                                     std::string_view host);

}  // namespace tessarine::infrastructure

#include "content_policy.hpp"

#include <vector>

#include <fmt/format.h>

#include "application.hpp"
#include "infrastructure/text/base64.hpp"
#include "infrastructure/text/sha256.hpp"

namespace tessarine::shell {
namespace {

constexpr std::string_view kImportMapOpen = "<script type=\"importmap\">";
constexpr std::string_view kScriptClose = "</script>";

// The text between each `<script type="importmap">` and its closing tag, as the browser
// hashes it (whitespace included).
std::vector<std::string_view> import_maps(std::string_view html) {
  std::vector<std::string_view> maps;
  for (auto open = html.find(kImportMapOpen); open != std::string_view::npos;
       open = html.find(kImportMapOpen, open)) {
    const auto start = open + kImportMapOpen.size();
    const auto close = html.find(kScriptClose, start);
    if (close == std::string_view::npos)
      break;
    maps.push_back(html.substr(start, close - start));
    open = close;
  }
  return maps;
}

}  // namespace

std::string content_security_policy(std::string_view html) {
  // The origin in the form CSP source lists accept (no trailing slash).
  const std::string origin = std::string(kScheme) + "://localhost";
  std::string scripts = origin;
  for (const auto map : import_maps(html))
    scripts +=
        fmt::format(" 'sha256-{}'", infrastructure::base64_encode(infrastructure::sha256(map)));
  return fmt::format(
      "default-src 'none'; script-src {0}; style-src {1}; font-src {1}; "
      "img-src {1} data: blob:; connect-src {1}; media-src {1} data: blob:; "
      "base-uri 'none'; form-action 'none'; frame-ancestors 'none'; object-src 'none'",
      scripts, origin);
}

}  // namespace tessarine::shell

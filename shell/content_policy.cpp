#include "content_policy.hpp"

#include <glib.h>

#include <array>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "application.hpp"

namespace tessarine::shell {
namespace {

constexpr std::string_view kImportMapOpen = "<script type=\"importmap\">";
constexpr std::string_view kScriptClose = "</script>";

std::string sha256_base64(std::string_view text) {
  std::array<guint8, 32> digest{};
  gsize length = digest.size();
  std::unique_ptr<GChecksum, decltype(&g_checksum_free)> checksum(g_checksum_new(G_CHECKSUM_SHA256),
                                                                  g_checksum_free);
  g_checksum_update(checksum.get(), reinterpret_cast<const guchar*>(text.data()),
                    static_cast<gssize>(text.size()));
  g_checksum_get_digest(checksum.get(), digest.data(), &length);
  std::unique_ptr<gchar, decltype(&g_free)> encoded(g_base64_encode(digest.data(), length), g_free);
  return encoded.get();
}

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
    scripts += fmt::format(" 'sha256-{}'", sha256_base64(map));
  return fmt::format(
      "default-src 'none'; script-src {0}; style-src {1}; font-src {1}; "
      "img-src {1} data: blob:; connect-src {1}; media-src {1} data: blob:; "
      "base-uri 'none'; form-action 'none'; frame-ancestors 'none'; object-src 'none'",
      scripts, origin);
}

}  // namespace tessarine::shell

// The web UI files compiled into the program (brotli-compressed at build time) and their lookup.
// The table is immutable; every function here is safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tessarine::shell {

struct EmbeddedAsset {
  const char* path;  // URL path without the leading "/", e.g. "index.html"
  const char* mime_type;
  const unsigned char* compressed;
  std::size_t compressed_size;
  std::size_t original_size;
};

// Generated at build time.
std::span<const EmbeddedAsset> embedded_assets();

struct AssetContent {
  std::string mime_type;
  std::string bytes;
};

// Finds the file for a URL path ("/" and "" mean "index.html"; a leading "/" is ignored) and
// decompresses it. None when no such file is embedded or its data is damaged.
std::optional<AssetContent> load_asset(std::string_view url_path);

}  // namespace tessarine::shell

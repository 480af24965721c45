/*
 * Finds a URL path among the embedded assets by linear search and decompresses the match anew on
 * each call.
 */
#include "asset_table.hpp"

#include <brotli/decode.h>

namespace tessarine::shell {

std::optional<AssetContent> load_asset(std::string_view url_path) {
  // "//a.css" is looked up as "a.css"; "/" becomes empty and so gets the index page.
  while (!url_path.empty() && url_path.front() == '/')
    url_path.remove_prefix(1);
  if (url_path.empty())
    url_path = "index.html";
  for (const EmbeddedAsset& asset : embedded_assets()) {
    if (url_path != asset.path)
      continue;
    AssetContent content{asset.mime_type, std::string(asset.original_size, '\0')};
    std::size_t decoded_size = content.bytes.size();
    const auto status =
        BrotliDecoderDecompress(asset.compressed_size, asset.compressed, &decoded_size,
                                reinterpret_cast<std::uint8_t*>(content.bytes.data()));
    // Data longer than original_size fails for lack of room; shorter data decodes successfully, so
    // only the size comparison catches it.
    if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != asset.original_size) {
      return std::nullopt;
    }
    return content;
  }
  return std::nullopt;
}

}  // namespace tessarine::shell

/*
 * Hashes picture keys for the map and builds the file names of stored pictures.
 */
#include "image_rebuild/types.hpp"

#include <fmt/format.h>

namespace tessarine::image_rebuild {

std::size_t ImageKeyHash::operator()(const ImageKey& key) const noexcept {
  std::size_t seed = std::hash<std::uint64_t>{}(key.page_index);
  std::size_t id_hash = std::hash<std::string>{}(key.image_id);
  return seed ^ (id_hash + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

std::string rebuilt_image_file_name(std::uint64_t page_index, std::size_t position) {
  // Page 3, position 12 gives "page-0003-img-0012.png"; numbers above 9999 get longer, not cut.
  return fmt::format("page-{:04}-img-{:04}.png", page_index, position);
}

}  // namespace tessarine::image_rebuild

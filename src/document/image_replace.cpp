/*
 * Scans a page's Markdown with one shared pattern and looks up each image destination in the
 * rebuild map under the page index. A hit is rebuilt with its alt text and the stored file's name;
 * a miss is put back as matched.
 */
#include "document/image_replace.hpp"

#include <fmt/format.h>

#include "infrastructure/text/unicode.hpp"

namespace tessarine::document::image_replace {

const infrastructure::Regex& md_image_regex() {
  // The alt text may be empty, the destination may not. The destination runs to the first ")", so
  // a title after the address counts as part of it and is looked up too.
  static const infrastructure::Regex pattern(R"(!\[(?P<alt>[^\]]*)\]\((?P<dest>[^)]+)\))");
  return pattern;
}

namespace {

bool is_valid_utf8(std::string_view text) {
  for (std::size_t offset = 0; offset < text.size();) {
    infrastructure::DecodedChar decoded = infrastructure::decode_utf8_at(text, offset);
    // A genuine U+FFFD takes three bytes in UTF-8, so any other length marks a decoding failure.
    if (decoded.code_point == U'\uFFFD' && decoded.length != 3) {
      return false;  // a bad byte, not a real replacement character
    }
    offset += decoded.length;
  }
  return true;
}

// The stored picture's file name, or the link's own destination when the path has no usable
// last component.
std::string link_file_name(const image_rebuild::RebuiltImage& image, std::string_view dest) {
  std::string name = image.path.filename().string();
  if (name.empty() || !is_valid_utf8(name)) {
    return std::string(dest);
  }
  return name;
}

}  // namespace

infrastructure::Result<std::string> replace_page_image_placeholders(
    std::string_view markdown, std::uint64_t page_index, const image_rebuild::RebuildMap& images) {
  if (images.empty()) {
    return std::string(markdown);
  }
  const infrastructure::Regex& pattern = md_image_regex();
  image_rebuild::ImageKey key{page_index, {}};
  return pattern.try_replace_all(markdown, [&](const infrastructure::RegexMatch& match) {
    std::string_view dest = *match.group("dest");
    // One key is reused for all matches; only the image id changes, as the page index is fixed.
    key.image_id.assign(dest);
    auto found = images.find(key);
    if (found == images.end()) {
      return std::string(match.str());
    }
    return fmt::format("![{}](images/{})", *match.group("alt"),
                       link_file_name(found->second, dest));
  });
}

}  // namespace tessarine::document::image_replace

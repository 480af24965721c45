// Points the image links of one OCR page at the pictures the page image rebuild stored:
// "![alt](<image id>)" becomes "![alt](images/page-....png)" when the rebuild map holds a
// picture for (page index, image id). Pure; thread-safe (the pattern is shared read-only).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "image_rebuild/types.hpp"
#include "infrastructure/error.hpp"
#include "infrastructure/text/regex.hpp"

namespace tessarine::document::image_replace {

// "!\[(?P<alt>[^\]]*)\]\((?P<dest>[^)]+)\)", compiled once on first use.
const infrastructure::Regex& md_image_regex();

// Links whose destination, exactly as written, is an id of this page with a rebuilt picture
// are rewritten; everything else is copied unchanged. Error: a match that could not be
// completed.
infrastructure::Result<std::string> replace_page_image_placeholders(
    std::string_view markdown, std::uint64_t page_index, const image_rebuild::RebuildMap& images);

}  // namespace tessarine::document::image_replace

// Image files of a book: the cover and the images its chapters reference.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "converter/converter_result.hpp"
#include "converter/epub_writer.hpp"

namespace tessarine::converter::epub_generator {

struct Resource {
  EntrySource source;  // the file itself, or converted bytes (WebP turned into JPEG)
  std::string media_type;
};

// Reference text exactly as written in the chapter (src/href value) -> the image. Each reference
// becomes a package entry of the same name, so chapter references resolve unchanged.
using Resources = std::map<std::string, Resource>;

// Checks the cover's extension (jpg, jpeg, png, gif, webp in any letter case), checks that the
// file opens, and adds it to the writer as "cover.<ext>" ("jpeg" written "jpg"). Fails with
// FileOperation "Unsupported EPUB cover image format" or "Failed to open cover image: {}", or
// Builder "Failed to add cover image: {}".
ConverterResult<void> add_cover_image(EpubWriter& writer, const std::filesystem::path& cover_path);

// Finds every src/href reference to a .png/.jpg/.jpeg/.gif/.svg/.webp file in `chapters_html`,
// resolves it against `base_dir` and collects it. Never fails: a missing or unreadable file is
// logged and skipped, and so is a reference that is absolute or contains a ".." segment (a
// document must not pull files from outside its folder into a book). WebP images are converted
// to JPEG when possible (the entry keeps its .webp name).
Resources collect_resources(const std::filesystem::path& base_dir, std::string_view chapters_html);

}  // namespace tessarine::converter::epub_generator

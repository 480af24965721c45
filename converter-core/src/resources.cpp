/*
 * Gathers the images a book needs: its cover, and the pictures that chapter markup refers to. A
 * cover problem is returned as a failure, while a bad chapter image is logged and left out so that
 * the book can still be made. Most images are passed on as paths to be read later; WebP pictures
 * are loaded at once for conversion.
 */
#include "converter/resources.hpp"

#include <fmt/format.h>

#include "converter/image_processor.hpp"
#include "infrastructure/atomic_file.hpp"
#include "infrastructure/contained_files.hpp"
#include "infrastructure/logging.hpp"
#include "infrastructure/text/debug_quote.hpp"
#include "infrastructure/text/regex.hpp"
#include "infrastructure/text/unicode.hpp"
#include "infrastructure/text/utf8_check.hpp"

namespace tessarine::converter::epub_generator {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLogTarget = "tessarine::converter::epub_generator";

// Judged on the text alone: "/x.png" or any ".." segment would reach outside the book's folder.
bool leaves_book_folder(std::string_view reference) {
  // An empty reference counts as leaving too, as it names no file.
  if (reference.empty() || reference.front() == '/') {
    return true;
  }
  // Compares whole segments: "a/../b.png" is caught at its second segment, while "a..b/c.png"
  // passes. The bound includes size() so that an empty last segment ends the loop normally.
  for (std::size_t start = 0; start <= reference.size();) {
    std::size_t end = reference.find('/', start);
    if (end == std::string_view::npos)
      end = reference.size();
    if (reference.substr(start, end - start) == "..") {
      return true;
    }
    start = end + 1;
  }
  return false;
}

// Matches lower case only, like the pattern in collect_resources that supplies the paths.
std::string media_type_for(const fs::path& path) {
  const std::string extension = path.extension().string();
  if (extension == ".png")
    return "image/png";
  if (extension == ".jpg" || extension == ".jpeg")
    return "image/jpeg";
  if (extension == ".gif")
    return "image/gif";
  if (extension == ".svg")
    return "image/svg+xml";
  if (extension == ".webp")
    return "image/webp";
  return "application/octet-stream";
}

// Opens the file to make sure it can be read; its bytes are read later, when the package is
// written, so a book's images are never all in memory at once.
std::expected<void, std::string> check_readable_file(const fs::path& path) {
  if (auto file = infrastructure::open_regular_file(path); !file) {
    return std::unexpected(file.error().message());
  }
  return {};
}

}  // namespace

ConverterResult<void> add_cover_image(EpubWriter& writer, const fs::path& cover_path) {
  const std::string raw_extension = cover_path.extension().string();
  // A name without an extension gives an empty string and a trailing dot gives "."; both have
  // nothing after the dot to compare.
  if (raw_extension.size() <= 1 || !infrastructure::is_valid_utf8(raw_extension)) {
    return file_failure("Unsupported EPUB cover image format");
  }
  std::string extension = infrastructure::ascii_lower(std::string_view(raw_extension).substr(1));
  std::string media_type;
  if (extension == "jpg" || extension == "jpeg") {
    media_type = "image/jpeg";
  } else if (extension == "png") {
    media_type = "image/png";
  } else if (extension == "gif") {
    media_type = "image/gif";
  } else if (extension == "webp") {
    media_type = "image/webp";
  } else {
    return file_failure("Unsupported EPUB cover image format");
  }
  if (auto readable = check_readable_file(cover_path); !readable) {
    return file_failure(fmt::format("Failed to open cover image: {}", readable.error()));
  }
  // Both spellings share one entry name, so "photo.JPEG" becomes "cover.jpg". The media type was
  // settled above and does not change.
  if (extension == "jpeg") {
    extension = "jpg";
  }
  if (auto added = writer.add_cover_image("cover." + extension, FileEntrySource{cover_path},
                                          std::move(media_type));
      !added) {
    return builder_failure(fmt::format("Failed to add cover image: {}", added.error()));
  }
  return {};
}

Resources collect_resources(const fs::path& base_dir, std::string_view chapters_html) {
  // Static, so the pattern is compiled once. Group 1 is the quoted value, which must end in one of
  // the listed lower-case extensions; a value with a query after the extension does not match.
  static const infrastructure::Regex kImageReference(
      R"re((?:src|href)=["']([^"']+\.(?:png|jpg|jpeg|gif|svg|webp))["'])re");
  Resources resources;
  kImageReference.for_each(chapters_html, [&](const infrastructure::RegexMatch& match) {
    const std::string reference(*match.group(1));
    // Tested before the path is joined, because joining an absolute reference would discard
    // base_dir altogether.
    if (leaves_book_folder(reference)) {
      LOG_WARN(kLogTarget, "Image reference outside the book folder skipped: {}",
               infrastructure::debug_quoted(reference));
      return true;
    }
    const fs::path resolved = base_dir / reference;
    // Links inside the book's folder are not followed: one planted there could pack any file
    // the user can read into the book.
    switch (infrastructure::entry_type_below(base_dir, reference)) {
      case fs::file_type::not_found:
        LOG_WARN(kLogTarget, "Image file not found: {}",
                 infrastructure::debug_quoted(resolved.string()));
        return true;
      case fs::file_type::symlink:
        LOG_WARN(kLogTarget, "Linked image file skipped: {}",
                 infrastructure::debug_quoted(resolved.string()));
        return true;
      default:
        break;
    }
    if (auto readable = check_readable_file(resolved); !readable) {
      LOG_WARN(kLogTarget, "Failed to read image file: {}",
               infrastructure::debug_quoted(resolved.string()));
      return true;
    }
    std::string media_type = media_type_for(resolved);
    Resource resource{FileEntrySource{resolved}, media_type};
    // The exception to reading files later: conversion needs the bytes now, and the result stays
    // in memory as the resource's source.
    if (media_type == "image/webp") {
      auto bytes = infrastructure::read_file(resolved);
      if (!bytes) {
        LOG_WARN(kLogTarget, "Failed to read image file: {}",
                 infrastructure::debug_quoted(resolved.string()));
        return true;
      }
      auto converted = image_processor::webp_to_jpeg(std::move(*bytes));
      // The type follows the bytes actually kept. After a failed conversion these are still the
      // original WebP.
      resource.media_type = converted.converted ? "image/jpeg" : "image/webp";
      resource.source = std::move(converted.bytes);
    }
    // Keyed by the reference exactly as the chapter writes it, so a converted picture keeps its
    // ".webp" key and the markup still finds it. A repeated reference replaces its earlier entry
    // instead of adding a second.
    resources.insert_or_assign(reference, std::move(resource));
    LOG_DEBUG(kLogTarget, "Collected image resource: {}", reference);
    return true;
  });
  return resources;
}

}  // namespace tessarine::converter::epub_generator

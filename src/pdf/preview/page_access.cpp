/*
 * Serves single preview pages to an editor and takes edited ones back, on top of the session's
 * manifest and page files. Fetching checks the index against the manifest, loads the page and
 * swaps local image paths for data URLs in the returned copy, with each swapped path kept in
 * data-export-src. Saving holds the session's lock and compares the edited page with the stored
 * one, block by block, before it writes the page and then the manifest. Image names found in a
 * page pass a check on their text first, and are then read below the session directory.
 */
#include "pdf/preview/page_access.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "document/markdown/html_renderer.hpp"
#include "infrastructure/atomic_file.hpp"
#include "infrastructure/contained_files.hpp"
#include "infrastructure/text/base64.hpp"
#include "infrastructure/text/regex.hpp"
#include "infrastructure/text/unicode.hpp"
#include "infrastructure/text/utf8_check.hpp"
#include "pdf/preview/block_markup.hpp"
#include "pdf/preview/html_sanitizer.hpp"
#include "pdf/preview/session_files.hpp"
#include "pdf/preview/session_lock.hpp"

namespace tessarine::pdf::preview {
namespace {

namespace fs = std::filesystem;
using infrastructure::AppError;
using infrastructure::fail;
using infrastructure::Result;

// Goes by the extension alone; the bytes are not looked at. For an extension not listed here
// get_preview_page leaves the tag as stored, while file_data_url answers with an error.
std::optional<std::string_view> image_mime(const fs::path& path) {
  const std::string lower = lower_extension(path);
  if (lower == "jpg" || lower == "jpeg") {
    return "image/jpeg";
  }
  if (lower == "png") {
    return "image/png";
  }
  if (lower == "gif") {
    return "image/gif";
  }
  if (lower == "webp") {
    return "image/webp";
  }
  if (lower == "svg") {
    return "image/svg+xml";
  }
  return std::nullopt;
}

// True when one sanitizer pass gives back different bytes. The sanitized text is dropped, since
// saving refuses such HTML instead of storing a corrected form. A pass that could not finish is an
// error, so it is never taken for "unchanged".
Result<bool> changed_by_sanitizing(const std::string& html) {
  auto sanitized = sanitize_preview_html(html);
  if (!sanitized) {
    return fail(std::move(sanitized.error()));
  }
  return *sanitized != html;
}

Result<PreviewSessionManifest> load_page_range_manifest(std::string_view session_id,
                                                        std::uint64_t page_index) {
  // Indexes run from 0 to page_count - 1: with 12 pages, 11 passes and 12 is refused. A manifest
  // that failed to load skips the range test and is returned with its own error.
  auto manifest = load_manifest(session_id);
  if (manifest && page_index >= manifest->page_count) {
    return fail(AppError::bad_request("Preview page is out of range"));
  }
  return manifest;
}

// `relative` as a path when it has no root and no ".." part; nothing otherwise.
std::optional<fs::path> contained_relative_path(std::string_view relative) {
  fs::path path{std::string(relative)};
  // The three tests differ on Windows, where "C:a.png" has a root name and "\a.png" a root
  // directory though neither is absolute. Appending such a path to a base could drop the base.
  if (path.is_absolute() || path.has_root_name() || path.has_root_directory()) {
    return std::nullopt;
  }
  // Parts are compared whole, so "a..b.png" passes, while "images/../a.png" is refused even though
  // it would end up inside the base.
  for (const fs::path& part : path) {
    if (part == "..") {
      return std::nullopt;
    }
  }
  return path;
}

Result<std::string> data_url(std::string_view mime,
                             const std::expected<std::string, std::error_code>& bytes) {
  if (!bytes) {
    return fail(AppError::file_operation(
        fmt::format("Failed to read preview image: {}", bytes.error().message())));
  }
  return fmt::format("data:{};base64,{}", mime, infrastructure::base64_encode(*bytes));
}

// The data URL of the image `relative` below `base`, or nothing when it is no regular file
// reached without a link below `base`: the check and the read are one open.
std::optional<std::string> image_data_url_below(const fs::path& base, std::string_view relative) {
  const auto path = contained_relative_path(relative);
  if (!path) {
    return std::nullopt;
  }
  const auto mime = image_mime(*path);
  if (!mime) {
    return std::nullopt;
  }
  // The read error is dropped here: one lost image leaves its tag as stored instead of failing the
  // whole page.
  auto url = data_url(*mime, infrastructure::read_file_below(base, *path));
  if (!url) {
    return std::nullopt;
  }
  return std::move(*url);
}

}  // namespace

std::expected<SavePreviewPageRequest, std::string> save_page_request_from_json(
    const nlohmann::json& value) {
  // Checks session_id before page and stops at the first problem, so a request with both wrong
  // reports session_id. Other keys are ignored.
  if (!value.is_object()) {
    return std::unexpected(std::string("invalid type: expected struct SavePreviewPageRequest"));
  }
  const auto id = value.find("session_id");
  if (id == value.end()) {
    return std::unexpected(std::string("missing field `session_id`"));
  }
  if (!id->is_string()) {
    return std::unexpected(std::string("invalid type for `session_id`: expected a string"));
  }
  const auto page = value.find("page");
  if (page == value.end()) {
    return std::unexpected(std::string("missing field `page`"));
  }
  auto read = page_from_json(*page);
  if (!read) {
    return std::unexpected(std::move(read.error()));
  }
  return SavePreviewPageRequest{id->get<std::string>(), std::move(*read)};
}

Result<PreviewPage> get_preview_page(std::string_view session_id, std::uint64_t page_index) {
  auto manifest = load_page_range_manifest(session_id, page_index);
  if (!manifest) {
    return fail(std::move(manifest.error()));
  }
  auto dir = validated_session_dir(session_id);
  if (!dir) {
    return fail(std::move(dir.error()));
  }
  auto page = load_page_canonical(session_id, page_index);
  if (!page) {
    return page;
  }
  // The value must hold at least one character and no quote of either kind. Static, so the pattern
  // is compiled at the first call and then reused.
  static const infrastructure::Regex source_attribute(R"re(src=["']([^"']+)["'])re");
  for (PreviewBlock& block : page->blocks) {
    // The pattern needs "src=" to match, so this cheap search spares text blocks the regex without
    // missing an image.
    if (block.preview_html.find("src=") == std::string::npos) {
      continue;
    }
    // Changes the loaded copy, not the page file. With images/a.png in the session,
    // src="images/a.png" becomes src="data:image/png;base64,..." data-export-src="images/a.png".
    block.preview_html =
        source_attribute.replace_all(block.preview_html, [&](const infrastructure::RegexMatch& m) {
          const std::string_view value = *m.group(1);
          const auto url = image_data_url_below(*dir, value);
          if (!url) {
            return std::string(m.str());
          }
          std::string out = fmt::format(R"(src="{}" data-export-src=")", *url);
          tessarine::markdown::append_escaped(value, out);
          out += '"';
          return out;
        });
  }
  return page;
}

Result<void> save_preview_page(SavePreviewPageRequest request) {
  // Held until the function returns, so the checks and both saves belong to one locked step.
  const SessionLock lock(request.session_id);
  auto manifest = load_manifest(request.session_id);
  if (!manifest) {
    return fail(std::move(manifest.error()));
  }
  if (manifest->status != PreviewStatus::Ready) {
    return fail(AppError::bad_request("Preview session is not editable"));
  }
  const std::uint64_t index = request.page.page_index;
  if (index >= manifest->page_count) {
    return fail(AppError::bad_request("Preview page is out of range"));
  }
  auto stored = load_page_canonical(request.session_id, index);
  if (!stored) {
    return fail(std::move(stored.error()));
  }
  // Equal counts also keep the indexing below in range, since k runs over the stored blocks.
  if (stored->blocks.size() != request.page.blocks.size()) {
    return fail(AppError::bad_request("Preview block count changed"));
  }
  for (std::size_t k = 0; k < stored->blocks.size(); ++k) {
    const PreviewBlock& before = stored->blocks[k];
    const PreviewBlock& after = request.page.blocks[k];
    // A chapter names its block by id and carries the block's order, so a change to either would
    // leave the manifest's chapters out of step. Blocks are compared by position, so two swapped
    // blocks are refused as well.
    if (after.id != before.id || after.order != before.order) {
      return fail(AppError::bad_request("Preview block identity changed"));
    }
    // Inline image data is looked for in export_html alone, because preview_html as
    // get_preview_page returns it holds data URLs by design.
    if (holds_script_element(after.preview_html) || holds_script_element(after.export_html) ||
        holds_inline_image_data(after.export_html)) {
      return fail(AppError::bad_request("Invalid preview block content"));
    }
    for (const std::string* html : {&after.preview_html, &after.export_html}) {
      auto changed = changed_by_sanitizing(*html);
      if (!changed) {
        return fail(std::move(changed.error()));
      }
      if (*changed) {
        return fail(AppError::bad_request("Invalid preview block content"));
      }
    }
  }
  // Reached when every block has passed, so a refused edit leaves the stored page as it was.
  // updated_at moves only after the page has been saved.
  if (auto saved = save_page_canonical(request.session_id, request.page); !saved) {
    return saved;
  }
  manifest->updated_at = unix_now();
  return save_manifest(*manifest);
}

Result<std::uint64_t> find_preview_page_index(std::string_view session_id,
                                              std::uint32_t source_page_number) {
  auto manifest = load_manifest(session_id);
  if (!manifest) {
    return fail(std::move(manifest.error()));
  }
  // Reads pages from the front and stops at the first match, so a number near the end costs
  // reading nearly the whole book. An unreadable page before the match fails the search; one after
  // it goes unnoticed.
  for (std::uint64_t index = 0; index < manifest->page_count; ++index) {
    auto page = load_page_canonical(session_id, index);
    if (!page) {
      return fail(std::move(page.error()));
    }
    if (page->source_page_number == source_page_number) {
      return index;
    }
  }
  return fail(
      AppError::not_found(fmt::format("PDF page {} is not part of this book", source_page_number)));
}

std::optional<fs::path> safe_relative_resource(const fs::path& base, std::string_view relative) {
  const auto path = contained_relative_path(relative);
  // No link below the base is followed, for the file or a directory on the way: nothing
  // outside a session is read through one planted inside it.
  if (!path || infrastructure::entry_type_below(base, *path) != fs::file_type::regular) {
    return std::nullopt;
  }
  return base / *path;
}

Result<std::string> file_data_url(const fs::path& path) {
  // The extension is settled first, so an unsupported file is not read. The path is opened as
  // given; the containment rule for relative names belongs to safe_relative_resource.
  const auto mime = image_mime(path);
  if (!mime) {
    return fail(AppError::file_operation("Unsupported preview image"));
  }
  return data_url(*mime, infrastructure::read_file(path));
}

}  // namespace tessarine::pdf::preview

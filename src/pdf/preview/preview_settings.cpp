/*
 * Changes a preview session's title, author, chapters, style and cover. A JSON request is read
 * into a struct; update_preview_settings then takes the session's lock, loads the manifest, checks
 * status, style, text and chapters, and only after that touches the cover and saves the manifest.
 * The chapter rules live in one template that asks a callback for a block's order, and its callers
 * differ in where the answer comes from: page files, pages in memory, or just the page count. A
 * chosen cover is decoded and encoded anew, not copied.
 */
#include "pdf/preview/preview_settings.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "converter/image_codec.hpp"
#include "infrastructure/atomic_file.hpp"
#include "infrastructure/contained_files.hpp"
#include "infrastructure/text/unicode.hpp"
#include "infrastructure/text/utf8_check.hpp"
#include "pdf/preview/session_files.hpp"
#include "pdf/preview/session_lock.hpp"

namespace tessarine::pdf::preview {
namespace {

namespace fs = std::filesystem;
namespace codec = converter::image_codec;
using infrastructure::AppError;
using infrastructure::fail;
using infrastructure::Result;

// Applies to title and author alike and is measured before trimming, so 250 letters followed by a
// space are 251 characters and refused.
constexpr std::size_t kMaxTextCharacters = 250;
constexpr int kCoverJpegQuality = 75;  // the usual encoder default

// The cover files `remove_cover` may delete; any other `cover_file` is only forgotten.
constexpr std::string_view kCoverFiles[] = {"cover/cover.jpg", "cover/cover.png"};

// "format" is what the chosen file's bytes must be; "file_name" is the name the result is stored
// under, which follows the format it is written in.
struct CoverFormat {
  codec::ImageFormat format;
  std::string_view file_name;
};

// The extension decides which format is expected; store_cover then holds the bytes to it. WebP
// gets a .png name because it is re-encoded as PNG.
std::optional<CoverFormat> cover_format(const fs::path& path) {
  const std::string lower = lower_extension(path);
  if (lower == "jpg" || lower == "jpeg") {
    return CoverFormat{codec::ImageFormat::Jpeg, "cover.jpg"};
  }
  if (lower == "png") {
    return CoverFormat{codec::ImageFormat::Png, "cover.png"};
  }
  if (lower == "webp") {
    return CoverFormat{codec::ImageFormat::Webp, "cover.png"};
  }
  return std::nullopt;
}

std::string_view format_name(codec::ImageFormat format) {
  switch (format) {
    case codec::ImageFormat::Jpeg:
      return "JPEG";
    case codec::ImageFormat::Png:
      return "PNG";
    // cover_format yields just three formats, so what is left here is WebP.
    default:
      return "WebP";
  }
}

// Decodes, re-encodes and stores the chosen cover; answers the manifest's `cover_file`.
Result<std::string> store_cover(const fs::path& session_dir, const fs::path& chosen) {
  const auto format = cover_format(chosen);
  if (!format) {
    return fail(AppError::bad_request("Unsupported cover image format"));
  }
  auto bytes = infrastructure::read_file(chosen);
  if (!bytes) {
    return fail(AppError::file_operation(
        fmt::format("Failed to open cover image: {}", bytes.error().message())));
  }
  // The extension and the content must agree: a PNG renamed to "cover.jpg" is refused here, before
  // any decoding.
  if (codec::guess_format(*bytes) != format->format) {
    return fail(AppError::file_operation(fmt::format(
        "Failed to open cover image: the file is not a {} image", format_name(format->format))));
  }
  auto size = codec::read_image_size(*bytes);
  if (!size) {
    return fail(
        AppError::file_operation(fmt::format("Failed to open cover image: {}", size.error())));
  }
  // Tested before decode_image, so an oversized picture is refused before its pixels are unpacked.
  // The product is taken in 64 bits: 65536 x 65536 is 4294967296, which 32 bits would wrap to 0
  // and let through.
  if (std::uint64_t{size->width} * size->height > kMaxCoverPixels) {
    return fail(AppError::bad_request(
        fmt::format("Cover image is too large: {} x {} pixels (at most 100 megapixels)",
                    size->width, size->height)));
  }
  auto image = codec::decode_image(*bytes);
  if (!image) {
    return fail(
        AppError::file_operation(fmt::format("Failed to open cover image: {}", image.error())));
  }
  // Inside the session no link is followed: a `cover` that is a link is refused, not written
  // through.
  const fs::path root = session_dir.parent_path();
  // Relative to the parent of the session directory, so the session directory's own name is among
  // the parts opened without following a link, as well as the cover directory.
  const fs::path cover_dir = session_dir.filename() / kCoverDirName;
  if (auto made = infrastructure::open_directory_below(root, cover_dir, true); !made) {
    return fail(AppError::file_operation(
        fmt::format("Failed to create cover directory: {}", made.error().message())));
  }
  // JPEG stays JPEG; PNG and WebP both become PNG, in line with the names cover_format gives.
  auto encoded = format->format == codec::ImageFormat::Jpeg
                     ? codec::encode_jpeg(*image, kCoverJpegQuality)
                     : codec::encode_png(*image);
  if (!encoded) {
    return fail(
        AppError::file_operation(fmt::format("Failed to save cover image: {}", encoded.error())));
  }
  // A new file under a temporary name, renamed over the old cover: a failure or a kill never
  // leaves a half-written cover.
  if (auto written =
          infrastructure::write_file_atomic_below(root, cover_dir / format->file_name, *encoded);
      !written) {
    return fail(AppError::file_operation(
        fmt::format("Failed to save cover image: {}", written.error().code.message())));
  }
  // The manifest keeps this string, and remove_cover_file looks it up in kCoverFiles, so the two
  // spellings have to stay the same or a later removal would leave the file on disk.
  return fmt::format("{}/{}", kCoverDirName, format->file_name);
}

void remove_cover_file(const fs::path& session_dir, const std::string& cover_file) {
  // The name is compared as a whole string, so a manifest entry with any other spelling or path
  // does not lead to a deletion.
  if (std::find(std::begin(kCoverFiles), std::end(kCoverFiles), cover_file) ==
      std::end(kCoverFiles)) {
    return;
  }
  // Failure ignored; a `cover` that is a link is not followed.
  (void)infrastructure::remove_file_below(session_dir.parent_path(),
                                          session_dir.filename() / cover_file);
}

// The order of every block, by page position and block id.
using BlockOrders = std::map<std::pair<std::uint64_t, std::string>, std::uint64_t>;

// `order_of(page index, block id)`: the block's order, or nothing when the page has no such block.
template <typename OrderOf>
Result<std::vector<PreviewChapter>> chapters_checked_by(
    const OrderOf& order_of, const std::vector<PreviewChapter>& chapters) {
  // The views point into the caller's "chapters", which outlives the set. Views into the
  // "validated" copies would not do, as those are moved from.
  std::set<std::pair<std::uint64_t, std::string_view>> seen;
  std::vector<PreviewChapter> out;
  out.reserve(chapters.size());
  for (const PreviewChapter& chapter : chapters) {
    if (chapter.level < 1 || chapter.level > 3) {
      return fail(AppError::bad_request("Chapter level must be between 1 and 3"));
    }
    // A title of nothing but blanks gets the same message as a missing target.
    if (infrastructure::trim(chapter.title).empty()) {
      return fail(AppError::bad_request("Invalid chapter target"));
    }
    // The callback is the only link to the pages: it answers whether the block exists and, if so,
    // its order.
    const std::optional<std::uint64_t> target = order_of(chapter.page_index, chapter.block_id);
    if (!target) {
      return fail(AppError::bad_request("Invalid chapter target"));
    }
    // The key is page and block id together, so the same id on two different pages can carry two
    // chapters.
    if (!seen.emplace(chapter.page_index, chapter.block_id).second) {
      return fail(AppError::bad_request("A block can only be one chapter"));
    }
    PreviewChapter validated = chapter;
    // Whatever order the request carried is replaced by the one order_of gave, so the sort below
    // does not depend on the sender's numbers.
    validated.block_order = *target;
    out.push_back(std::move(validated));
  }
  // Puts chapters in reading order, by page and then by block: targets (2, 5), (0, 7), (2, 1) come
  // out as (0, 7), (2, 1), (2, 5). Stable, so chapters with equal keys keep the order they were
  // given in.
  std::stable_sort(out.begin(), out.end(), [](const PreviewChapter& a, const PreviewChapter& b) {
    return std::pair(a.page_index, a.block_order) < std::pair(b.page_index, b.block_order);
  });
  return out;
}

Result<std::vector<PreviewChapter>> checked_chapters(const BlockOrders& orders,
                                                     const std::vector<PreviewChapter>& chapters) {
  // Answers from the map; a page or block that is not in it gives nothing, which the template
  // reports as an invalid target.
  return chapters_checked_by(
      [&orders](std::uint64_t page, const std::string& block_id) -> std::optional<std::uint64_t> {
        const auto found = orders.find(std::pair{page, block_id});
        if (found == orders.end()) {
          return std::nullopt;
        }
        return found->second;
      },
      chapters);
}

// An author of blanks becomes no author at all, so the manifest does not get an empty name.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
  if (!text) {
    return std::nullopt;
  }
  const std::string_view trimmed = infrastructure::trim(*text);
  return trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed);
}

}  // namespace

std::expected<UpdatePreviewSettingsRequest, std::string> settings_request_from_json(
    const nlohmann::json& value) {
  // Fields are read in a fixed order: the four texts, chapters, style, then remove_cover. The
  // first problem found is the one reported.
  if (!value.is_object()) {
    return std::unexpected(
        std::string("invalid type: expected struct UpdatePreviewSettingsRequest"));
  }
  UpdatePreviewSettingsRequest request;
  // Returns an error message, or nothing when all is well; the value itself goes to "out". null
  // counts as absent: a required key then gives "missing field", an optional one leaves "out"
  // empty.
  auto text = [&](std::string_view key, bool required,
                  std::optional<std::string>& out) -> std::optional<std::string> {
    const auto found = value.find(key);
    if (found == value.end() || found->is_null()) {
      if (required) {
        return fmt::format("missing field `{}`", key);
      }
      return std::nullopt;
    }
    if (!found->is_string()) {
      return fmt::format("invalid type for `{}`: expected a string", key);
    }
    out = found->get<std::string>();
    return std::nullopt;
  };
  std::optional<std::string> session_id;
  std::optional<std::string> title;
  for (auto [key, required, out] : {std::tuple<std::string_view, bool, std::optional<std::string>*>{
                                        "session_id", true, &session_id},
                                    {"title", true, &title},
                                    {"author", false, &request.author},
                                    {"cover_path", false, &request.cover_path}}) {
    if (auto error = text(key, required, *out)) {
      return std::unexpected(*error);
    }
  }
  // Both hold a value here, since the loop returns an error when a required text is absent or
  // null.
  request.session_id = std::move(*session_id);
  request.title = std::move(*title);
  const auto chapters = value.find("chapters");
  if (chapters == value.end()) {
    return std::unexpected(std::string("missing field `chapters`"));
  }
  // A null is not treated as absent here, unlike in the texts above: it goes to
  // chapters_from_json, which decides. The same holds for style.
  auto read_chapters = chapters_from_json(*chapters);
  if (!read_chapters) {
    return std::unexpected(std::move(read_chapters.error()));
  }
  request.chapters = std::move(*read_chapters);
  const auto style = value.find("style");
  if (style == value.end()) {
    return std::unexpected(std::string("missing field `style`"));
  }
  auto read_style = style_from_json(*style);
  if (!read_style) {
    return std::unexpected(std::move(read_style.error()));
  }
  request.style = std::move(*read_style);
  const auto remove = value.find("remove_cover");
  // Absent and null both keep the request's default.
  if (remove != value.end() && !remove->is_null()) {
    if (!remove->is_boolean()) {
      return std::unexpected(std::string("invalid type for `remove_cover`: expected a boolean"));
    }
    request.remove_cover = remove->get<bool>();
  }
  return request;
}

Result<void> validate_style(const PreviewStyleOptions& style) {
  // Each option must be one of a fixed set of values; a size between two allowed ones, such as
  // 105, is refused and not rounded.
  if (style.font_family != "serif" && style.font_family != "sans-serif" &&
      style.font_family != "monospace") {
    return fail(AppError::bad_request("Unsupported font family"));
  }
  if (style.font_size != 90 && style.font_size != 100 && style.font_size != 110 &&
      style.font_size != 120) {
    return fail(AppError::bad_request("Unsupported font size"));
  }
  static constexpr float kLineHeights[] = {1.4f, 1.6f, 1.8f, 2.0f};
  const bool allowed_height =
      std::any_of(std::begin(kLineHeights), std::end(kLineHeights), [&](float allowed) {
        // The tolerance, about 0.00000012, absorbs the rounding of decimals such as 1.4, while 1.5
        // lies 0.1 from its nearest neighbours and fails. NaN compares false with all four and is
        // refused as well.
        return std::abs(style.line_height - allowed) < std::numeric_limits<float>::epsilon();
      });
  if (!allowed_height) {
    return fail(AppError::bad_request("Unsupported line height"));
  }
  return {};
}

Result<std::vector<PreviewChapter>> validate_chapters(std::string_view session_id,
                                                      std::uint64_t page_count,
                                                      const std::vector<PreviewChapter>& chapters) {
  // Keyed by the page's position in the book. Every page is read, even with no chapters to check,
  // so an unreadable page fails the call. If an id occurs twice on a page, emplace keeps the first
  // block's order.
  BlockOrders order_of;
  for (std::uint64_t index = 0; index < page_count; ++index) {
    auto page = load_page_canonical(session_id, index);
    if (!page) {
      return fail(std::move(page.error()));
    }
    for (PreviewBlock& block : page->blocks) {
      order_of.emplace(std::pair{index, std::move(block.id)}, block.order);
    }
  }
  return checked_chapters(order_of, chapters);
}

Result<std::vector<PreviewChapter>> validate_chapters(const std::vector<PreviewPage>& pages,
                                                      const std::vector<PreviewChapter>& chapters) {
  BlockOrders order_of;
  // A page's place in the vector is its index, so the caller has to pass the whole book in order.
  // Ids are copied here, since the pages stay with the caller.
  for (std::uint64_t index = 0; index < pages.size(); ++index) {
    for (const PreviewBlock& block : pages[index].blocks) {
      order_of.emplace(std::pair{index, block.id}, block.order);
    }
  }
  return checked_chapters(order_of, chapters);
}

Result<void> check_chapters_within(std::uint64_t page_count,
                                   const std::vector<PreviewChapter>& chapters) {
  // Any block of a page the book has counts as there; its order is not needed here.
  const auto on_a_page = [page_count](std::uint64_t page,
                                      const std::string&) -> std::optional<std::uint64_t> {
    // With 10 pages, page 9 passes and page 10 is an invalid target.
    if (page >= page_count) {
      return std::nullopt;
    }
    return 0;
  };
  // The rules on level, title and duplicates apply in full. The returned list is dropped: every
  // order in it is the placeholder 0, so it must not be stored.
  if (auto checked = chapters_checked_by(on_a_page, chapters); !checked) {
    return fail(std::move(checked.error()));
  }
  return {};
}

Result<PreviewSessionSummary> update_preview_settings(UpdatePreviewSettingsRequest request) {
  // Held to the end, so that the manifest is loaded, changed and saved as one locked step.
  const SessionLock lock(request.session_id);
  auto manifest = load_manifest(request.session_id);
  if (!manifest) {
    return fail(std::move(manifest.error()));
  }
  if (manifest->status != PreviewStatus::Ready) {
    return fail(AppError::bad_request("Preview session is not editable"));
  }
  // From here to the chapters nothing is written, so a refused request leaves the session as it
  // was. The chapter check comes last because it reads every page file.
  if (auto valid = validate_style(request.style); !valid) {
    return fail(std::move(valid.error()));
  }
  if (infrastructure::trim(request.title).empty()) {
    return fail(AppError::bad_request("Book title is required"));
  }
  if (infrastructure::char_count(request.title) > kMaxTextCharacters) {
    return fail(AppError::bad_request("Book title must be 250 characters or fewer"));
  }
  if (request.author && infrastructure::char_count(*request.author) > kMaxTextCharacters) {
    return fail(AppError::bad_request("Book author must be 250 characters or fewer"));
  }
  auto chapters = validate_chapters(request.session_id, manifest->page_count, request.chapters);
  if (!chapters) {
    return fail(std::move(chapters.error()));
  }
  auto dir = validated_session_dir(request.session_id);
  if (!dir) {
    return fail(std::move(dir.error()));
  }

  // Removal wins when the request also names a cover_path. With neither, the present cover stays.
  if (request.remove_cover) {
    if (manifest->cover_file) {
      remove_cover_file(*dir, *manifest->cover_file);
      manifest->cover_file.reset();
    }
  } else if (request.cover_path) {
    // On failure the function returns before the manifest is saved, so the new title, chapters and
    // style are not stored either.
    auto cover = store_cover(*dir, fs::path(*request.cover_path));
    if (!cover) {
      return fail(std::move(cover.error()));
    }
    manifest->cover_file = std::move(*cover);
  }

  // The request replaces these fields as a whole: a missing author clears the stored one, and
  // chapters not in the list are gone. The chapters saved are the checked ones, with their orders
  // filled in and sorted.
  manifest->title = std::string(infrastructure::trim(request.title));
  manifest->author = trimmed_or_none(request.author);
  manifest->chapters = std::move(*chapters);
  manifest->style = request.style;
  manifest->updated_at = unix_now();
  if (auto saved = save_manifest(*manifest); !saved) {
    return fail(std::move(saved.error()));
  }
  return summary_from_manifest(*manifest, true);
}

}  // namespace tessarine::pdf::preview

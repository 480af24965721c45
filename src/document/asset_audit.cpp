/*
 * Compares the OCR's list of pictures with the rebuild map and then with the files on disk,
 * stopping at the first mismatch. For each picture the cheap checks run first (map entry, file
 * size, recorded dimensions), and only then is the PNG decoded from start to end through libpng.
 * The decoder works with one row buffer and hands back just width and height, which must equal the
 * recorded ones. Pictures that pass are counted as local or fallback, and those counts decide the
 * final status.
 */
#include "document/asset_audit.hpp"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <expected>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "infrastructure/logging.hpp"

namespace tessarine::document::asset_audit {
using image_rebuild::RebuildStatus;
using infrastructure::AppError;
using infrastructure::fail;
using infrastructure::Result;

namespace {

constexpr const char* kLogTarget = "tessarine::document::asset_audit";
constexpr std::size_t kReadBufferBytes = 8192;

// libpng reports errors by longjmp; the functions that call setjmp hold no objects with
// destructors, so the jump skips nothing.
struct DecodeState {
  // Holds the message across the jump. Longer libpng messages are cut to 255 characters plus the
  // terminator.
  char error[256] = {};
};

void on_png_error(png_structp png, png_const_charp message) {
  auto* state = static_cast<DecodeState*>(png_get_error_ptr(png));
  std::snprintf(state->error, sizeof state->error, "%s", message);
  // libpng requires that an error handler never return. The jump lands in the setjmp of whichever
  // read function is running.
  png_longjmp(png, 1);
}

// Warnings are dropped on purpose: a picture that libpng can still decode passes the audit.
void on_png_warning(png_structp, png_const_charp) {}

struct ReadHandle {
  png_structp png = nullptr;
  png_infop info = nullptr;
  // Runs on every exit from the decoder, including the early ones: info may still be null, and
  // libpng ignores a null png.
  ~ReadHandle() { png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr); }
};

// Filled through a pointer by read_header, so the values live in the caller's frame and not in the
// one that calls setjmp.
struct Header {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  std::size_t row_bytes = 0;
  int passes = 1;
};

bool read_header(png_structp png, png_infop info, Header* header) {
  if (setjmp(png_jmpbuf(png))) {
    return false;
  }
  // Also makes a bad checksum in an ancillary chunk an error; by default libpng only warns about
  // those and discards the chunk.
  png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);  // no limit on width or height
  png_read_info(png, info);
  // Gives 7 for an interlaced picture and 1 otherwise. It has to come before the update call,
  // after which the row size is final.
  header->passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  header->width = png_get_image_width(png, info);
  header->height = png_get_image_height(png, info);
  header->row_bytes = png_get_rowbytes(png, info);
  return true;
}

// Decodes every row of every pass into one row buffer, then the trailing chunks.
bool read_rows(png_structp png, png_infop info, const Header* header, png_bytep row) {
  // Set again here because the jump point made in read_header died when that function returned.
  if (setjmp(png_jmpbuf(png))) {
    return false;
  }
  for (int pass = 0; pass < header->passes; ++pass) {
    for (png_uint_32 y = 0; y < header->height; ++y) {
      png_read_row(png, row, nullptr);
    }
  }
  // Reads on to the end chunk, so a file cut off after its last row still fails.
  png_read_end(png, info);
  return true;
}

std::string system_error_text(int code) {
  return std::system_category().message(code);
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> decode_png_file_size(
    std::FILE* file) {
  // Declared before the handle so that it is destroyed after it: the decoder keeps a pointer to
  // this state.
  DecodeState state;
  ReadHandle handle;
  handle.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, on_png_error, on_png_warning);
  if (handle.png == nullptr) {
    return std::unexpected(std::string("could not create a PNG decoder"));
  }
  handle.info = png_create_info_struct(handle.png);
  if (handle.info == nullptr) {
    return std::unexpected(std::string("could not create a PNG decoder"));
  }
  png_init_io(handle.png, file);
  Header header;
  if (!read_header(handle.png, handle.info, &header)) {
    return std::unexpected(std::string(state.error));
  }
  // What a decoder holding the whole picture would need; refuse beyond the limit.
  unsigned __int128 needed = static_cast<unsigned __int128>(header.row_bytes) * header.height;
  // The product is taken in 128 bits so that it cannot wrap. A row of 80,000 bytes times 10,000
  // rows is 800,000,000, above 536,870,912, and is refused; 30,000 times 10,000 is 300,000,000 and
  // goes on.
  if (needed > kPngDecodeMemoryLimit) {
    return std::unexpected(fmt::format("decoding needs {} bytes, above the limit of {} bytes",
                                       static_cast<std::uint64_t>(needed), kPngDecodeMemoryLimit));
  }
  // One full-width row is enough for every pass, since the pixels are overwritten and never looked
  // at.
  std::vector<png_byte> row(header.row_bytes);
  if (!read_rows(handle.png, handle.info, &header, row.data())) {
    return std::unexpected(std::string(state.error));
  }
  return std::pair{static_cast<std::uint32_t>(header.width),
                   static_cast<std::uint32_t>(header.height)};
}

}  // namespace

Result<AssetAuditSummary> audit_all_image_assets(std::span<const ocr::dto::OcrPage> pages,
                                                 const image_rebuild::RebuildMap& images) {
  AssetAuditSummary summary;
  image_rebuild::ImageKey key;
  for (const ocr::dto::OcrPage& page : pages) {
    for (const ocr::dto::OcrImage& image : page.images) {
      summary.total += 1;
      // The page's own index field is the key, not its position in the span. An image listed twice
      // is checked and counted twice.
      key.page_index = page.index;
      key.image_id = image.id;
      auto found = images.find(key);
      if (found == images.end()) {
        return fail(AppError::processing(
            fmt::format("Asset audit failed: missing rebuilt asset for Page {} Image {}",
                        page.index, image.id)));
      }
      const image_rebuild::RebuiltImage& rebuilt = found->second;
      const std::string path = rebuilt.path.string();
      std::error_code error;
      // The error_code overload reports a missing or unreadable path as a value instead of
      // throwing.
      std::uintmax_t size = std::filesystem::file_size(rebuilt.path, error);
      if (error) {
        return fail(AppError::processing(
            fmt::format("Asset audit failed: image file {} not found: {}", path, error.message())));
      }
      if (size == 0) {
        return fail(AppError::processing(
            fmt::format("Asset audit failed: image file {} is 0 bytes", path)));
      }
      // Tests the recorded numbers, not the file, so a bad record gets its own message before any
      // decoding.
      if (rebuilt.width == 0 || rebuilt.height == 0) {
        return fail(AppError::processing(
            fmt::format("Asset audit failed: image asset {} has 0 dimensions", path)));
      }
      std::unique_ptr<std::FILE, FileCloser> file(std::fopen(rebuilt.path.c_str(), "rbe"));
      if (!file) {
        return fail(AppError::processing(fmt::format("Asset audit failed: could not open {}: {}",
                                                     path, system_error_text(errno))));
      }
      // Has to precede the first read: a stream's buffering may only be set before other
      // operations on it.
      std::setvbuf(file.get(), nullptr, _IOFBF, kReadBufferBytes);
      auto decoded = decode_png_file_size(file.get());
      if (!decoded) {
        return fail(AppError::processing(
            fmt::format("Asset audit failed: invalid PNG {}: {}", path, decoded.error())));
      }
      // Catches a valid PNG that is not the one recorded, for example a stale file of another
      // size.
      if (decoded->first != rebuilt.width || decoded->second != rebuilt.height) {
        return fail(AppError::processing(
            fmt::format("Asset audit failed: PNG {} dimensions {}x{} do not match recorded {}x{}",
                        path, decoded->first, decoded->second, rebuilt.width, rebuilt.height)));
      }
      (rebuilt.quality_degraded ? summary.fallback : summary.local) += 1;
    }
  }
  if (summary.local + summary.fallback != summary.total) {
    return fail(AppError::processing(
        fmt::format("Asset audit failed: count mismatch. Expected {}, found local={}, fallback={}",
                    summary.total, summary.local, summary.fallback)));
  }
  // One fallback picture is enough for the warning. An empty book passes with all counts at zero
  // and Success.
  summary.status =
      summary.fallback > 0 ? RebuildStatus::CompletedWithWarning : RebuildStatus::Success;
  LOG_INFO(kLogTarget, "Asset audit passed: status={}, total={}, local={}, fallback={}",
           image_rebuild::rebuild_status_name(summary.status), summary.total, summary.local,
           summary.fallback);
  return summary;
}

}  // namespace tessarine::document::asset_audit

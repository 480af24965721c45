#include "image_rebuild/png_encoder.hpp"

#include <png.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "infrastructure/atomic_file.hpp"
#include "infrastructure/utils.hpp"

namespace tessarine::image_rebuild::png_encoder {
using infrastructure::AppError;
using infrastructure::fail;
using infrastructure::Result;

namespace {

// libpng reports errors by longjmp; the two functions that call setjmp hold no objects with
// destructors, so the jump skips nothing.
struct PngSink {
  std::string* output = nullptr;
  char error[256] = {};
};

void on_png_error(png_structp png, png_const_charp message) {
  auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
  std::snprintf(sink->error, sizeof sink->error, "%s", message);
  png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

void append_to_sink(png_structp png, png_bytep data, png_size_t length) {
  static_cast<PngSink*>(png_get_io_ptr(png))
      ->output->append(reinterpret_cast<const char*>(data), length);
}

void flush_nothing(png_structp) {}

bool write_header(png_structp png, png_infop info, std::uint32_t width, std::uint32_t height) {
  if (setjmp(png_jmpbuf(png))) {
    return false;
  }
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Speed over size: pictures are large and many. The Sub filter alone costs little and suits
  // rendered pictures; trying every filter on every row would cost more than the deflate.
  png_set_compression_level(png, 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_write_info(png, info);
  return true;
}

bool write_rows(png_structp png, png_infop info, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) {
    return false;
  }
  png_write_image(png, rows);
  png_write_end(png, info);
  return true;
}

struct PngWriteHandle {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngWriteHandle() { png_destroy_write_struct(&png, info != nullptr ? &info : nullptr); }
};

// 8-bit RGBA, not interlaced.
Result<std::string> encode_rgba_png(const crop::RgbaImage& picture) {
  auto header_error = [](std::string_view reason) {
    return fail(AppError::processing(fmt::format("Failed to write PNG header: {}", reason)));
  };
  if (picture.layout != converter::image_codec::PixelLayout::Rgba8) {
    return header_error("picture is not 8-bit RGBA");
  }
  const std::size_t stride = std::size_t{picture.width} * 4;
  if (picture.pixels.size() / 4 != std::size_t{picture.width} * picture.height) {
    return fail(AppError::processing(
        "Failed to encode PNG image data: pixel buffer does not match the picture size"));
  }
  std::string output;
  output.reserve(picture.pixels.size() / 3 + 1024);
  PngSink sink{&output, {}};
  PngWriteHandle handle;
  handle.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, on_png_error, on_png_warning);
  if (handle.png == nullptr || (handle.info = png_create_info_struct(handle.png)) == nullptr) {
    return header_error("could not create a PNG encoder");
  }
  png_set_write_fn(handle.png, &sink, append_to_sink, flush_nothing);
  if (!write_header(handle.png, handle.info, picture.width, picture.height)) {
    return header_error(sink.error);
  }
  std::vector<png_bytep> rows(picture.height);
  for (std::uint32_t y = 0; y < picture.height; ++y) {
    rows[y] = const_cast<png_bytep>(picture.pixels.data() + stride * y);
  }
  if (!write_rows(handle.png, handle.info, rows.data())) {
    return fail(
        AppError::processing(fmt::format("Failed to encode PNG image data: {}", sink.error)));
  }
  return output;
}

// Written to "<name>.tmp" beside the final name; a failed step leaves that file behind.
Result<void> store_atomically(const std::filesystem::path& final_path, std::string_view bytes) {
  auto writer = infrastructure::AtomicFileWriter::create(
      final_path, {.mode = std::nullopt,
                   .temp_name = final_path.filename().string() + ".tmp",
                   .sync_directory = infrastructure::DirectorySync::None,
                   .keep_temp_on_failure = true});
  if (!writer) {
    return fail(AppError::file_operation(fmt::format("Failed to create temporary PNG file {}: {}",
                                                     writer.error().temp_path.string(),
                                                     writer.error().code.message())));
  }
  if (auto written = writer->write(bytes); !written) {
    return fail(AppError::file_operation(fmt::format(
        "Failed to write PNG data to temporary file: {}", written.error().code.message())));
  }
  auto committed = writer->commit();
  if (!committed) {
    const infrastructure::AtomicWriteError& error = committed.error();
    if (error.step == infrastructure::AtomicWriteStep::Rename) {
      return fail(AppError::file_operation(
          fmt::format("Failed to atomically rename temporary file {} to {}: {}",
                      error.temp_path.string(), final_path.string(), error.code.message())));
    }
    return fail(AppError::file_operation(
        fmt::format("Failed to sync temporary PNG file: {}", error.code.message())));
  }
  return {};
}

}  // namespace

Result<void> verify_free_disk_space(const std::filesystem::path& directory) {
  return infrastructure::verify_free_disk_space(directory);
}

Result<RebuiltImage> encode_png_atomically(ImageKey key, std::size_t position,
                                           const crop::RgbaImage& picture,
                                           const std::filesystem::path& images_dir,
                                           bool quality_degraded) {
  std::error_code error;
  std::filesystem::create_directories(images_dir, error);
  if (error) {
    return fail(AppError::file_operation(
        fmt::format("Failed to create asset directory: {}", error.message())));
  }
  if (auto space = verify_free_disk_space(images_dir); !space) {
    return fail(space.error());
  }
  const std::filesystem::path final_path =
      images_dir / rebuilt_image_file_name(key.page_index, position);

  auto encoded = encode_rgba_png(picture);
  if (!encoded) {
    return fail(encoded.error());
  }
  if (auto stored = store_atomically(final_path, *encoded); !stored) {
    return fail(stored.error());
  }
  return RebuiltImage{std::move(key), final_path, picture.width, picture.height, quality_degraded};
}

}  // namespace tessarine::image_rebuild::png_encoder

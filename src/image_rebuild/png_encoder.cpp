/*
 * Builds a complete PNG in memory and then stores it through a temporary file and a rename. The
 * pixels are checked, filtered row by row into one buffer, compressed straight into their place in
 * the output string, and framed with chunk lengths and checksums. Both public encode functions
 * share this path; they differ in whether the working buffers and the compressor live for one call
 * or belong to the caller. Since encoding ends before the file is opened, a picture that cannot be
 * encoded leaves no temporary file.
 */
#include "image_rebuild/png_encoder.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <memory>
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

// Pictures are large and many, so the PNG is written here in one pass: rows filtered with Sub
// (cheap, and it suits rendered pictures) and deflated whole by libdeflate, which is several
// times faster than zlib at its fastest level and compresses at least as well.
constexpr int kDeflateLevel = 1;
// libpng's default limit on either side; readers with default settings refuse larger images.
constexpr std::uint32_t kMaxSide = 1'000'000;
// A PNG chunk holds less than 2 GiB; pictures are far below that.
constexpr std::size_t kMaxChunkData = 0x7FFFFFFF;
constexpr std::uint8_t kSubFilter = 1;
constexpr std::uint8_t kColourTypeRgba = 6;

// Each row as PNG filter type Sub: a filter byte, then every byte minus the byte of the same
// channel one pixel to the left.
void sub_filter_rows(const crop::RgbaImage& picture, std::vector<std::uint8_t>& filtered) {
  const std::size_t stride = std::size_t{picture.width} * 4;
  // One extra byte per row holds the filter type: a picture 3 wide and 2 high has a stride of 12
  // and needs 2 x 13 = 26 bytes.
  filtered.resize((stride + 1) * picture.height);
  std::uint8_t* out = filtered.data();
  for (std::uint32_t y = 0; y < picture.height; ++y) {
    const std::uint8_t* row = picture.pixels.data() + stride * y;
    *out++ = kSubFilter;
    // The first pixel has no left neighbour, which PNG counts as zero, so its bytes are copied as
    // they are. This needs a width of at least 1, which encode_rgba_png checks before the call.
    std::memcpy(out, row, 4);
    for (std::size_t i = 4; i < stride; ++i) {
      // The difference wraps modulo 256: 10 after 250 is stored as 16, and a reader gets 250 + 16
      // = 266, which wraps back to 10.
      out[i] = static_cast<std::uint8_t>(row[i] - row[i - 4]);
    }
    out += stride;
  }
}

void put_u32(char* out, std::uint32_t value) {
  // PNG stores its integers with the high byte first, whatever the machine's own order: 13 becomes
  // 0, 0, 0, 13.
  out[0] = static_cast<char>(value >> 24);
  out[1] = static_cast<char>(value >> 16);
  out[2] = static_cast<char>(value >> 8);
  out[3] = static_cast<char>(value);
}

// 8-bit RGBA, not interlaced, into `buffers.png`: signature, IHDR, one IDAT, IEND.
Result<void> encode_rgba_png(const crop::RgbaImage& picture, EncodeBuffers& buffers) {
  auto header_error = [](std::string_view reason) {
    return fail(AppError::processing(fmt::format("Failed to write PNG header: {}", reason)));
  };
  auto data_error = [](std::string_view reason) {
    return fail(AppError::processing(fmt::format("Failed to encode PNG image data: {}", reason)));
  };
  if (picture.layout != converter::image_codec::PixelLayout::Rgba8) {
    return header_error("picture is not 8-bit RGBA");
  }
  if (picture.width == 0 || picture.height == 0 || picture.width > kMaxSide ||
      picture.height > kMaxSide) {
    return header_error("Invalid IHDR data");
  }
  // The row filter reads the pixels by width and height without bounds checks, so a short buffer
  // must be refused here.
  if (picture.pixels.size() / 4 != std::size_t{picture.width} * picture.height) {
    return data_error("pixel buffer does not match the picture size");
  }
  sub_filter_rows(picture, buffers.filtered);
  // The compressor is created once and stays in the buffers, so later calls with the same buffers
  // skip the allocation.
  if (!buffers.compressor) {
    buffers.compressor.reset(libdeflate_alloc_compressor(kDeflateLevel));
    if (!buffers.compressor) {
      return data_error("could not create a compressor");
    }
  }
  libdeflate_compressor* compressor = buffers.compressor.get();
  // The bound is the worst case for this input size. Checking it before compressing also
  // guarantees that the real length fits the 32-bit length field written later.
  const std::size_t bound = libdeflate_zlib_compress_bound(compressor, buffers.filtered.size());
  if (bound > kMaxChunkData) {
    return data_error("picture too large for one PNG data chunk");
  }

  // The IHDR chunk is 25 bytes: 4 of length, 4 of type, 13 of data and 4 of CRC. With the tail of
  // 16, a picture deflated to 100 bytes makes a file of 41 + 100 + 16 = 157 bytes.
  constexpr std::size_t kHeadBytes = 8 + 25 + 8;  // signature, IHDR chunk, IDAT length and type
  constexpr std::size_t kTailBytes = 4 + 12;      // IDAT CRC, IEND chunk
  std::string& png = buffers.png;
  std::size_t deflated = 0;
  // Sized for the worst case without first filling the new space with zeros; the value returned by
  // the lambda becomes the final length.
  png.resize_and_overwrite(kHeadBytes + bound + kTailBytes, [&](char* out, std::size_t) {
    std::memcpy(out, "\x89PNG\r\n\x1a\n", 8);
    char* ihdr = out + 8;
    put_u32(ihdr, 13);
    std::memcpy(ihdr + 4, "IHDR", 4);
    put_u32(ihdr + 8, picture.width);
    put_u32(ihdr + 12, picture.height);
    const char rest[5] = {8, kColourTypeRgba, 0, 0, 0};  // bit depth, colour type, methods
    std::memcpy(ihdr + 16, rest, 5);
    // A chunk's CRC covers its type and data but not its length: 4 + 13 = 17 bytes.
    put_u32(ihdr + 21, libdeflate_crc32(0, ihdr + 4, 17));

    char* idat = out + 8 + 25;
    // Compressed directly behind the IDAT length and type, which saves a copy. The length in front
    // can be filled in only afterwards, and the CRC and IEND follow at an offset that depends on
    // it.
    deflated = libdeflate_zlib_compress(compressor, buffers.filtered.data(),
                                        buffers.filtered.size(), idat + 8, bound);
    put_u32(idat, static_cast<std::uint32_t>(deflated));
    std::memcpy(idat + 4, "IDAT", 4);
    put_u32(idat + 8 + deflated, libdeflate_crc32(0, idat + 4, deflated + 4));

    char* iend = idat + 12 + deflated;
    put_u32(iend, 0);
    std::memcpy(iend + 4, "IEND", 4);
    put_u32(iend + 8, libdeflate_crc32(0, iend + 4, 4));
    // libdeflate answers 0 when the output does not fit. The string is then emptied, and the check
    // after the lambda turns this into an error.
    return deflated == 0 ? 0 : kHeadBytes + deflated + kTailBytes;
  });
  if (deflated == 0) {
    return data_error("compressed data does not fit its buffer");
  }
  return {};
}

// Written to "<name>.tmp" beside the final name; a failed step leaves that file behind.
Result<void> store_atomically(const std::filesystem::path& final_path, std::string_view bytes) {
  // The temporary name is fixed, so a new attempt for the same picture truncates and reuses a file
  // left by a failed one. The directory is not flushed after the rename.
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
    // A failed rename is told apart because its message names both paths; the other failures of
    // commit() share the sync message.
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

void EncodeBuffers::CompressorDeleter::operator()(libdeflate_compressor* compressor) const {
  // Defined here because the header only declares the compressor type; unique_ptr calls this for a
  // non-null pointer only.
  libdeflate_free_compressor(compressor);
}

Result<void> verify_free_disk_space(const std::filesystem::path& directory) {
  return infrastructure::verify_free_disk_space(directory);
}

Result<RebuiltImage> encode_png_atomically(ImageKey key, std::size_t position,
                                           const crop::RgbaImage& picture,
                                           const std::filesystem::path& images_dir,
                                           bool quality_degraded) {
  // These buffers last for one call, so this overload suits occasional pictures and pays for a new
  // compressor each time.
  EncodeBuffers buffers;
  return encode_png_atomically(std::move(key), position, picture, images_dir, quality_degraded,
                               buffers);
}

Result<RebuiltImage> encode_png_atomically(ImageKey key, std::size_t position,
                                           const crop::RgbaImage& picture,
                                           const std::filesystem::path& images_dir,
                                           bool quality_degraded, EncodeBuffers& buffers) {
  std::error_code error;
  // A directory that already exists is no error, and the error_code form reports failures without
  // throwing.
  std::filesystem::create_directories(images_dir, error);
  if (error) {
    return fail(AppError::file_operation(
        fmt::format("Failed to create asset directory: {}", error.message())));
  }
  // Checked before the encoding, so a full disk is reported without spending the compression work.
  if (auto space = verify_free_disk_space(images_dir); !space) {
    return fail(space.error());
  }
  const std::filesystem::path final_path =
      images_dir / rebuilt_image_file_name(key.page_index, position);

  if (auto encoded = encode_rgba_png(picture, buffers); !encoded) {
    return fail(encoded.error());
  }
  if (auto stored = store_atomically(final_path, buffers.png); !stored) {
    return fail(stored.error());
  }
  return RebuiltImage{std::move(key), final_path, picture.width, picture.height, quality_degraded};
}

}  // namespace tessarine::image_rebuild::png_encoder

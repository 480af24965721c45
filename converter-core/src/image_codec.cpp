/*
 * Turns PNG, JPEG and WebP bytes into raw pixel buffers, and pixel buffers back into PNG or JPEG,
 * with library failures returned as error strings. The leading bytes decide the path: guess_format
 * picks the format and decode_image hands the bytes to the decoder for it. Each decoder reads the
 * header first, passes the dimensions through check_dimensions, and only then sizes a tightly
 * packed buffer whose row length is width times bytes_per_pixel. The encoders check that same
 * packing before giving a library pointers into the buffer. For PNG, one PngIo carries the input,
 * output and error text between the C callbacks and their C++ callers.
 */
#include "converter/image_codec.hpp"

#include <png.h>
#include <turbojpeg.h>
#include <webp/decode.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

namespace tessarine::converter::image_codec {

namespace {

// The limit counts pixels, not bytes: 1,073,741,824 pixels at 8 bytes each (Rgba16) is an 8 GiB
// buffer.
constexpr std::uint64_t kMaxPixels = 1ULL << 30;  // refuse absurd dimensions before allocating

bool starts_with(std::string_view bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() && bytes.substr(0, prefix.size()) == prefix;
}

std::expected<void, std::string> check_dimensions(std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0) {
    return std::unexpected(std::string("Image has zero width or height"));
  }
  // With 32-bit sides the 64-bit product cannot wrap. 32768x32768 is exactly the limit and passes;
  // 32768x32769 is refused.
  if (width * height > kMaxPixels) {
    return std::unexpected("Image dimensions " + std::to_string(width) + "x" +
                           std::to_string(height) + " are too large");
  }
  return {};
}

// ---- PNG ----------------------------------------------------------------------------------
// libpng reports errors with longjmp. The functions that call setjmp below hold no objects with
// destructors, so jumping back into them skips nothing.

struct PngIo {
  // A view, so the caller's bytes must outlive the decoding.
  std::string_view input;
  // Bytes of input already handed to libpng; never more than input.size().
  std::size_t offset = 0;
  // Set for encoding only; it stays null while decoding.
  std::string* output = nullptr;
  // A fixed array, so storing a message allocates nothing just before the jump.
  char error[256] = {};
};

// libpng requires that its error handler never returns. The jump lands in whichever of
// png_read_header, png_read_rows or png_write_all last called setjmp, and that function then
// returns false.
void png_error_handler(png_structp png, png_const_charp message) {
  auto* io = static_cast<PngIo*>(png_get_error_ptr(png));
  // Copied before the jump so that the caller can still read it afterwards; longer messages are
  // cut to 255 characters.
  std::snprintf(io->error, sizeof io->error, "%s", message);
  png_longjmp(png, 1);
}

// Warnings do not stop the work. Without this handler libpng would print them to stderr.
void png_warning_handler(png_structp, png_const_charp) {}

void png_read_from_memory(png_structp png, png_bytep data, png_size_t length) {
  auto* io = static_cast<PngIo*>(png_get_io_ptr(png));
  // Since offset never passes the end, the subtraction cannot wrap, whereas offset + length might
  // for a huge length. png_error does not return, so the copy below runs only when enough bytes
  // remain.
  if (io->input.size() - io->offset < length) {
    png_error(png, "Unexpected end of PNG data");
  }
  std::memcpy(data, io->input.data() + io->offset, length);
  io->offset += length;
}

// libpng hands over the file in many pieces, in order; appending them builds the whole PNG.
void png_write_to_string(png_structp png, png_bytep data, png_size_t length) {
  auto* io = static_cast<PngIo*>(png_get_io_ptr(png));
  io->output->append(reinterpret_cast<const char*>(data), length);
}

// The string already holds every byte, so there is nothing to flush. Passing null instead would
// select libpng's default flush, which treats the io pointer as a FILE.
void png_flush_nothing(png_structp) {}

// Describes the rows as libpng will deliver them after the conversions set up in png_read_header,
// not as the file stores them.
struct PngHeader {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int channels = 0;
  int bit_depth = 0;
  std::size_t row_bytes = 0;
};

// Reads up to the pixel data and asks for conversions that leave 8 or 16 bits per channel and no
// palette. It must succeed before png_read_rows is called on the same handle; on failure the
// header must not be used.
bool png_read_header(png_structp png, png_infop info, PngHeader* header) {
  // setjmp returns 0 at first and nonzero when png_error_handler jumps back. The saved point dies
  // when this function returns, so png_read_rows sets its own.
  if (setjmp(png_jmpbuf(png))) {
    return false;
  }
  // By default libpng only warns about a bad CRC in an ancillary chunk and drops the chunk; here
  // it is an error like one in a critical chunk.
  png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
  png_read_info(png, info);
  int color_type = png_get_color_type(png, info);
  int bit_depth = png_get_bit_depth(png, info);
  // Palette indexes become three 8-bit channels.
  if (color_type == PNG_COLOR_TYPE_PALETTE) {
    png_set_palette_to_rgb(png);
  }
  // Packed samples are spread to one byte each and scaled to the full range: a 1-bit sample of 1
  // becomes 255.
  if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) {
    png_set_expand_gray_1_2_4_to_8(png);
  }
  // Transparency kept in a separate chunk becomes a real alpha channel, so gray goes from 1
  // channel to 2 and RGB from 3 to 4.
  if (png_get_valid(png, info, PNG_INFO_tRNS)) {
    png_set_tRNS_to_alpha(png);
  }
  // PNG stores 16-bit samples high byte first: 0x1234 is 12 34 in the file and 34 12 after the
  // swap.
  if (bit_depth == 16) {
    png_set_swap(png);  // native byte order on little-endian hosts
  }
  // Requested before the row setup is fixed below, so that png_read_image merges the passes of an
  // interlaced file into full rows.
  png_set_interlace_handling(png);
  // Applies the requested conversions to info. The getters below depend on it: for an opaque
  // palette image they now report 3 channels of 8 bits rather than 1 channel of indexes.
  png_read_update_info(png, info);
  header->width = png_get_image_width(png, info);
  header->height = png_get_image_height(png, info);
  header->channels = png_get_channels(png, info);
  header->bit_depth = png_get_bit_depth(png, info);
  header->row_bytes = png_get_rowbytes(png, info);
  return true;
}

// Needs one pointer per image row, each to at least row_bytes writable bytes. On failure some rows
// may already be written, so the caller drops the image.
bool png_read_rows(png_structp png, png_infop info, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) {
    return false;
  }
  png_read_image(png, rows);
  png_read_end(png, info);  // reads the trailing chunks so their CRCs are checked too
  return true;
}

struct PngReadHandle {
  png_structp png = nullptr;
  png_infop info = nullptr;
  // Covers a half-built handle too: info is null when creating it failed, and libpng ignores a
  // null png.
  ~PngReadHandle() { png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr); }
};

std::expected<Image, std::string> decode_png(std::string_view bytes) {
  // Declared before the handle so that it is destroyed after it; libpng keeps a pointer to it for
  // both errors and reading.
  PngIo io;
  io.input = bytes;
  PngReadHandle handle;
  handle.png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, &io, png_error_handler, png_warning_handler);
  if (handle.png == nullptr) {
    return std::unexpected(std::string("Failed to create PNG decoder"));
  }
  handle.info = png_create_info_struct(handle.png);
  if (handle.info == nullptr) {
    return std::unexpected(std::string("Failed to create PNG decoder"));
  }
  png_set_read_fn(handle.png, &io, png_read_from_memory);

  PngHeader header;
  if (!png_read_header(handle.png, handle.info, &header)) {
    return std::unexpected(std::string("Invalid PNG: ") + io.error);
  }
  if (auto ok = check_dimensions(header.width, header.height); !ok) {
    return std::unexpected(ok.error());
  }
  Image image;
  image.width = header.width;
  image.height = header.height;
  // After the conversions the depth is 8 or 16, so channel count and this flag settle the layout:
  // 3 channels at 16 bits give Rgb16.
  const bool wide = header.bit_depth == 16;
  switch (header.channels) {
    case 1:
      image.layout = wide ? PixelLayout::Gray16 : PixelLayout::Gray8;
      break;
    case 2:
      image.layout = wide ? PixelLayout::GrayAlpha16 : PixelLayout::GrayAlpha8;
      break;
    case 3:
      image.layout = wide ? PixelLayout::Rgb16 : PixelLayout::Rgb8;
      break;
    case 4:
      image.layout = wide ? PixelLayout::Rgba16 : PixelLayout::Rgba8;
      break;
    default:
      return std::unexpected(std::string("Unsupported PNG channel count"));
  }
  const std::size_t stride = std::size_t{header.width} * bytes_per_pixel(image.layout);
  // libpng writes row_bytes into each row, so a row longer than the stride would run past the end
  // of the buffer at the last row. For Rgb16 at width 100 both must be 600.
  if (stride != header.row_bytes) {
    return std::unexpected(std::string("Unsupported PNG pixel format"));
  }
  image.pixels.resize(stride * header.height);
  // The pointers lead into image.pixels, which must not be resized until the rows are read. With a
  // stride of 600, row 2 starts at byte 1200.
  std::vector<png_bytep> rows(header.height);
  for (png_uint_32 y = 0; y < header.height; ++y) {
    rows[y] = image.pixels.data() + stride * y;
  }
  if (!png_read_rows(handle.png, handle.info, rows.data())) {
    return std::unexpected(std::string("Invalid PNG: ") + io.error);
  }
  return image;
}

struct PngWriteHandle {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngWriteHandle() { png_destroy_write_struct(&png, info != nullptr ? &info : nullptr); }
};

// Writes the complete file through the callback set by the caller. The row vector lives in the
// caller, which keeps this function free of destructors for the jump.
bool png_write_all(png_structp png, png_infop info, const Image* image, int color_type,
                   int bit_depth, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) {
    return false;
  }
  png_set_IHDR(png, info, image->width, image->height, bit_depth, color_type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 1);  // speed over size: page images are large and many
  png_write_info(png, info);
  // The mirror of the swap in png_read_header: samples in memory are in native order and must
  // leave high byte first. It is set after the header is written and before the first row.
  if (bit_depth == 16) {
    png_set_swap(png);
  }
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  return true;
}

// ---- JPEG ---------------------------------------------------------------------------------

struct TurboJpegHandle {
  tjhandle handle = nullptr;
  // The handle is null when its creation failed, and then there is nothing to destroy.
  ~TurboJpegHandle() {
    if (handle != nullptr)
      tjDestroy(handle);
  }
};

std::expected<Image, std::string> decode_jpeg(std::string_view bytes) {
  TurboJpegHandle tj{tjInitDecompress()};
  if (tj.handle == nullptr) {
    return std::unexpected(std::string("Failed to create JPEG decoder"));
  }
  // unsigned long has 32 bits on some platforms, Windows among them, where a 5 GiB size would be
  // passed on as 1 GiB. Where it has 64 bits the test is never true.
  if (bytes.size() > std::numeric_limits<unsigned long>::max()) {
    return std::unexpected(std::string("JPEG data too large"));
  }
  auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(tj.handle, data, bytes.size(), &width, &height, &subsampling,
                          &colorspace) != 0) {
    return std::unexpected(std::string("Invalid JPEG: ") + tjGetErrorStr2(tj.handle));
  }
  if (auto ok =
          check_dimensions(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height));
      !ok) {
    return std::unexpected(ok.error());
  }
  Image image;
  image.width = static_cast<std::uint32_t>(width);
  image.height = static_cast<std::uint32_t>(height);
  // Grayscale files keep one byte per pixel; for other colour spaces RGB is requested.
  const bool gray = colorspace == TJCS_GRAY;
  image.layout = gray ? PixelLayout::Gray8 : PixelLayout::Rgb8;
  image.pixels.resize(std::size_t{image.width} * image.height * bytes_per_pixel(image.layout));
  // The call also returns nonzero for mere warnings, so only a fatal error rejects the image; a
  // damaged file may still yield usable rows. The pitch of 0 means rows without padding, matching
  // the buffer size above.
  if (tjDecompress2(tj.handle, data, bytes.size(), image.pixels.data(), width, 0, height,
                    gray ? TJPF_GRAY : TJPF_RGB, TJFLAG_ACCURATEDCT) != 0 &&
      tjGetErrorCode(tj.handle) == TJERR_FATAL) {
    return std::unexpected(std::string("Invalid JPEG: ") + tjGetErrorStr2(tj.handle));
  }
  return image;
}

// ---- WebP ---------------------------------------------------------------------------------

std::expected<Image, std::string> decode_webp(std::string_view bytes) {
  auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  WebPBitstreamFeatures features;
  VP8StatusCode status = WebPGetFeatures(data, bytes.size(), &features);
  if (status != VP8_STATUS_OK) {
    return std::unexpected("Invalid WebP: status " + std::to_string(static_cast<int>(status)));
  }
  // The simple decoding calls below produce one still picture, so an animation is turned away
  // before any buffer is allocated.
  if (features.has_animation) {
    return std::unexpected(std::string("Animated WebP images are not supported"));
  }
  if (auto ok = check_dimensions(static_cast<std::uint64_t>(features.width),
                                 static_cast<std::uint64_t>(features.height));
      !ok) {
    return std::unexpected(ok.error());
  }
  Image image;
  image.width = static_cast<std::uint32_t>(features.width);
  image.height = static_cast<std::uint32_t>(features.height);
  image.layout = features.has_alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8;
  const std::size_t stride = std::size_t{image.width} * bytes_per_pixel(image.layout);
  image.pixels.resize(stride * image.height);
  // The buffer size and stride go along so that the library can refuse a buffer that is too small;
  // null reports that or bad data.
  const std::uint8_t* decoded =
      features.has_alpha ? WebPDecodeRGBAInto(data, bytes.size(), image.pixels.data(),
                                              image.pixels.size(), static_cast<int>(stride))
                         : WebPDecodeRGBInto(data, bytes.size(), image.pixels.data(),
                                             image.pixels.size(), static_cast<int>(stride));
  if (decoded == nullptr) {
    return std::unexpected(std::string("Invalid WebP: decoding failed"));
  }
  return image;
}

}  // namespace

// Looks at signatures only, so a match does not mean that the rest of the data is valid. Empty
// input gives Unknown.
ImageFormat guess_format(std::string_view bytes) noexcept {
  if (starts_with(bytes, "\x89PNG\r\n\x1a\n"))
    return ImageFormat::Png;
  if (starts_with(bytes, "\xff\xd8\xff"))
    return ImageFormat::Jpeg;
  // Bytes 4 to 7 hold the RIFF length and are skipped; other RIFF files, such as WAV, differ at
  // byte 8. The size test must come first, because substr throws when its start is past the end,
  // and that would end the program in a noexcept function.
  if (bytes.size() >= 12 && starts_with(bytes, "RIFF") && bytes.substr(8, 4) == "WEBP") {
    return ImageFormat::Webp;
  }
  // Recognised although there is no decoder, so that callers can report GIF by name.
  if (starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a"))
    return ImageFormat::Gif;
  return ImageFormat::Unknown;
}

// Channels times 1 or 2 bytes. All strides here come from this value, so a wrong one would
// misplace rows. Different layouts can share a size: Rgba8 and GrayAlpha16 both take 4.
std::size_t bytes_per_pixel(PixelLayout layout) noexcept {
  switch (layout) {
    case PixelLayout::Gray8:
      return 1;
    case PixelLayout::GrayAlpha8:
      return 2;
    case PixelLayout::Rgb8:
      return 3;
    case PixelLayout::Rgba8:
      return 4;
    case PixelLayout::Gray16:
      return 2;
    case PixelLayout::GrayAlpha16:
      return 4;
    case PixelLayout::Rgb16:
      return 6;
    case PixelLayout::Rgba16:
      return 8;
  }
  // Reached only by a value that matches none of the cases.
  return 4;
}

bool has_alpha(PixelLayout layout) noexcept {
  return layout == PixelLayout::GrayAlpha8 || layout == PixelLayout::Rgba8 ||
         layout == PixelLayout::GrayAlpha16 || layout == PixelLayout::Rgba16;
}

// Reads headers without decoding pixels. It does not apply check_dimensions, so a size returned
// here does not promise that decode_image accepts the image.
std::expected<ImageSize, std::string> read_image_size(std::string_view bytes) {
  switch (guess_format(bytes)) {
    case ImageFormat::Png: {
      // The IHDR chunk comes first: signature (8), length (4), "IHDR" (4), width, height.
      if (bytes.size() < 24 || bytes.substr(12, 4) != "IHDR") {
        return std::unexpected(std::string("Invalid PNG: missing IHDR chunk"));
      }
      // Reads four bytes, highest first: 00 00 04 00 gives 1024. The step through unsigned char
      // matters where char is signed, as 0x80 would otherwise widen to 0xFFFFFF80.
      auto be32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 24 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
      };
      // The last byte read is at 23, which the 24-byte minimum above covers.
      return ImageSize{be32(16), be32(20)};
    }
    case ImageFormat::Jpeg: {
      TurboJpegHandle tj{tjInitDecompress()};
      if (tj.handle == nullptr) {
        return std::unexpected(std::string("Failed to create JPEG decoder"));
      }
      int width = 0, height = 0, subsampling = 0, colorspace = 0;
      if (tjDecompressHeader3(tj.handle, reinterpret_cast<const unsigned char*>(bytes.data()),
                              bytes.size(), &width, &height, &subsampling, &colorspace) != 0) {
        return std::unexpected(std::string("Invalid JPEG: ") + tjGetErrorStr2(tj.handle));
      }
      return ImageSize{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
    }
    case ImageFormat::Webp: {
      int width = 0, height = 0;
      if (!WebPGetInfo(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &width,
                       &height)) {
        return std::unexpected(std::string("Invalid WebP: unreadable header"));
      }
      return ImageSize{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
    }
    case ImageFormat::Gif:
      return std::unexpected(std::string("GIF images are not supported"));
    case ImageFormat::Unknown:
      break;
  }
  return std::unexpected(std::string("The image format could not be determined"));
}

std::expected<Image, std::string> decode_image(std::string_view bytes) {
  switch (guess_format(bytes)) {
    case ImageFormat::Png:
      return decode_png(bytes);
    case ImageFormat::Jpeg:
      return decode_jpeg(bytes);
    case ImageFormat::Webp:
      return decode_webp(bytes);
    case ImageFormat::Gif:
      return std::unexpected(std::string("GIF images are not supported"));
    case ImageFormat::Unknown:
      break;
  }
  return std::unexpected(std::string("The image format could not be determined"));
}

// Keeps the layout's channels and bit depth, so no pixel data is lost.
std::expected<std::string, std::string> encode_png(const Image& image) {
  if (auto ok = check_dimensions(image.width, image.height); !ok) {
    return std::unexpected(ok.error());
  }
  const std::size_t stride = std::size_t{image.width} * bytes_per_pixel(image.layout);
  // The row pointers are computed from width, height and layout alone, so the size must match
  // exactly: a 10x10 Rgb8 image needs 300 bytes.
  if (image.pixels.size() != stride * image.height) {
    return std::unexpected(std::string("Pixel buffer does not match the image size"));
  }
  int color_type = PNG_COLOR_TYPE_RGBA;
  int bit_depth = 8;
  switch (image.layout) {
    case PixelLayout::Gray8:
      color_type = PNG_COLOR_TYPE_GRAY;
      break;
    case PixelLayout::GrayAlpha8:
      color_type = PNG_COLOR_TYPE_GRAY_ALPHA;
      break;
    case PixelLayout::Rgb8:
      color_type = PNG_COLOR_TYPE_RGB;
      break;
    case PixelLayout::Rgba8:
      color_type = PNG_COLOR_TYPE_RGBA;
      break;
    case PixelLayout::Gray16:
      color_type = PNG_COLOR_TYPE_GRAY;
      bit_depth = 16;
      break;
    case PixelLayout::GrayAlpha16:
      color_type = PNG_COLOR_TYPE_GRAY_ALPHA;
      bit_depth = 16;
      break;
    case PixelLayout::Rgb16:
      color_type = PNG_COLOR_TYPE_RGB;
      bit_depth = 16;
      break;
    case PixelLayout::Rgba16:
      color_type = PNG_COLOR_TYPE_RGBA;
      bit_depth = 16;
      break;
  }
  std::string output;
  // A guess that saves regrowth: 4,000,000 bytes of pixels reserve 1,001,024. Larger output still
  // fits, as the string grows.
  output.reserve(image.pixels.size() / 4 + 1024);
  // The output string and this object come before the handle because libpng refers to them until
  // it is destroyed.
  PngIo io;
  io.output = &output;
  PngWriteHandle handle;
  handle.png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &io, png_error_handler, png_warning_handler);
  if (handle.png == nullptr) {
    return std::unexpected(std::string("Failed to create PNG encoder"));
  }
  handle.info = png_create_info_struct(handle.png);
  if (handle.info == nullptr) {
    return std::unexpected(std::string("Failed to create PNG encoder"));
  }
  png_set_write_fn(handle.png, &io, png_write_to_string, png_flush_nothing);
  std::vector<png_bytep> rows(image.height);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    // libpng's interface wants non-const rows, but it copies each row before changing it, so the
    // image stays as it was.
    rows[y] = const_cast<png_bytep>(image.pixels.data() + stride * y);
  }
  if (!png_write_all(handle.png, handle.info, &image, color_type, bit_depth, rows.data())) {
    return std::unexpected(std::string("PNG encoding failed: ") + io.error);
  }
  return output;
}

std::expected<std::string, std::string> encode_jpeg(const Image& image, int quality) {
  // JPEG has no alpha channel and this path writes 8-bit samples. Other layouts are refused, not
  // flattened or reduced.
  if (image.layout != PixelLayout::Gray8 && image.layout != PixelLayout::Rgb8) {
    return std::unexpected(std::string("The JPEG encoder takes opaque 8-bit pixels only"));
  }
  if (auto ok = check_dimensions(image.width, image.height); !ok) {
    return std::unexpected(ok.error());
  }
  // JPEG holds each side in 16 bits. A 70000x100 image is far below the pixel limit but stops
  // here.
  if (image.width > 65535 || image.height > 65535) {
    return std::unexpected(std::string("Image is too large for JPEG"));
  }
  const std::size_t stride = std::size_t{image.width} * bytes_per_pixel(image.layout);
  if (image.pixels.size() != stride * image.height) {
    return std::unexpected(std::string("Pixel buffer does not match the image size"));
  }
  TurboJpegHandle tj{tjInitCompress()};
  if (tj.handle == nullptr) {
    return std::unexpected(std::string("Failed to create JPEG encoder"));
  }
  const bool gray = image.layout == PixelLayout::Gray8;
  // Null and 0 tell TurboJPEG to allocate the output itself and to set the size it used.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  int rc = tjCompress2(tj.handle, image.pixels.data(), static_cast<int>(image.width),
                       static_cast<int>(stride), static_cast<int>(image.height),
                       gray ? TJPF_GRAY : TJPF_RGB, &buffer, &size, gray ? TJSAMP_GRAY : TJSAMP_420,
                       std::clamp(quality, 1, 100), TJFLAG_ACCURATEDCT);
  // Takes ownership before rc is tested, so the buffer is released on failure too. It must go back
  // through tjFree, which matches the library's allocator.
  std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(buffer, tjFree);
  if (rc != 0) {
    return std::unexpected(std::string("JPEG encoding failed: ") + tjGetErrorStr2(tj.handle));
  }
  // Copies by length, since JPEG data contains zero bytes.
  return std::string(reinterpret_cast<const char*>(buffer), size);
}

}  // namespace tessarine::converter::image_codec

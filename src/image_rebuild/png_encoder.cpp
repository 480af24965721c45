#include "image_rebuild/png_encoder.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "infrastructure/utils.hpp"

namespace tessarine::image_rebuild::png_encoder {
using infrastructure::AppError;
using infrastructure::fail;
using infrastructure::Result;

namespace {

constexpr std::uint32_t kPngMaxSide = 0x7fffffffu;  // the PNG header's limit for either side

std::string errno_text(int code) {
  return std::system_category().message(code);
}

// Closes the descriptor on every path.
struct FileDescriptor {
  int fd = -1;
  ~FileDescriptor() {
    if (fd >= 0) {
      ::close(fd);
    }
  }
};

Result<std::string> encode_rgba_png(const crop::RgbaImage& picture) {
  if (picture.layout != converter::image_codec::PixelLayout::Rgba8) {
    return fail(AppError::processing("Failed to write PNG header: picture is not 8-bit RGBA"));
  }
  auto encoded = converter::image_codec::encode_png(picture);
  if (!encoded) {
    bool header_fault = picture.width == 0 || picture.height == 0 || picture.width > kPngMaxSide ||
                        picture.height > kPngMaxSide;
    return fail(AppError::processing(
        header_fault ? fmt::format("Failed to write PNG header: {}", encoded.error())
                     : fmt::format("Failed to encode PNG image data: {}", encoded.error())));
  }
  return std::move(*encoded);
}

Result<void> write_synced(const std::filesystem::path& temporary, std::string_view bytes) {
  FileDescriptor file;
  file.fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (file.fd < 0) {
    return fail(AppError::file_operation(fmt::format("Failed to create temporary PNG file {}: {}",
                                                     temporary.string(), errno_text(errno))));
  }
  while (!bytes.empty()) {
    ssize_t written = ::write(file.fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return fail(AppError::file_operation(
          fmt::format("Failed to write PNG data to temporary file: {}", errno_text(errno))));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  if (::fsync(file.fd) != 0) {
    return fail(AppError::file_operation(
        fmt::format("Failed to sync temporary PNG file: {}", errno_text(errno))));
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
  std::filesystem::path temporary = final_path;
  temporary += ".tmp";

  auto encoded = encode_rgba_png(picture);
  if (!encoded) {
    return fail(encoded.error());
  }
  if (auto written = write_synced(temporary, *encoded); !written) {
    return fail(written.error());
  }
  if (::rename(temporary.c_str(), final_path.c_str()) != 0) {
    return fail(AppError::file_operation(
        fmt::format("Failed to atomically rename temporary file {} to {}: {}", temporary.string(),
                    final_path.string(), errno_text(errno))));
  }
  return RebuiltImage{std::move(key), final_path, picture.width, picture.height, quality_degraded};
}

}  // namespace tessarine::image_rebuild::png_encoder

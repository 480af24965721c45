// Storing a rebuilt picture as "page-{:04}-img-{:04}.png" in the images directory: encoded in
// memory as 8-bit RGBA PNG at a fast deflate level, written to "<name>.tmp", flushed to disk and
// renamed over the final name, so a crash never leaves a partial PNG under the final name.
// Blocking file I/O; safe from any thread for distinct file names.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "image_rebuild/crop.hpp"
#include "image_rebuild/types.hpp"
#include "infrastructure/error.hpp"

struct libdeflate_compressor;

namespace tessarine::image_rebuild::png_encoder {

// Creates the images directory (with missing parents) and checks its free space first.
// Errors: FileOperation "Failed to create asset directory: {}", "Failed to create temporary
// PNG file {}: {}", "Failed to write PNG data to temporary file: {}", "Failed to sync
// temporary PNG file: {}", "Failed to atomically rename temporary file {} to {}: {}", and the
// free-space errors; Processing "Failed to write PNG header: {}", "Failed to encode PNG image
// data: {}". A temporary file left by a failed step is not removed.
infrastructure::Result<RebuiltImage> encode_png_atomically(ImageKey key, std::size_t position,
                                                           const crop::RgbaImage& picture,
                                                           const std::filesystem::path& images_dir,
                                                           bool quality_degraded);

// Working memory of the encoder. A thread that stores many pictures keeps one and passes it
// to every call, so large pictures do not map and fault in fresh memory each time.
struct EncodeBuffers {
  struct CompressorDeleter {
    void operator()(libdeflate_compressor* compressor) const;
  };
  std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor;  // made on first use
  std::vector<std::uint8_t> filtered;
  std::string png;
};

// The same, encoding in `buffers`.
infrastructure::Result<RebuiltImage> encode_png_atomically(ImageKey key, std::size_t position,
                                                           const crop::RgbaImage& picture,
                                                           const std::filesystem::path& images_dir,
                                                           bool quality_degraded,
                                                           EncodeBuffers& buffers);

// The shared free-space check (at least 1 GiB available in the directory's file system).
infrastructure::Result<void> verify_free_disk_space(const std::filesystem::path& directory);

}  // namespace tessarine::image_rebuild::png_encoder

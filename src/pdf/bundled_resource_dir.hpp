// BUNDLED_RESOURCE_DIR: the application's resource directory as named by the shell at start,
// where the PDFium loader looks for libpdfium.so (in its `resources` subdirectory). Set once;
// thread-safe.
#pragma once

#include <filesystem>
#include <optional>

namespace tessarine::pdf::pdfium_runtime {

// Stores `directory` unless a value is already stored (the first value stays). True when stored.
bool set_bundled_resource_dir(std::filesystem::path directory);
// The stored directory, or none when the shell never named one.
std::optional<std::filesystem::path> bundled_resource_dir();

}  // namespace tessarine::pdf::pdfium_runtime

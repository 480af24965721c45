// Points the PDFium loader at the library the bootstrap put into the build tree. Call it before
// the first PDFium use of a test program; later calls do nothing.
#pragma once

#include <filesystem>

#include "pdf/pdfium_runtime.hpp"

namespace tessarine::testing {

inline std::filesystem::path bundled_pdfium_dir() {
  return std::filesystem::path(TESSARINE_BINARY_DIR) / "resources";
}

inline void use_bundled_pdfium() {
  tessarine::pdf::set_bundled_resource_dir(bundled_pdfium_dir());
}

}  // namespace tessarine::testing

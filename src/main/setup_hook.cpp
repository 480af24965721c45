/*
 * Passes the shell's resource directory on to the PDFium runtime; without one it still logs the
 * start line.
 */
#include "main/setup_hook.hpp"

#include "infrastructure/logging.hpp"
#include "pdf/pdfium_runtime.hpp"

namespace tessarine::app {

void setup_hook(AppHandle& app) {
  if (auto directory = app.resource_dir()) {
    pdf::set_bundled_resource_dir(std::move(*directory));
  }
  LOG_INFO("tessarine", "Tessarine Desktop App started successfully");
}

}  // namespace tessarine::app

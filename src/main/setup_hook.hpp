// The setup hook the shell calls once when its event loop starts.
#pragma once

#include "app/app_handle.hpp"

namespace tessarine::app {

// Stores the shell's resource directory for the PDFium loader (first value wins; nothing when
// the shell names none) and logs the start line. Always succeeds.
void setup_hook(AppHandle& app);

}  // namespace tessarine::app

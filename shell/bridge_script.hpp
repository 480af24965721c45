// The document-start script that gives every page its shell object `window.__TESSARINE__`.
#pragma once

#include <string>

namespace tessarine::shell {

// The script for a page shown in the window `label`.
std::string bridge_script(const std::string& label);

}  // namespace tessarine::shell

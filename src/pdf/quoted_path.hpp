// A path as log and error texts show it: in double quotes, with quote, backslash, control
// characters and invalid UTF-8 bytes escaped, so that a hostile file name cannot forge lines.
#pragma once

#include <filesystem>
#include <string>

namespace tessarine::pdf {

std::string quoted_path(const std::filesystem::path& path);

}  // namespace tessarine::pdf

// A text as log and error lines show it: in double quotes, with quote, backslash, control
// characters and invalid UTF-8 bytes escaped, so that a hostile name cannot forge log lines.
#pragma once

#include <string>
#include <string_view>

namespace tessarine::infrastructure {

std::string debug_quoted(std::string_view text);

}  // namespace tessarine::infrastructure

/*
 * Quotes the path's native bytes with debug_quoted, so nothing is converted first.
 */
#include "pdf/quoted_path.hpp"

#include "infrastructure/text/debug_quote.hpp"

namespace tessarine::pdf {

std::string quoted_path(const std::filesystem::path& path) {
  return infrastructure::debug_quoted(path.native());
}

}  // namespace tessarine::pdf

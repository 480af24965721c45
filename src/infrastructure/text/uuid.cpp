/*
 * Makes random ids with libuuid and checks the layout of an id's text; the version and variant
 * digits are not examined.
 */
#include "infrastructure/text/uuid.hpp"

#include <uuid/uuid.h>

#include <cctype>

namespace tessarine::infrastructure {

std::string new_uuid_v4() {
  uuid_t id;
  uuid_generate_random(id);
  // 36 characters plus the terminating NUL that libuuid writes.
  char text[37];
  uuid_unparse_lower(id, text);
  return text;
}

bool is_uuid(std::string_view text) {
  if (text.size() != 36) {
    return false;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace tessarine::infrastructure

// UUIDs: random version-4 ids in lower-case hyphenated form, and a parser check.
#pragma once

#include <string>
#include <string_view>

namespace tessarine::infrastructure {

std::string new_uuid_v4();
// Accepts the hyphenated 8-4-4-4-12 form, hexadecimal in either case.
bool is_uuid(std::string_view text);

}  // namespace tessarine::infrastructure

// Reads a chapter body with an XML parser, as an e-book reader will. Thread-safe; no errors
// are raised or logged: a body that does not parse is simply "not well-formed".
#pragma once

#include <string_view>

namespace tessarine::converter {

// True when `body` (the content of an XHTML body element) is well-formed, namespace-correct
// XML within the XML parser's default limits (nesting depth among them) and holds nothing that
// runs code or loads something from outside the book (active_content.hpp).
bool is_inert_well_formed_body(std::string_view body);

}  // namespace tessarine::converter

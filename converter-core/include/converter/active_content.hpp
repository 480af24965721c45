// What would let a page run code in a reader: script elements, event-handler attributes, embedded
// documents and javascript: URLs. OCR text is outside input, so none of these may reach a chapter.
// Pure predicates; safe on any thread.
#pragma once

#include <string_view>

namespace tessarine::converter {

// "script" in any letter case, in any namespace.
bool is_script_element(std::string_view local_name) noexcept;

// An event handler, whose name starts with "on" in any letter case (onclick, onerror, ONLOAD,
// ...), or srcdoc, whose value is a whole HTML document.
bool is_active_attribute(std::string_view name) noexcept;

// A value that a URL parser reads as a javascript: URL: leading and trailing spaces and
// control characters ignored, tabs and line breaks anywhere ignored, scheme in any letter case.
bool is_script_url(std::string_view value) noexcept;

}  // namespace tessarine::converter

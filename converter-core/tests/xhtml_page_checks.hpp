// The checks every XHTML page of a book must pass, for tests and the chapter fuzz target: the
// page is well-formed, namespace-aware XML, and it carries no active content (a script element,
// an event-handler attribute or a javascript: URL), since its text comes from outside input.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessarine::converter::epub_testing {

// What is wrong with `page` (the first fault found, with the parser's message where it applies),
// or nullopt when it passes.
std::optional<std::string> xhtml_page_fault(std::string_view page);

}  // namespace tessarine::converter::epub_testing

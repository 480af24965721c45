// The book's style sheet: the base rules, the formula image rules and the caller's own rules.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessarine::converter::epub_generator {

std::string_view base_style_sheet() noexcept;
std::string_view formula_style_block() noexcept;

// The base rules, then the formula rules when asked for, then the custom rules when given (an
// empty custom text still adds its separator comment).
std::string build_style_sheet(bool include_formula_css,
                              const std::optional<std::string>& custom_css);

}  // namespace tessarine::converter::epub_generator

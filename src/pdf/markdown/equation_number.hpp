// What the passes take for an equation number: whole numbers and numbers of digits and dots, as
// textbooks number their equations by chapter ("12", "1.1", "2.13"). Letters ("A", "1a") are
// labels, not numbers.
#pragma once

#include <string_view>

namespace tessarine::pdf {

// A regular-expression piece without groups of its own, for building the passes' patterns.
inline constexpr std::string_view kEquationNumberPattern = R"(\d+(?:\.\d+)*)";

}  // namespace tessarine::pdf

// Line splitting shared by the page cleaners: split at "\n", a "\r" just before it dropped, and
// no empty last line for a final line ending (an empty text has no lines).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessarine::pdf::preprocessor {

std::vector<std::string_view> split_lines(std::string_view text);
std::string join_lines(const std::vector<std::string_view>& lines);

}  // namespace tessarine::pdf::preprocessor

// Line splitting shared by the page cleaners: split at "\n", a "\r" just before it dropped, and
// no empty last line for a final line ending (an empty text has no lines).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessarine::pdf::preprocessor {

std::vector<std::string_view> split_lines(std::string_view text);
std::string join_lines(const std::vector<std::string_view>& lines);

// The text trimmed of white space at both ends but for the spaces and tabs that indent its first
// line: that line may be code (a listing from the page before that it goes on with), which the
// footnote steps tell when they trim the page.
std::string_view trim_keeping_indentation(std::string_view text);

}  // namespace tessarine::pdf::preprocessor

// Writes the rendered formulas' PNG files into math_images, one file per distinct formula.
// Blocking file work; no shared state.
#pragma once

#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "infrastructure/error.hpp"
#include "pdf/markdown/formula_data.hpp"

namespace tessarine::pdf {

// hash -> file name ("formula_<hash>.png") of every PNG written.
using FormulaImageMap = std::unordered_map<std::string, std::string>;

// Creates `directory` (with parents) and writes "formula_<hash>.png" for the first formula of
// each hash, decoded from its Base64 `svg`; a formula without data, with bad Base64 or whose
// file cannot be written is skipped with a warning. Fails only when the directory cannot be
// created: FileOperation "Failed to create images directory: {}".
infrastructure::Result<FormulaImageMap> generate_formula_images(
    const std::vector<FormulaData>& formulas, const std::filesystem::path& directory);

}  // namespace tessarine::pdf

// The second half of the direct conversion: step 2, the Markdown written to content.md in the
// working directory, and the EPUB built into the output folder. Blocking; run it in the
// command's worker task.
#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "infrastructure/error.hpp"
#include "pdf/conversion_records.hpp"
#include "services/formula_render_batch.hpp"

namespace tessarine::pdf {

inline constexpr const char* kContentFileName = "content.md";

struct BuiltEpub {
  std::string file_path;  // as the EPUB builder returned it
  std::string filename;
};

// The `output_directory` setting when present and not blank (used as written), else the
// user's download directory, else the relative directory "download".
std::filesystem::path epub_output_directory(const std::optional<std::string>& output_directory);

// Resolves the conversion (resolve_pdf_conversion) and builds "<sanitized title>.epub" with the
// formula style rules and a title page; when a file has that name, the book takes the first free
// name "<sanitized title> (2).epub", "… (3).epub", …. Errors: those of step 2; FileOperation
// "Failed to write markdown file: {}"; the builder's error through converter::to_app_error.
infrastructure::Result<BuiltEpub> resume_pdf_conversion(
    const std::string& conversion_id, const std::vector<ExtractedFormula>& formulas,
    bool render_formulas, const std::optional<std::string>& output_directory,
    const services::FormulaBatchRenderer& render, std::stop_token cancel,
    PendingConversions& pending = pending_conversions());

}  // namespace tessarine::pdf

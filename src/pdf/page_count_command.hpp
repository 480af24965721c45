// The command get_pdf_page_count: { "pdfPath": string } -> the page count as a JSON number,
// or the failure text "Failed to get PDF page count: {error's display text}".
#pragma once

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace tessarine::pdf::commands {

std::expected<nlohmann::json, std::string> get_pdf_page_count(const std::string& pdf_path);

}  // namespace tessarine::pdf::commands

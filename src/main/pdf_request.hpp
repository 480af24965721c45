// The request of a conversion (the `request` argument of the conversion commands) and the
// answer of the commands that write an EPUB file.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pdf/markdown/formula_data.hpp"

namespace tessarine::app {

struct PdfRequest {
  std::string pdf_path;
  std::string ebook_title;
  std::optional<std::string> ebook_author;
  std::uint32_t start_page = 0;  // 1-based, inclusive
  std::uint32_t end_page = 0;
  bool render_formulas = false;
  std::optional<std::vector<pdf::FormulaData>> formulas;  // accepted, then ignored

  // An object with the keys above, or an array of exactly seven values in field order. The
  // error text is the JSON reader's message, for the dispatcher's "invalid args" text.
  static std::expected<PdfRequest, std::string> from_command(const nlohmann::json& value);
};

struct ConvertResponse {
  bool success = false;
  std::string message;
  std::optional<std::string> file_path;
  std::optional<std::string> filename;

  nlohmann::ordered_json body() const;
};

}  // namespace tessarine::app

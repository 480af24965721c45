// FormulaData: one rendered formula as kept in formulas.json and accepted in a PdfRequest.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace tessarine::pdf {

struct FormulaData {
  std::string latex;
  std::string hash;  // SHA-256 of latex, 64 lower-case hex digits
  std::string svg;   // the PNG as standard Base64 (the key name is historical)
  bool is_block = false;
  std::uint32_t width = 0;  // PNG pixels
  std::uint32_t height = 0;

  bool operator==(const FormulaData&) const = default;
};

nlohmann::ordered_json to_json(const FormulaData& formula);
// An object (width/height default to 0, unknown keys ignored) or an array of the values in key
// order. Repeated keys are rejected when the text is parsed (parse_json_strict).
std::expected<FormulaData, std::string> formula_data_from_json(const nlohmann::json& value);

}  // namespace tessarine::pdf

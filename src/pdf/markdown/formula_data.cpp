/*
 * Turns a formula record into JSON and back. Reading first brings the array form into the shape of
 * the object form, so one run of field reads serves both; the first field that fails ends it and
 * its error is returned.
 */
#include "pdf/markdown/formula_data.hpp"

#include <fmt/format.h>

#include "infrastructure/json_strict.hpp"

namespace tessarine::pdf {

using nlohmann::json;

// The ordered type keeps insertion order, so the keys come out in the order that the array form is
// read in.
nlohmann::ordered_json to_json(const FormulaData& formula) {
  nlohmann::ordered_json out;
  out["latex"] = formula.latex;
  out["hash"] = formula.hash;
  out["svg"] = formula.svg;
  out["is_block"] = formula.is_block;
  out["width"] = formula.width;
  out["height"] = formula.height;
  return out;
}

std::expected<FormulaData, std::string> formula_data_from_json(const json& value) {
  // The array form is matched to these names by position, so the order is part of the format: four
  // required values, then the two optional ones.
  static constexpr const char* kKeys[] = {"latex", "hash", "svg", "is_block", "width", "height"};
  json object = value;
  if (value.is_array()) {
    // The array form holds the values in key order; the optional tail may be left out.
    if (value.size() < 4 || value.size() > 6) {
      return std::unexpected(fmt::format(
          "invalid length {}, expected struct FormulaData with 6 elements", value.size()));
    }
    // A four-element array leaves "width" and "height" out of the object, and the reads below then
    // give 0 for them.
    object = json::object();
    for (std::size_t i = 0; i < value.size(); ++i) {
      object[kKeys[i]] = value[i];
    }
  } else if (!value.is_object()) {
    return std::unexpected(std::string("invalid type: expected struct FormulaData"));
  }
  using namespace infrastructure;
  FormulaData formula;
  auto latex = read_string(object, "latex");
  if (!latex)
    return std::unexpected(latex.error());
  formula.latex = std::move(*latex);
  auto hash = read_string(object, "hash");
  if (!hash)
    return std::unexpected(hash.error());
  formula.hash = std::move(*hash);
  auto svg = read_string(object, "svg");
  if (!svg)
    return std::unexpected(svg.error());
  formula.svg = std::move(*svg);
  auto is_block = read_bool(object, "is_block");
  if (!is_block)
    return std::unexpected(is_block.error());
  formula.is_block = *is_block;
  auto width = read_u32_or(object, "width", 0);
  if (!width)
    return std::unexpected(width.error());
  formula.width = *width;
  auto height = read_u32_or(object, "height", 0);
  if (!height)
    return std::unexpected(height.error());
  formula.height = *height;
  return formula;
}

}  // namespace tessarine::pdf

/*
 * Turns the JSON argument of a conversion command into a typed PdfRequest, and a ConvertResponse
 * back into JSON. An array is first rewritten as an object under the field names, so one set of
 * readers serves both shapes. The first field that fails ends the reading with its message.
 */
#include "main/pdf_request.hpp"

#include <fmt/format.h>

#include "infrastructure/json_or_null.hpp"
#include "infrastructure/json_strict.hpp"
#include "main/command_args.hpp"

namespace tessarine::app {

using nlohmann::json;

std::expected<PdfRequest, std::string> PdfRequest::from_command(const json& value) {
  // An array's values are matched to these names by position, so the order must stay that of the
  // struct's fields and the count that of the 7 in the length message.
  static constexpr const char* kKeys[] = {"pdf_path",   "ebook_title", "ebook_author",
                                          "start_page", "end_page",    "render_formulas",
                                          "formulas"};
  json object = value;
  if (value.is_array()) {
    // An array has no names to show which value was left out, so even the optional fields need a
    // place: six values give "invalid length 6, expected struct PdfRequest with 7 elements".
    if (value.size() != std::size(kKeys)) {
      return std::unexpected(fmt::format(
          "invalid length {}, expected struct PdfRequest with 7 elements", value.size()));
    }
    object = json::object();
    for (std::size_t i = 0; i < value.size(); ++i) {
      object[kKeys[i]] = value[i];
    }
  } else if (!value.is_object()) {
    return std::unexpected(std::string("invalid type: expected struct PdfRequest"));
  }

  using namespace infrastructure;
  PdfRequest request;
  auto pdf_path = read_string(object, "pdf_path");
  if (!pdf_path)
    return std::unexpected(pdf_path.error());
  if (auto path = check_path_text(*pdf_path); !path)
    return std::unexpected(path.error());
  request.pdf_path = std::move(*pdf_path);
  auto title = read_string(object, "ebook_title");
  if (!title)
    return std::unexpected(title.error());
  request.ebook_title = std::move(*title);
  auto author = read_optional_string(object, "ebook_author");
  if (!author)
    return std::unexpected(author.error());
  request.ebook_author = std::move(*author);
  // The two page numbers are read without being compared: start 9 with end 3 passes here and is
  // refused by prepare_pdf_preview.
  auto start = read_u32(object, "start_page");
  if (!start)
    return std::unexpected(start.error());
  request.start_page = *start;
  auto end = read_u32(object, "end_page");
  if (!end)
    return std::unexpected(end.error());
  request.end_page = *end;
  auto render = read_bool(object, "render_formulas");
  if (!render)
    return std::unexpected(render.error());
  request.render_formulas = *render;

  auto formulas = object.find("formulas");
  // Absent and null both leave the list unset, while an empty array gives a present, empty list.
  // One bad item fails the whole request.
  if (formulas != object.end() && !formulas->is_null()) {
    if (!formulas->is_array()) {
      return std::unexpected(std::string("invalid type for `formulas`, expected a sequence"));
    }
    std::vector<pdf::FormulaData> list;
    for (const auto& item : *formulas) {
      auto formula = pdf::formula_data_from_json(item);
      if (!formula)
        return std::unexpected(formula.error());
      list.push_back(std::move(*formula));
    }
    request.formulas = std::move(list);
  }
  return request;
}

nlohmann::ordered_json ConvertResponse::body() const {
  nlohmann::ordered_json out;
  out["success"] = success;
  out["message"] = message;
  out["file_path"] = infrastructure::json_or_null(file_path);
  out["filename"] = infrastructure::json_or_null(filename);
  return out;
}

}  // namespace tessarine::app

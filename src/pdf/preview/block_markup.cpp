#include "pdf/preview/block_markup.hpp"

#include "converter/active_content.hpp"
#include "converter/html_markup.hpp"
#include "infrastructure/text/unicode.hpp"

namespace tessarine::pdf::preview {

namespace {

constexpr std::string_view kInlineImage = "data:image/";
// The marks the editor's export form takes off every image.
constexpr std::string_view kTabIndex = "tabindex";
constexpr std::string_view kEditorAttributePrefix = "data-preview-";

}  // namespace

bool holds_script_element(std::string_view html) {
  if (infrastructure::ascii_lower(html).find("<script") == std::string::npos) {
    return false;
  }
  return converter::any_element(html, [](const converter::MarkupElement& element) {
    return converter::is_script_element(element.name);
  });
}

std::string without_editor_image_marks(std::string_view html) {
  // Every image the preparation stores carries both marks; a block without these words has
  // neither and is not parsed.
  const std::string lower = infrastructure::ascii_lower(html);
  if (lower.find(kTabIndex) == std::string::npos &&
      lower.find(kEditorAttributePrefix) == std::string::npos) {
    return std::string(html);
  }
  return converter::without_attributes(
      html, [](std::string_view element, const converter::MarkupAttribute& attribute) {
        return element == "img" &&
               (attribute.name == kTabIndex || attribute.name.starts_with(kEditorAttributePrefix));
      });
}

bool holds_inline_image_data(std::string_view html) {
  // The words are searched as written: the check keeps images that were never turned into
  // files out of the book; it guards nothing that could run.
  if (html.find(kInlineImage) == std::string_view::npos) {
    return false;
  }
  return converter::any_element(html, [](const converter::MarkupElement& element) {
    for (const auto& attribute : element.attributes) {
      if (attribute.value.find(kInlineImage) != std::string_view::npos) {
        return true;
      }
    }
    return false;
  });
}

}  // namespace tessarine::pdf::preview

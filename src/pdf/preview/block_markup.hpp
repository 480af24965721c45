// What a block's HTML holds as markup, and the editor's marks taken off it, judged with an HTML
// parser (converter/html_markup.hpp): an element or an attribute counts, escaped text never
// does, so prose and code about scripts, data URLs and attributes are neither mistaken for them
// nor changed. The parser runs only when the text holds the words at all; an ordinary block
// costs one substring search per question.
// Pure functions; safe on any thread.
#pragma once

#include <string>
#include <string_view>

namespace tessarine::pdf::preview {

// A script element (in any letter case, also inside SVG).
bool holds_script_element(std::string_view html);

// The HTML as the editor's export form leaves its images: without `tabindex` and without the
// editor's own `data-preview-*` attributes. Everything else stays byte for byte.
std::string without_editor_image_marks(std::string_view html);

// An attribute value holding "data:image/" (in this letter case): an image the export has not
// turned into a file.
bool holds_inline_image_data(std::string_view html);

}  // namespace tessarine::pdf::preview

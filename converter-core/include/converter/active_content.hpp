// What would let a page run code in a reader, or load something from outside the book: script
// elements, elements that embed, frame, submit or point a page elsewhere, event-handler
// attributes, embedded documents, javascript: URLs and data: URLs other than raster images. OCR
// text is outside input, so none of these may reach a chapter.
// Pure predicates; safe on any thread.
#pragma once

#include <string_view>

namespace tessarine::converter {

// "script" in any letter case, in any namespace.
bool is_script_element(std::string_view local_name) noexcept;

// iframe, frame, frameset, object, embed, applet, base, form, meta or link, in any letter case:
// elements that load or send something outside the book, or change how its links resolve.
bool loads_outside_content(std::string_view local_name) noexcept;

// src, href, or a namespaced href (xlink:href), in any letter case.
bool is_url_attribute(std::string_view name) noexcept;

// A data: URL (read as is_script_url reads a value) whose content is not a raster image (PNG,
// JPEG, GIF, WebP, BMP, AVIF): an HTML or SVG document, a script, or anything else.
bool is_foreign_data_url(std::string_view value) noexcept;

// An event handler, whose name starts with "on" in any letter case (onclick, onerror, ONLOAD,
// ...), or srcdoc, whose value is a whole HTML document.
bool is_active_attribute(std::string_view name) noexcept;

// An element that must not reach a chapter: a script, or one that loads outside content.
bool is_active_element(std::string_view local_name) noexcept;

// An attribute that must not reach a chapter: an active name, a javascript: value, or a foreign
// data: URL in a URL attribute.
bool is_active_attribute(std::string_view name, std::string_view value) noexcept;

// A value that a URL parser reads as a javascript: URL: leading and trailing spaces and
// control characters ignored, tabs and line breaks anywhere ignored, scheme in any letter case.
bool is_script_url(std::string_view value) noexcept;

}  // namespace tessarine::converter

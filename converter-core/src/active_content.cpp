/*
 * Decides which elements, attributes and URL values count as active, meaning they run code or load
 * something from outside the book. The smaller predicates each test one thing, and
 * is_active_element and the two-argument is_active_attribute combine them into the final answer.
 * Names are compared without regard to ASCII case, while values first go through url_head, so that
 * spacing or letter case cannot hide a scheme. Nothing is allocated and no state is kept between
 * calls.
 */
#include "converter/active_content.hpp"

#include <array>
#include <cctype>
#include <span>

namespace tessarine::converter {

namespace {

// Only `text` is lowered, so `lower` must already be lower-case or nothing matches.
bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower) noexcept {
  if (text.size() != lower.size()) {
    return false;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != lower[i]) {
      return false;
    }
  }
  return true;
}

// The start of a value as a URL parser reads it, lower-cased, as much as `head` holds: leading
// spaces and control characters dropped, tabs and line breaks anywhere dropped.
std::string_view url_head(std::string_view value, std::span<char> head) noexcept {
  std::size_t size = 0;
  for (char c : value) {
    // A full buffer ends the scan, so a long value costs no more than its head. The result points
    // into `head` and must not outlive it.
    if (size == head.size()) {
      break;
    }
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\t' || byte == '\n' || byte == '\r' || (size == 0 && byte <= 0x20)) {
      continue;
    }
    head[size++] = static_cast<char>(std::tolower(byte));
  }
  return {head.data(), size};
}

}  // namespace

bool is_script_element(std::string_view local_name) noexcept {
  return equals_ignoring_ascii_case(local_name, "script");
}

bool loads_outside_content(std::string_view local_name) noexcept {
  for (std::string_view name : {"iframe", "frame", "frameset", "object", "embed", "applet", "base",
                                "form", "meta", "link"}) {
    if (equals_ignoring_ascii_case(local_name, name)) {
      return true;
    }
  }
  return false;
}

bool is_url_attribute(std::string_view name) noexcept {
  const auto colon = name.rfind(':');
  const std::string_view local = colon == std::string_view::npos ? name : name.substr(colon + 1);
  return equals_ignoring_ascii_case(name, "src") || equals_ignoring_ascii_case(local, "href");
}

// A data URL is accepted only for the listed raster types, and the type must end in ";" or ",":
// "data:image/png;base64,..." gives false, "data:image/svg+xml,..." gives true. Values with
// another scheme, or none, give false.
bool is_foreign_data_url(std::string_view value) noexcept {
  constexpr std::string_view kImage = "data:image/";
  // The longest accepted head, "data:image/jpeg;", takes 16 characters, so 24 leave room for the
  // separator.
  std::array<char, 24> buffer;
  const std::string_view head = url_head(value, buffer);
  if (!head.starts_with("data:")) {
    return false;
  }
  if (!head.starts_with(kImage)) {
    return true;
  }
  const std::string_view type = head.substr(kImage.size());
  for (std::string_view raster : {"png", "jpeg", "jpg", "gif", "webp", "bmp", "avif"}) {
    if (type.starts_with(raster) && type.size() > raster.size() &&
        (type[raster.size()] == ';' || type[raster.size()] == ',')) {
      return false;
    }
  }
  return true;
}

bool is_active_attribute(std::string_view name) noexcept {
  return (name.size() > 2 && equals_ignoring_ascii_case(name.substr(0, 2), "on")) ||
         equals_ignoring_ascii_case(name, "srcdoc");
}

bool is_script_url(std::string_view value) noexcept {
  constexpr std::string_view kScheme = "javascript:";
  // The buffer is exactly as long as the scheme, so equality is a prefix test: " Java\tScript:x()"
  // is cut to "javascript:".
  std::array<char, kScheme.size()> buffer;
  return url_head(value, buffer) == kScheme;
}

bool is_active_element(std::string_view local_name) noexcept {
  return is_script_element(local_name) || loads_outside_content(local_name);
}

// A script URL counts under any attribute name, a foreign data URL only in src or href.
bool is_active_attribute(std::string_view name, std::string_view value) noexcept {
  return is_active_attribute(name) || is_script_url(value) ||
         (is_url_attribute(name) && is_foreign_data_url(value));
}

}  // namespace tessarine::converter

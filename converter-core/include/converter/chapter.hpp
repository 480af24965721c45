// One chapter of a book being built, in reading order.
#pragma once

#include <cstdint>
#include <string>

namespace tessarine::converter::epub_generator {

struct Chapter {
  std::string title;       // empty: the chapter gets no table-of-contents entry
  std::string content;     // the chapter body as XHTML
  std::uint8_t level = 1;  // table-of-contents level, 1 to 6

  bool operator==(const Chapter&) const = default;
};

}  // namespace tessarine::converter::epub_generator

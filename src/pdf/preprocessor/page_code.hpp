// Where code lies in an OCR page, found before the pages are joined into the book: the page's
// own code (code_map.hpp) and, at its start, the lines that finish a listing the page before left
// open, which the page join carries onto that page (open_blocks.hpp). Read alone, such lines
// would be prose.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "ocr/mistral_ocr.hpp"
#include "pdf/markdown/code_map.hpp"

namespace tessarine::pdf::preprocessor {

// Asked page by page, in order, with the pages before already cleaned; remembers what it
// learned of them.
class ListingCarry {
 public:
  // How many first bytes of `page` finish a listing that the last of `before` leaves open.
  std::size_t onto(std::span<const ocr::mistral_ocr::MistralPage> before, std::string_view page);

 private:
  std::size_t carried_onto_known(std::span<const ocr::mistral_ocr::MistralPage> pages,
                                 std::size_t index);

  std::vector<std::size_t> carried_;  // for the first pages of `before`, in order
};

// The code of `page`, whose first `carried` bytes finish a listing of the page before.
CodeMap page_code(std::string_view page, std::size_t carried);

}  // namespace tessarine::pdf::preprocessor

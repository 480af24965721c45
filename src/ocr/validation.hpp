// The sanity check of one OCR page before its images are rebuilt: its size and every image box.
// Pure; thread-safe.
#pragma once

#include "infrastructure/error.hpp"
#include "ocr/dto.hpp"

namespace tessarine::ocr::validation {

inline constexpr std::uint32_t kMaxPageSide = 20'000;

// Success, or the first broken rule as AppError::Processing (missing dimensions, a zero or
// oversized side, a negative top-left corner, a bottom-right corner beyond the page, an empty
// box). Pages are named by their 0-based index.
infrastructure::Result<void> validate_page_metadata(const dto::OcrPage& page);

}  // namespace tessarine::ocr::validation

// The page count of a PDF as the separate PDF parser (qpdf) reads it: the /Count of the root of
// the page tree. Independent of PDFium and safe to call from any thread at any time.
#pragma once

#include <cstdint>
#include <filesystem>

#include "infrastructure/error.hpp"

namespace tessarine::pdf::pdf_utils {

// Reads the whole file and parses it; only a regular file is read (a FIFO or a device fails at
// once with "Not a regular file"). Error (Processing): "读取 PDF 失败: {parser's or reader's
// text}", also for a /Count that is missing or not a count of 0 to 4,294,967,295.
infrastructure::Result<std::uint32_t> get_pdf_page_count(const std::filesystem::path& path);

}  // namespace tessarine::pdf::pdf_utils

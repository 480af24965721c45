// Chooses the PDF file that goes to OCR: the user's own file when the whole document is wanted,
// else a copy of the chosen page range, `selected-pages.pdf`, in a fresh temporary directory.
// Synchronous (blocking file work); call it from a worker task.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "infrastructure/error.hpp"
#include "pdf/temporary_directory.hpp"

namespace tessarine::pdf {

inline constexpr const char* kSelectedPagesFileName = "selected-pages.pdf";
// The page-range copies live in "<tmp>/tessarine-pages-<pid>-XXXXXX".
inline constexpr const char* kPageCopyPrefix = "tessarine-pages-";

struct PreparedPdfUpload {
  std::filesystem::path upload_path;
  // Present exactly when a copy was made; destroying it deletes the copy.
  std::optional<TemporaryDirectory> temp_dir;
  // PDFium's page count of the source document.
  std::uint32_t source_page_count = 0;
};

// `start_page` and `end_page` are 1-based and inclusive.
// Errors: those of PdfiumDocumentWrapper::open; BadRequest "PDF page range is outside the
// source document"; FileOperation "Failed to open source PDF: {}", "Failed to create sample
// PDF: {}", "Failed to copy selected PDF pages: {}", "Failed to create sample directory: {}",
// "Failed to save selected PDF pages: {}". A failure leaves no temporary directory behind.
infrastructure::Result<PreparedPdfUpload> prepare_pdf_upload(const std::filesystem::path& path,
                                                             std::uint32_t start_page,
                                                             std::uint32_t end_page);

// Removes the page-range copies of processes that ended without removing them (killed).
void remove_orphaned_page_copies();

}  // namespace tessarine::pdf

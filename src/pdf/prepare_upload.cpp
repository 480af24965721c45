/*
 * Checks a requested page range against the source PDF and yields the path to send on. The source
 * is first opened just for its page count; the full range then needs no more work and returns the
 * source path itself. A narrower range goes through the process-wide PDFium binding: load, create,
 * import, save, where the first failure ends the call.
 */
#include "pdf/prepare_upload.hpp"

#include <fmt/format.h>

#include "pdf/document.hpp"

namespace tessarine::pdf {
namespace fs = std::filesystem;
using infrastructure::AppError;
using infrastructure::fail;

namespace {

AppError file_error(const char* context, const AppError& cause) {
  return AppError::file_operation(fmt::format("{}: {}", context, cause.detail()));
}

}  // namespace

Result<PreparedPdfUpload> prepare_pdf_upload(const fs::path& path, std::uint32_t start_page,
                                             std::uint32_t end_page) {
  std::uint32_t page_count = 0;
  {
    // The block ends this first wrapper's life before the same file is loaded again below; only
    // the count outlives it.
    auto source = PdfiumDocumentWrapper::open(path);
    if (!source) {
      return fail(source.error());
    }
    page_count = source->page_count();
  }
  // start 0 wraps to the largest value and fails the first test.
  if (!(start_page - 1u < end_page && end_page <= page_count)) {
    return fail(AppError::bad_request("PDF page range is outside the source document"));
  }
  if (start_page == 1 && end_page == page_count) {
    return PreparedPdfUpload{path, std::nullopt, page_count};
  }

  auto library = global_pdfium();
  if (!library) {
    return fail(library.error());
  }
  auto source = PdfiumDocumentWrapper::load(*library, path);
  if (!source) {
    return fail(file_error("Failed to open source PDF", source.error()));
  }
  auto copy = PdfiumDocumentWrapper::create(*library);
  if (!copy) {
    return fail(file_error("Failed to create sample PDF", copy.error()));
  }
  // Zero-based here: pages 3 to 5 pass as 2 and 4, placed at 0 in the empty copy.
  if (auto imported = copy->import_pages(*source, start_page - 1, end_page - 1, 0); !imported) {
    return fail(file_error("Failed to copy selected PDF pages", imported.error()));
  }
  auto directory = TemporaryDirectory::create(kPageCopyPrefix);
  if (!directory) {
    return fail(file_error("Failed to create sample directory", directory.error()));
  }
  fs::path upload_path = directory->path() / kSelectedPagesFileName;
  if (auto saved = copy->save(upload_path); !saved) {
    return fail(file_error("Failed to save selected PDF pages", saved.error()));
  }
  // The directory moves into the result, so the copy lasts only while the caller keeps that
  // result.
  return PreparedPdfUpload{std::move(upload_path), std::move(*directory), page_count};
}

void remove_orphaned_page_copies() {
  TemporaryDirectory::remove_orphans(kPageCopyPrefix);
}

}  // namespace tessarine::pdf

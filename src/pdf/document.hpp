// Open PDFium documents and their pages: opening, creating, copying pages between documents,
// saving, and each page's size and rotation. Every call into PDFium takes the library's lock,
// so wrappers may be used from any thread (one call at a time runs inside PDFium).
// Ownership: a PdfiumDocumentWrapper owns its document and closes it when destroyed; a
// PdfiumPage keeps its document open for as long as it lives.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "infrastructure/error.hpp"
#include "pdf/pdfium_runtime.hpp"

namespace tessarine::pdf {

// Degrees clockwise, as the page's /Rotate says (normalised to these four).
enum class PageRotation : std::uint16_t { Deg0 = 0, Deg90 = 90, Deg180 = 180, Deg270 = 270 };

namespace detail {
struct DocumentHandle;
struct PageHandle;
}  // namespace detail

class PdfiumPage {
 public:
  // The page's size in points as it is before its rotation is applied: for a page rotated by
  // 90 or 270 degrees the displayed width is height(). Callers that need the displayed size
  // swap the two themselves, exactly once.
  float width() const { return width_; }
  float height() const { return height_; }
  PageRotation rotation() const { return rotation_; }

  // For the renderer; do not use outside this module.
  const detail::PageHandle& handle() const { return *handle_; }

 private:
  friend class PdfiumDocumentWrapper;
  PdfiumPage(std::shared_ptr<detail::PageHandle> handle, float width, float height,
             PageRotation rotation)
      : handle_(std::move(handle)), width_(width), height_(height), rotation_(rotation) {}

  std::shared_ptr<detail::PageHandle> handle_;
  float width_;
  float height_;
  PageRotation rotation_;
};

class PdfiumDocumentWrapper {
 public:
  // Loads a document with the empty password, binding PDFium first when needed.
  // Errors: the binding's remembered failure (Internal); FileOperation
  // "Failed to open PDF document with PDFium {path}: {PDFium's error}".
  static Result<PdfiumDocumentWrapper> open(const std::filesystem::path& path);
  // Loads a document like open() but reports only PDFium's error text (the caller words it),
  // or "not a regular file": a FIFO or a device is refused without being waited on.
  static Result<PdfiumDocumentWrapper> load(const std::shared_ptr<PdfiumLibrary>& library,
                                            const std::filesystem::path& path);
  // A new document without pages. Error: FileOperation with PDFium's error text.
  static Result<PdfiumDocumentWrapper> create(const std::shared_ptr<PdfiumLibrary>& library);

  // PDFium's page count; 0 when PDFium reports none (or an error).
  std::uint32_t page_count() const;
  // Page by 0-based index. Error: Processing with PDFium's error text.
  Result<PdfiumPage> page(std::uint16_t index) const;

  // Inserts pages [first, last] (0-based, inclusive) of `source` at `insert_at`.
  // Error (bare text in an AppError::FileOperation): PDFium's error text.
  Result<void> import_pages(const PdfiumDocumentWrapper& source, std::uint32_t first,
                            std::uint32_t last, std::uint32_t insert_at);
  // Writes a full copy of the document to `path` (created or truncated).
  Result<void> save(const std::filesystem::path& path) const;

  const std::shared_ptr<PdfiumLibrary>& library() const;

  PdfiumDocumentWrapper(PdfiumDocumentWrapper&&) noexcept = default;
  PdfiumDocumentWrapper& operator=(PdfiumDocumentWrapper&&) noexcept = default;
  PdfiumDocumentWrapper(const PdfiumDocumentWrapper&) = delete;
  PdfiumDocumentWrapper& operator=(const PdfiumDocumentWrapper&) = delete;

 private:
  explicit PdfiumDocumentWrapper(std::shared_ptr<detail::DocumentHandle> handle)
      : handle_(std::move(handle)) {}
  std::shared_ptr<detail::DocumentHandle> handle_;
};

}  // namespace tessarine::pdf

// The RAII owners of raw PDFium handles behind PdfiumDocumentWrapper and PdfiumPage.
// Internal to src/pdf.
#pragma once

#include <memory>

#include "pdf/pdfium_runtime.hpp"

namespace tessarine::pdf::detail {

struct DocumentHandle {
  std::shared_ptr<PdfiumLibrary> library;
  pdfium_c::Document document;

  DocumentHandle(std::shared_ptr<PdfiumLibrary> lib, pdfium_c::Document doc)
      : library(std::move(lib)), document(doc) {}
  DocumentHandle(const DocumentHandle&) = delete;
  DocumentHandle& operator=(const DocumentHandle&) = delete;
  ~DocumentHandle() {
    auto guard = library->lock();
    library->api().FPDF_CloseDocument(document);
  }
};

struct PageHandle {
  std::shared_ptr<DocumentHandle> owner;  // keeps the document open while the page lives
  pdfium_c::Page page;

  PageHandle(std::shared_ptr<DocumentHandle> doc, pdfium_c::Page p)
      : owner(std::move(doc)), page(p) {}
  PageHandle(const PageHandle&) = delete;
  PageHandle& operator=(const PageHandle&) = delete;
  ~PageHandle() {
    auto guard = owner->library->lock();
    owner->library->api().FPDF_ClosePage(page);
  }
  const PdfiumLibrary& library() const { return *owner->library; }
};

}  // namespace tessarine::pdf::detail

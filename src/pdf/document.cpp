/*
 * Wraps PDFium's document calls behind one library lock and turns its failures into AppError
 * values. A document comes from open, load or create and is held by a shared handle; each page's
 * handle is given the document's handle as well. Pages are loaded one by one, copied between
 * documents by index list, and saved through a callback that writes to a stdio file. Error text is
 * fetched while the lock is still held, because PDFium keeps only its last error and another
 * thread's call could replace it.
 */
#include "pdf/document.hpp"

#include <cstdio>
#include <memory>
#include <numeric>
#include <vector>

#include <fmt/format.h>

#include "infrastructure/contained_files.hpp"
#include "pdf/document_handles.hpp"
#include "pdf/quoted_path.hpp"

namespace tessarine::pdf {
namespace fs = std::filesystem;
using infrastructure::AppError;
using infrastructure::fail;

namespace {

// PDFium counts clockwise quarter turns from 0 to 3, so 3 becomes Deg270. Its error value -1 falls
// to the default and is treated as unrotated.
PageRotation rotation_from_pdfium(int quarter_turns) {
  switch (quarter_turns) {
    case 1:
      return PageRotation::Deg90;
    case 2:
      return PageRotation::Deg180;
    case 3:
      return PageRotation::Deg270;
    default:
      return PageRotation::Deg0;
  }
}

// FPDF_FILEWRITE that appends to a stdio file; the callback finds the file through the
// struct's own address (the base must stay the first member).
struct FileSink {
  pdfium_c::FileWrite base;
  std::FILE* file;

  // PDFium expects non-zero for success. A short write, for example on a full disk, returns 0 and
  // makes the save fail.
  static int write_block(pdfium_c::FileWrite* self, const void* data, unsigned long size) {
    auto* sink = reinterpret_cast<FileSink*>(self);
    return std::fwrite(data, 1, size, sink->file) == size ? 1 : 0;
  }
};

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

Result<PdfiumDocumentWrapper> PdfiumDocumentWrapper::load(
    const std::shared_ptr<PdfiumLibrary>& library, const fs::path& path) {
  // Opened without blocking: a FIFO or a device must never reach PDFium, which would wait on it
  // with the library's lock held.
  const auto file = infrastructure::open_regular_file(path);
  if (!file) {
    const bool not_regular = file.error() == std::errc::is_a_directory ||
                             file.error() == infrastructure::FileReadError::not_a_regular_file;
    return fail(AppError::file_operation(not_regular ? "not a regular file"
                                                     : "file not found or could not be opened"));
  }
  // PDFium opens this very file by its descriptor's name, whatever happens to the path meanwhile.
  const std::string own_name = fmt::format("/proc/self/fd/{}", file->get());
  // Taken only after the file is open, so a slow file system does not hold up other threads'
  // PDFium calls at that step.
  auto guard = library->lock();
  // The descriptor must stay open during this call, since the /proc name refers to it; file lives
  // until the function returns.
  pdfium_c::Document document = library->api().FPDF_LoadDocument(own_name.c_str(), "");
  if (document == nullptr) {
    return fail(AppError::file_operation(pdfium_last_error_text(*library)));
  }
  return PdfiumDocumentWrapper(std::make_shared<detail::DocumentHandle>(library, document));
}

Result<PdfiumDocumentWrapper> PdfiumDocumentWrapper::open(const fs::path& path) {
  auto library = global_pdfium();
  if (!library) {
    // A binding failure is passed on as it is, without the wording about the document below, since
    // the path played no part in it.
    return fail(library.error());
  }
  auto document = load(*library, path);
  if (!document) {
    // load reports only the bare cause; the path and the fixed wording are added here.
    return fail(
        AppError::file_operation(fmt::format("Failed to open PDF document with PDFium {}: {}",
                                             quoted_path(path), document.error().detail())));
  }
  return document;
}

Result<PdfiumDocumentWrapper> PdfiumDocumentWrapper::create(
    const std::shared_ptr<PdfiumLibrary>& library) {
  auto guard = library->lock();
  pdfium_c::Document document = library->api().FPDF_CreateNewDocument();
  if (document == nullptr) {
    return fail(AppError::file_operation(pdfium_last_error_text(*library)));
  }
  return PdfiumDocumentWrapper(std::make_shared<detail::DocumentHandle>(library, document));
}

const std::shared_ptr<PdfiumLibrary>& PdfiumDocumentWrapper::library() const {
  return handle_->library;
}

std::uint32_t PdfiumDocumentWrapper::page_count() const {
  const PdfiumLibrary& library = *handle_->library;
  auto guard = library.lock();
  int count = library.api().FPDF_GetPageCount(handle_->document);
  // A negative count would become a huge number when cast to unsigned, so it is reported as 0
  // instead.
  return count > 0 ? static_cast<std::uint32_t>(count) : 0;
}

Result<PdfiumPage> PdfiumDocumentWrapper::page(std::uint16_t index) const {
  const PdfiumLibrary& library = *handle_->library;
  const PdfiumApi& api = library.api();
  auto guard = library.lock();
  pdfium_c::Page raw = api.FPDF_LoadPage(handle_->document, index);
  if (raw == nullptr) {
    return fail(AppError::processing(
        fmt::format("Failed to load PDF page {}: {}", index, pdfium_last_error_text(library))));
  }
  float displayed_width = api.FPDF_GetPageWidthF(raw);
  float displayed_height = api.FPDF_GetPageHeightF(raw);
  PageRotation rotation = rotation_from_pdfium(api.FPDFPage_GetRotation(raw));
  guard.unlock();  // the handle's destructor takes the lock itself
  // The page handle receives handle_ too, which keeps the document open even if this wrapper is
  // destroyed first.
  auto handle = std::make_shared<detail::PageHandle>(handle_, raw);
  // PDFium answers the displayed size; report the page's own size so the rotation is applied
  // by the caller exactly once.
  bool quarter_turn = rotation == PageRotation::Deg90 || rotation == PageRotation::Deg270;
  // A 612x792 page turned by 90 degrees is displayed as 792x612; the swap gives back width 612 and
  // height 792.
  return PdfiumPage(std::move(handle), quarter_turn ? displayed_height : displayed_width,
                    quarter_turn ? displayed_width : displayed_height, rotation);
}

Result<void> PdfiumDocumentWrapper::import_pages(const PdfiumDocumentWrapper& source,
                                                 std::uint32_t first, std::uint32_t last,
                                                 std::uint32_t insert_at) {
  constexpr std::uint32_t kIntMax = 0x7FFFFFFF;
  // PDFium takes int indices, so larger values are refused before the casts below. Refusing first
  // > last also keeps last - first from wrapping around.
  if (first > last || last > kIntMax || insert_at > kIntMax) {
    return fail(AppError::file_operation("page index out of range"));
  }
  // Both ends are included: first 2 and last 4 give three entries, filled with 2, 3 and 4.
  std::vector<int> indices(static_cast<std::size_t>(last - first) + 1);
  std::iota(indices.begin(), indices.end(), static_cast<int>(first));
  const PdfiumLibrary& library = *handle_->library;
  auto guard = library.lock();
  if (!library.api().FPDF_ImportPagesByIndex(handle_->document, source.handle_->document,
                                             indices.data(), indices.size(),
                                             static_cast<int>(insert_at))) {
    return fail(AppError::file_operation(pdfium_last_error_text(library)));
  }
  return {};
}

Result<void> PdfiumDocumentWrapper::save(const fs::path& path) const {
  // Opening with "wb" empties an existing file at once, so a save that fails later does not leave
  // the former content in place.
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
  if (!file) {
    return fail(
        AppError::file_operation(std::error_code(errno, std::generic_category()).message()));
  }
  // The 1 is the version number that PDFium requires in its FPDF_FILEWRITE struct.
  FileSink sink{{1, &FileSink::write_block}, file.get()};
  const PdfiumLibrary& library = *handle_->library;
  {
    // The inner scope ends the lock before the flush, so other threads need not wait for that last
    // disk write.
    auto guard = library.lock();
    if (!library.api().FPDF_SaveAsCopy(handle_->document, &sink.base, 0)) {
      return fail(AppError::file_operation("PDFium could not write the document"));
    }
  }
  // stdio buffers its output, so a write error may first show at this flush. It is checked here
  // because FileCloser discards the result of fclose.
  if (std::fflush(file.get()) != 0 || std::ferror(file.get())) {
    return fail(
        AppError::file_operation(std::error_code(errno, std::generic_category()).message()));
  }
  return {};
}

}  // namespace tessarine::pdf

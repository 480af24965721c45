// The run-time binding of PDFium: where the library is looked for, the one process-wide
// binding (bound on first use, a failure remembered until exit) and the lock that serialises
// every call into the library, which is not thread-safe.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "infrastructure/error.hpp"
#include "pdf/pdfium_api.hpp"

namespace tessarine::pdf {

using infrastructure::Result;

// BUNDLED_RESOURCE_DIR: the application's resource directory, set once by start-up's setup hook
// (later calls are ignored; returns whether this call set it). Thread-safe.
bool set_bundled_resource_dir(std::filesystem::path directory);
std::optional<std::filesystem::path> bundled_resource_dir();

// The library file names tried in every candidate directory, in order.
inline constexpr const char* kPdfiumFileNames[] = {"libpdfium.so", "libpdfium_linux_x64.so"};
inline constexpr const char* kPdfiumSystemLibrary = "libpdfium.so";

// Candidate directories in search order: the resource directory and its `resources`, then the
// executable's directory and its `resources`; consecutive duplicates dropped. The current
// directory is deliberately not searched: a library planted there would run with our rights.
std::vector<std::filesystem::path> pdfium_candidate_directories(
    const std::optional<std::filesystem::path>& resource_dir,
    const std::optional<std::filesystem::path>& executable_dir);

// A loaded, initialised PDFium (PdfiumGlobal). Never unloaded. Hold lock() around every call
// into api(), including the calls that release documents, pages and bitmaps.
class PdfiumLibrary {
 public:
  PdfiumLibrary(void* handle, PdfiumApi api, std::optional<std::filesystem::path> path)
      : handle_(handle), api_(api), path_(std::move(path)) {}
  PdfiumLibrary(const PdfiumLibrary&) = delete;
  PdfiumLibrary& operator=(const PdfiumLibrary&) = delete;

  const PdfiumApi& api() const { return api_; }
  [[nodiscard]] std::unique_lock<std::mutex> lock() const { return std::unique_lock(mutex_); }
  // The file it was bound from; nullopt when found through the system's library search.
  const std::optional<std::filesystem::path>& path() const { return path_; }

 private:
  void* handle_;
  PdfiumApi api_;
  std::optional<std::filesystem::path> path_;
  mutable std::mutex mutex_;
};

struct PdfiumSearch {
  std::vector<std::filesystem::path> directories;
  std::string system_library = kPdfiumSystemLibrary;  // tests name one that does not exist
};

// Binds PDFium at most once: the first acquire() runs the search (concurrent callers wait),
// and every acquire() returns the same library or the same remembered failure. Thread-safe.
class PdfiumLoader {
 public:
  explicit PdfiumLoader(PdfiumSearch search) : search_(std::move(search)) {}

  // The failure is AppError::Internal whose detail is the remembered text, itself the display
  // text of an AppError::Internal ("Internal Error: PDFium dynamic library missing: ...").
  Result<std::shared_ptr<PdfiumLibrary>> acquire();

 private:
  PdfiumSearch search_;
  std::once_flag once_;
  std::shared_ptr<PdfiumLibrary> library_;
  std::string failure_;
};

// GLOBAL_PDFIUM: the process-wide binding, searched from BUNDLED_RESOURCE_DIR and the
// executable's directory as they are at the first call.
Result<std::shared_ptr<PdfiumLibrary>> global_pdfium();

// The text PDFium's last error code stands for. Call under the library's lock.
std::string pdfium_last_error_text(const PdfiumLibrary& library);

}  // namespace tessarine::pdf

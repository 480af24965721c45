/*
 * Finds the PDFium library at run time, binds its entry points and keeps the outcome for later
 * callers. The global loader takes its directories from the registered resource directory and the
 * executable's own, tries each file name in each of them, and then turns to the system's library
 * search. Those directories are read when the global loader is first used, so a resource directory
 * must be registered before that to count.
 */
#include "pdf/pdfium_runtime.hpp"

#include <dlfcn.h>

#include <system_error>

#include <fmt/format.h>

#include "infrastructure/logging.hpp"
#include "pdf/quoted_path.hpp"

namespace tessarine::pdf {
namespace fs = std::filesystem;
using infrastructure::AppError;
using infrastructure::fail;

namespace {

constexpr const char* kLogTarget = "tessarine::pdf::pdfium_runtime";

// PDFium carries its own FreeType; DEEPBIND keeps its calls inside itself instead of binding to
// the FreeType that GTK/cairo already loaded. AddressSanitizer refuses DEEPBIND outright, so the
// sanitizer build loads without it.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kDlopenFlags = RTLD_NOW | RTLD_LOCAL;
#else
// RTLD_NOW makes a library with unresolved symbols fail at load instead of in the middle of a
// call; RTLD_LOCAL keeps its symbols from serving libraries loaded later.
constexpr int kDlopenFlags = RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND;
#endif

// Guards g_resource_dir, which is set and read through the two functions below.
std::mutex g_resource_dir_mutex;
std::optional<fs::path> g_resource_dir;

// Fn is deduced from the slot, so the symbol takes the signature declared in PdfiumApi. dlsym
// cannot check that signature; a wrong declaration would only show when called.
template <class Fn>
bool resolve(void* handle, const char* name, Fn*& slot) {
  slot = reinterpret_cast<Fn*>(dlsym(handle, name));
  return slot != nullptr;
}

// The field name doubles as the exported symbol name, so the two must be spelled alike. With
// resolve on the left of &&, each lookup runs even after an earlier one failed.
#define TESSARINE_RESOLVE(name) ok = resolve(handle, #name, api.name) && ok

// All or nothing: one absent symbol rejects the library, so callers need not test single pointers
// for null.
std::optional<PdfiumApi> resolve_api(void* handle) {
  PdfiumApi api{};
  bool ok = true;
  TESSARINE_RESOLVE(FPDF_InitLibrary);
  TESSARINE_RESOLVE(FPDF_GetLastError);
  TESSARINE_RESOLVE(FPDF_LoadDocument);
  TESSARINE_RESOLVE(FPDF_CreateNewDocument);
  TESSARINE_RESOLVE(FPDF_CloseDocument);
  TESSARINE_RESOLVE(FPDF_GetPageCount);
  TESSARINE_RESOLVE(FPDF_ImportPagesByIndex);
  TESSARINE_RESOLVE(FPDF_SaveAsCopy);
  TESSARINE_RESOLVE(FPDF_LoadPage);
  TESSARINE_RESOLVE(FPDF_ClosePage);
  TESSARINE_RESOLVE(FPDF_GetPageWidthF);
  TESSARINE_RESOLVE(FPDF_GetPageHeightF);
  TESSARINE_RESOLVE(FPDFPage_GetRotation);
  TESSARINE_RESOLVE(FPDFBitmap_Create);
  TESSARINE_RESOLVE(FPDFBitmap_CreateEx);
  TESSARINE_RESOLVE(FPDFBitmap_FillRect);
  TESSARINE_RESOLVE(FPDFBitmap_GetBuffer);
  TESSARINE_RESOLVE(FPDFBitmap_GetWidth);
  TESSARINE_RESOLVE(FPDFBitmap_GetHeight);
  TESSARINE_RESOLVE(FPDFBitmap_GetStride);
  TESSARINE_RESOLVE(FPDFBitmap_Destroy);
  TESSARINE_RESOLVE(FPDF_RenderPageBitmap);
  if (!ok) {
    return std::nullopt;
  }
  return api;
}

#undef TESSARINE_RESOLVE

// Loads and resolves one library; nullptr when either step fails (the reason is not kept).
std::shared_ptr<PdfiumLibrary> try_bind(const char* file, std::optional<fs::path> path) {
  void* handle = dlopen(file, kDlopenFlags);
  if (handle == nullptr) {
    return nullptr;
  }
  auto api = resolve_api(handle);
  if (!api) {
    dlclose(handle);
    return nullptr;
  }
  // Runs before the library object exists, so no caller can reach PDFium uninitialized.
  api->FPDF_InitLibrary();
  return std::make_shared<PdfiumLibrary>(handle, *api, std::move(path));
}

// Follows Linux's link to the running binary. On failure the result is empty and the search goes
// on without this directory.
std::optional<fs::path> executable_directory() {
  std::error_code error;
  fs::path executable = fs::read_symlink("/proc/self/exe", error);
  if (error || !executable.has_parent_path()) {
    return std::nullopt;
  }
  return executable.parent_path();
}

}  // namespace

// The first directory wins; a later call changes nothing and returns false.
bool set_bundled_resource_dir(fs::path directory) {
  std::lock_guard lock(g_resource_dir_mutex);
  if (g_resource_dir) {
    return false;
  }
  g_resource_dir = std::move(directory);
  return true;
}

std::optional<fs::path> bundled_resource_dir() {
  std::lock_guard lock(g_resource_dir_mutex);
  return g_resource_dir;
}

std::vector<fs::path> pdfium_candidate_directories(const std::optional<fs::path>& resource_dir,
                                                   const std::optional<fs::path>& executable_dir) {
  std::vector<fs::path> candidates;
  for (const auto& base : {resource_dir, executable_dir}) {
    if (!base) {
      continue;
    }
    for (const fs::path& candidate : {*base, *base / "resources"}) {
      // Drops a repeat of the entry just before. Example: bases /a and /a/resources give /a,
      // /a/resources and /a/resources/resources, with the middle one listed once.
      if (candidates.empty() || candidates.back() != candidate) {
        candidates.push_back(candidate);
      }
    }
  }
  return candidates;
}

Result<std::shared_ptr<PdfiumLibrary>> PdfiumLoader::acquire() {
  // Concurrent first callers wait here for one search. A failed search is remembered as well, so
  // later calls return the same error without touching the disk again.
  std::call_once(once_, [this] {
    for (const fs::path& directory : search_.directories) {
      for (const char* name : kPdfiumFileNames) {
        fs::path candidate = directory / name;
        std::error_code error;
        (void)fs::status(candidate, error);
        // A path whose status cannot be read, such as a missing file, is passed over without a
        // load attempt. A file that exists but does not bind also just leads to the next
        // candidate.
        if (error) {
          continue;
        }
        if (auto library = try_bind(candidate.c_str(), candidate)) {
          LOG_INFO(kLogTarget, "Successfully bound PDFium from path: {}", quoted_path(candidate));
          library_ = std::move(library);
          return;
        }
      }
    }
    // A bare name: the dynamic loader's own search path, never a directory of ours.
    if (auto library = try_bind(search_.system_library.c_str(), std::nullopt)) {
      LOG_INFO(kLogTarget, "Successfully bound PDFium from system library");
      library_ = std::move(library);
      return;
    }
    failure_ = AppError::internal(
                   fmt::format("PDFium dynamic library missing: '{0}' could not be loaded. Please "
                               "ensure '{0}' is bundled in the application directory or "
                               "resources folder.",
                               kPdfiumSystemLibrary))
                   .display();
  });
  // Needs no lock: call_once returns only after the search has finished, and its writes are
  // visible to each caller.
  if (library_) {
    return library_;
  }
  return fail(AppError::internal(failure_));
}

Result<std::shared_ptr<PdfiumLibrary>> global_pdfium() {
  // A function-local static is built once, on the first call, even when threads race to it.
  static PdfiumLoader GLOBAL_PDFIUM{
      PdfiumSearch{pdfium_candidate_directories(bundled_resource_dir(), executable_directory())}};
  return GLOBAL_PDFIUM.acquire();
}

// PDFium keeps only its latest error, so call this under the library lock and before any other
// PDFium call. Codes without a case, success included, read as "unknown error".
std::string pdfium_last_error_text(const PdfiumLibrary& library) {
  switch (library.api().FPDF_GetLastError()) {
    case pdfium_c::kErrFile:
      return "file not found or could not be opened";
    case pdfium_c::kErrFormat:
      return "file not in PDF format or corrupted";
    case pdfium_c::kErrPassword:
      return "password required or incorrect password";
    case pdfium_c::kErrSecurity:
      return "unsupported security scheme";
    case pdfium_c::kErrPage:
      return "page not found or content error";
    default:
      return "unknown error";
  }
}

}  // namespace tessarine::pdf

// The slice of PDFium's C interface this program calls, declared here because the library is
// loaded at run time and ships without headers. Field names follow the C entry points.
#pragma once

namespace tessarine::pdf {

namespace pdfium_c {
using Document = void*;  // FPDF_DOCUMENT
using Page = void*;      // FPDF_PAGE
using Bitmap = void*;    // FPDF_BITMAP
using Bool = int;        // FPDF_BOOL
using Dword = unsigned long;

// FPDF_FILEWRITE: the sink FPDF_SaveAsCopy writes through. WriteBlock returns non-zero on success.
struct FileWrite {
  int version;
  int (*WriteBlock)(FileWrite* self, const void* data, unsigned long size);
};

// FPDF_GetLastError codes.
inline constexpr unsigned long kErrSuccess = 0;
inline constexpr unsigned long kErrUnknown = 1;
inline constexpr unsigned long kErrFile = 2;
inline constexpr unsigned long kErrFormat = 3;
inline constexpr unsigned long kErrPassword = 4;
inline constexpr unsigned long kErrSecurity = 5;
inline constexpr unsigned long kErrPage = 6;

inline constexpr int kRenderAnnotations = 0x01;  // FPDF_ANNOT
inline constexpr int kBitmapBgra = 4;            // FPDFBitmap_BGRA
}  // namespace pdfium_c

// Resolved entry points of one loaded library. Call them only under PdfiumLibrary::lock().
struct PdfiumApi {
  void (*FPDF_InitLibrary)();
  unsigned long (*FPDF_GetLastError)();
  pdfium_c::Document (*FPDF_LoadDocument)(const char* path, const char* password);
  pdfium_c::Document (*FPDF_CreateNewDocument)();
  void (*FPDF_CloseDocument)(pdfium_c::Document);
  int (*FPDF_GetPageCount)(pdfium_c::Document);
  pdfium_c::Bool (*FPDF_ImportPagesByIndex)(pdfium_c::Document dest, pdfium_c::Document src,
                                            const int* page_indices, unsigned long length,
                                            int index);
  pdfium_c::Bool (*FPDF_SaveAsCopy)(pdfium_c::Document, pdfium_c::FileWrite*, pdfium_c::Dword);
  pdfium_c::Page (*FPDF_LoadPage)(pdfium_c::Document, int index);
  void (*FPDF_ClosePage)(pdfium_c::Page);
  float (*FPDF_GetPageWidthF)(pdfium_c::Page);
  float (*FPDF_GetPageHeightF)(pdfium_c::Page);
  int (*FPDFPage_GetRotation)(pdfium_c::Page);
  pdfium_c::Bitmap (*FPDFBitmap_Create)(int width, int height, int alpha);
  // A bitmap over the caller's buffer (not copied, not freed by FPDFBitmap_Destroy).
  pdfium_c::Bitmap (*FPDFBitmap_CreateEx)(int width, int height, int format, void* first_scan,
                                          int stride);
  pdfium_c::Bool (*FPDFBitmap_FillRect)(pdfium_c::Bitmap, int left, int top, int width, int height,
                                        pdfium_c::Dword color);
  void* (*FPDFBitmap_GetBuffer)(pdfium_c::Bitmap);
  int (*FPDFBitmap_GetWidth)(pdfium_c::Bitmap);
  int (*FPDFBitmap_GetHeight)(pdfium_c::Bitmap);
  int (*FPDFBitmap_GetStride)(pdfium_c::Bitmap);
  void (*FPDFBitmap_Destroy)(pdfium_c::Bitmap);
  void (*FPDF_RenderPageBitmap)(pdfium_c::Bitmap, pdfium_c::Page, int start_x, int start_y,
                                int size_x, int size_y, int rotate, int flags);
};

}  // namespace tessarine::pdf

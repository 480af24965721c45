// The page image rebuild: every picture the OCR found on a page is cut out of a fresh PDFium
// render of that page (at twice the OCR resolution, capped in memory) and stored as a PNG in
// the images directory. A page whose local rebuild fails is read once more through OCR with
// its images embedded, and those pictures are stored instead, marked as degraded quality.
//
// The PDF stays open for the whole run; each page with pictures is rendered once and every box
// of the page is cut from that render; pages without pictures are never rendered. The OCR's
// sizes and boxes come from the network: all size arithmetic is checked or saturating.
//
// The page re-reads are requests of the OCR roads; they are passed in as functions so that the
// rebuild does not depend on the HTTP layer. Runs on the conversion's task, which renders the
// pages in order while worker threads cut and store the pictures of pages already rendered;
// results, fallbacks included, are taken page by page in order. Blocking (PDFium calls, file
// writes, the re-read requests).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "conversion/diagnostics.hpp"
#include "image_rebuild/types.hpp"
#include "infrastructure/error.hpp"
#include "ocr/dto.hpp"
#include "ocr/mistral_ocr.hpp"
#include "ocr/road.hpp"
#include "pdf/document.hpp"

namespace tessarine::image_rebuild::coordinator {

// Direct road: reads page `page_index` (0-based in the uploaded file) of the file behind
// `signed_url` again through Mistral's OCR with the user's key and embedded images, racing
// `cancel`. Its error fails the rebuild unchanged (wrapped).
using DirectPageReread = std::function<infrastructure::Result<ocr::mistral_ocr::MistralOcrResponse>(
    std::string_view signed_url, std::string_view api_key, std::uint32_t page_index,
    std::stop_token cancel)>;

// Managed road: asks the maker's OCR service for the fallback reading of page `page_index`
// of the managed job `job_id`. Not cancellable.
using ManagedPageReread =
    std::function<infrastructure::Result<ocr::mistral_ocr::MistralOcrResponse>(
        std::string_view job_id, std::uint32_t page_index)>;

// The two re-read requests. An empty function means its road makes no request.
struct PageRereaders {
  DirectPageReread direct;
  ManagedPageReread managed;
};

// What a page fallback needs: the road (direct with the key and the uploaded file's address,
// or managed with the job). Without a road no request is made and the page's own (image-less)
// reading is used, which fails with the "no base64 payload" error.
struct PageFallbackContext {
  ocr::OcrRoad road;
  PageRereaders rereaders;
};

struct RebuildOutcome {
  RebuildMap images;
  conversion::diagnostics::JobDiagnostics diagnostics;
};

// Rebuilds every page's pictures. On failure logs and returns the Processing error
// "Local image reconstruction failed: {inner display text}" (a cancelled run included; the
// token is tested before each page and before each picture of a page). Pictures written before a
// failure stay on disk.
infrastructure::Result<RebuildOutcome> rebuild_document_images(
    std::span<const ocr::dto::OcrPage> pages, const std::filesystem::path& pdf_path,
    const std::filesystem::path& images_dir, std::stop_token cancel,
    const PageFallbackContext& fallback);

// One page's pictures, in the order of its OCR images, cut from one render of the page of
// `document`; updates the render, crop and encode timings. The first failing step fails the
// page (pictures stored before it stay on disk).
infrastructure::Result<std::vector<RebuiltImage>> rebuild_single_page_images(
    const pdf::PdfiumDocumentWrapper& document, const ocr::dto::OcrPage& page,
    const std::filesystem::path& images_dir, conversion::diagnostics::JobDiagnostics& diagnostics);

}  // namespace tessarine::image_rebuild::coordinator

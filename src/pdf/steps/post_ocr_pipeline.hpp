// The post-OCR pipeline: turns an OCR reading of the chosen pages into the book's one Markdown
// document with formula placeholders, ready for step 2, and leaves the finished
// PendingConversion in PENDING_CONVERSIONS. In order: header/footer and footnote clean-up,
// page image rebuild (with its page fallback), page join behind page marker comments, HTML to
// Markdown, numbered paragraphs, soft line breaks, asset audit, a warning for image links left
// unrewritten, hidden chapter markers, LaTeX delimiters and equation numbers, formula
// extraction. Logs under "tessarine::pdf::pdf", with a timeline line after each stage.
//
// Blocking: run it on the conversion's task. The only network use is the page re-read of the
// image rebuild, through the functions the caller passes in.
#pragma once

#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>

#include "image_rebuild/coordinator.hpp"
#include "infrastructure/config.hpp"
#include "infrastructure/error.hpp"
#include "ocr/mistral_ocr.hpp"
#include "pdf/conversion_records.hpp"

namespace tessarine::pdf {

// The two configuration switches the pipeline reads.
struct PostOcrSettings {
  bool keep_temp_files = false;            // [debug]: write the joined pages as a debug copy
  bool enable_heading_correction = false;  // [pdf.post_processor]: hidden chapter markers

  static PostOcrSettings from_config(const infrastructure::config::AppConfig& config);
};

// Runs the pipeline over `ocr` for `pending` (its markdown_content is replaced).
//  - uploaded_pdf: the PDF whose pages the OCR indexes refer to (the chosen pages);
//  - cancel: tested before anything and before each page of the image rebuild only; once the
//    images are rebuilt the run completes;
//  - road: the page re-read's road (direct with the uploaded file's address, or the managed
//    job; none makes no request);
//  - rereaders: the re-read requests (an empty function makes no request);
//  - settings: the configuration's switches (PostOcrSettings::from_config).
// Errors: Processing "Conversion canceled" (cancelled before the start); the image rebuild's
// "Local image reconstruction failed: {}"; the asset audit's errors; formula extraction's
// "Regex error: {}". PENDING_CONVERSIONS changes only on success.
infrastructure::Result<ExtractFormulasResponse> process_saved_ocr(
    PendingConversion pending, ocr::mistral_ocr::MistralOcrResponse ocr,
    std::filesystem::path uploaded_pdf, std::stop_token cancel, ocr::OcrRoad road,
    const image_rebuild::coordinator::PageRereaders& rereaders, const PostOcrSettings& settings);

// "<!--TESSARINE_PAGE:{n}-->" with n = index + start_page - 1 (unsigned 32-bit arithmetic).
std::string page_marker_comment(std::uint32_t ocr_index, std::uint32_t start_page);

// The image-link targets that point neither into "images/" nor "math_images/" nor to an
// "http" address, in match order.
std::vector<std::string> unreplaced_image_targets(std::string_view markdown);

}  // namespace tessarine::pdf

// OCR requests of both roads: Mistral's OCR endpoint with the user's key (direct road) and the
// maker's job API (managed road: the OCR of a job's pages and the re-read of one page).
// Blocking network calls; call them from a worker task. The readings are returned as
// MistralOcrResponse; keys and signed addresses never appear in errors or logs.
#pragma once

#include <cstdint>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "infrastructure/config.hpp"
#include "infrastructure/error.hpp"
#include "ocr/mistral_ocr.hpp"

namespace tessarine::services::pdf_bridge {

using ocr::mistral_ocr::MistralOcrResponse;

// The compact JSON body of Mistral's OCR request, keys in the order model, document,
// include_image_base64, pages, extract_header, extract_footer.
std::string mistral_ocr_request_body(std::string_view signed_url,
                                     std::span<const std::uint32_t> pages,
                                     bool include_image_base64);

// POST <Mistral>/v1/ocr for the given 0-based pages of the uploaded file behind `signed_url`,
// racing `cancel`. Time-out: http_request_timeout, at least 600 s.
// Errors: BadRequest (blank key, nothing sent); Processing "Conversion canceled"; Network
// "Failed to call Mistral OCR: {}", "Failed to read Mistral OCR response: {}"; Api (status
// messages of mistral_http_error "OCR"); Parse "Failed to parse Mistral OCR response: {}".
infrastructure::Result<MistralOcrResponse> perform_pdf_ocr_via_mistral(
    std::string_view signed_url, std::span<const std::uint32_t> pages, std::string_view api_key,
    bool include_image_base64, std::stop_token cancel,
    const infrastructure::config::AppConfig& config);

// POST <landing_root>/api/jobs/<job>/ocr, racing `cancel`. Time-out: http_request_timeout,
// at least 600 s. Errors: Authentication (installation id); Processing "Conversion canceled";
// Network "Managed OCR HTTP request failed: {}", "Failed to read Managed OCR response: {}";
// Api "Managed OCR failed with status {}: {}"; Parse "Failed to parse Managed OCR response: {}".
infrastructure::Result<MistralOcrResponse> perform_managed_ocr(
    std::string_view job_id, std::span<const std::uint32_t> pages, std::stop_token cancel,
    const infrastructure::config::AppConfig& config);

// POST <landing_root>/api/jobs/<job>/fallback for one page; not cancellable. Time-out:
// http_request_timeout, at least 300 s. Errors as perform_managed_ocr with "Managed fallback"
// texts.
infrastructure::Result<MistralOcrResponse> perform_managed_fallback(
    std::string_view job_id, std::uint32_t page_index,
    const infrastructure::config::AppConfig& config);

}  // namespace tessarine::services::pdf_bridge

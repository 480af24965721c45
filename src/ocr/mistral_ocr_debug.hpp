// Debug copies of OCR readings, written only when the configuration's [debug] keep_temp_files
// switch is on (the callers test the switch; these functions do not). The copies lie in
// debug/mistral_ocr under the product's data directory, are named after the book title and the
// UTC time, and are never deleted. Blocking file writes; no shared state.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "infrastructure/error.hpp"
#include "ocr/mistral_ocr.hpp"

namespace tessarine::ocr::mistral_ocr {

// The directory the copies go to, worked out afresh: <data dir>/Halvenor/Tessarine, else
// ~/.tessarine, else the current directory, else "."; then debug/mistral_ocr. Creates nothing.
std::filesystem::path debug_copy_directory();

// Every character that is not a Unicode letter (Alphabetic), a Unicode number or "-" becomes "_".
std::string sanitize_debug_name(std::string_view name);

// "<name>_<%Y%m%d_%H%M%S>_response.json" holding the reading's written form. Returns its path.
// Errors: FileOperation "Failed to create debug directory: {}"; Internal "Failed to serialize
// OCR response: {}"; FileOperation "Failed to write JSON debug file: {}".
infrastructure::Result<std::filesystem::path> save_mistral_json_response(
    const MistralOcrResponse& response, std::string_view name);

// "<name>_<%Y%m%d_%H%M%S>.md" holding `content` unchanged. Returns its path.
// Errors: FileOperation "Failed to create debug directory: {}", "Failed to write debug file: {}".
infrastructure::Result<std::filesystem::path> save_mistral_debug_output(std::string_view content,
                                                                        std::string_view name);

}  // namespace tessarine::ocr::mistral_ocr

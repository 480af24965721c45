// The OCR reading as both OCR roads deliver it (MistralOcrResponse and its pages and image boxes),
// its strict JSON reader and its pretty JSON writer.
//
// Reading: listed keys only (others skipped whatever their value); a listed key twice in one
// object fails with "duplicate field `key`", a missing required key with "missing field `key`";
// integers must be JSON integers within their type's range; one bad page rejects the whole
// reading. The reader streams: unlisted values are skipped without being stored, so memory is
// bounded by the records themselves. Thread-safe (no shared state).
//
// Writing: every listed key in record order, null for no value, two-space indentation, non-ASCII
// left as UTF-8, no final line break.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ocr/page_dimensions.hpp"

namespace tessarine::ocr::mistral_ocr {

using ocr::dto::OcrPageDimensions;

struct MistralImage {
  std::string id;
  std::int32_t top_left_x = 0;
  std::int32_t top_left_y = 0;
  std::int32_t bottom_right_x = 0;
  std::int32_t bottom_right_y = 0;
  std::optional<std::string> image_base64;

  bool operator==(const MistralImage&) const = default;
};

struct MistralPage {
  // 0-based position of the page in the uploaded PDF, exactly as the OCR reply states it.
  std::uint32_t index = 0;
  std::string markdown;
  std::vector<MistralImage> images;
  std::optional<OcrPageDimensions> dimensions;

  bool operator==(const MistralPage&) const = default;
};

struct MistralOcrResponse {
  std::vector<MistralPage> pages;

  bool operator==(const MistralOcrResponse&) const = default;
};

// Reads a reading from JSON text or stored bytes. The error is the reader's message, without
// context (callers add their own).
std::expected<MistralOcrResponse, std::string> read_mistral_ocr_response(std::string_view json);
std::expected<MistralOcrResponse, std::string> read_mistral_ocr_response(
    std::span<const std::uint8_t> json);

nlohmann::ordered_json to_json(const MistralOcrResponse& response);
// The written form in memory. Error: the JSON library's message (text that is not UTF-8).
std::expected<std::string, std::string> write_mistral_ocr_response(
    const MistralOcrResponse& response);
// The written form into an open stream. Error: the JSON library's or the stream's message.
std::expected<void, std::string> write_mistral_ocr_response(const MistralOcrResponse& response,
                                                            std::ostream& out);

}  // namespace tessarine::ocr::mistral_ocr

// The preparation checkpoint of a preview session, `pending_conversion.json`: the record, its
// JSON writer, and the raw checkpoint that step 1 writes the moment the OCR reading arrives
// (so that an interrupted preparation can go on without asking for OCR again).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "infrastructure/error.hpp"
#include "ocr/mistral_ocr.hpp"
#include "pdf/conversion_records.hpp"

namespace tessarine::pdf::preview {

inline constexpr const char* kCheckpointFileName = "pending_conversion.json";
inline constexpr std::uint32_t kCheckpointSchemaVersion = 1;

// Field order is the key order of the file. A raw checkpoint has `raw_ocr` and no formulas;
// a processed one has no `raw_ocr` (the key is then left out).
struct PreparingPreviewCheckpoint {
  std::uint32_t schema_version = kCheckpointSchemaVersion;
  PendingConversion pending;
  std::vector<ExtractedFormula> formulas;
  bool render_formulas = false;
  std::string history_id;
  std::int64_t created_at = 0;  // Unix seconds, UTC
  std::int64_t updated_at = 0;  // equal to created_at: both are set at each write
  std::optional<ocr::mistral_ocr::MistralOcrResponse> raw_ocr;
};

// Fails (JSON kind) when the pending conversion's directory is not valid UTF-8.
infrastructure::Result<nlohmann::ordered_json> to_json(
    const PreparingPreviewCheckpoint& checkpoint);

// Writes a raw checkpoint into `pending.temp_path`/pending_conversion.json with
// write_json_atomic, stamped with the current time. Errors: those of the writer.
infrastructure::Result<void> persist_raw_ocr_checkpoint(
    const PendingConversion& pending, const ocr::mistral_ocr::MistralOcrResponse& raw_ocr,
    std::string_view history_id, bool render_formulas);

}  // namespace tessarine::pdf::preview

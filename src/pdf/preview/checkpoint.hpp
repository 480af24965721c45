// The preparation checkpoint of a preview session, `pending_conversion.json`: the record, its
// JSON writer, and the raw checkpoint that step 1 writes the moment the OCR reading arrives
// (so that an interrupted preparation can go on without asking for OCR again).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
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
inline constexpr const char* kRecoveryErrorFileName = "recovery_error.txt";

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

// Reads a checkpoint from file text: strict JSON, unknown keys ignored, `raw_ocr` optional.
std::expected<PreparingPreviewCheckpoint, std::string> checkpoint_from_text(std::string_view text);

// Copies the conversion's PENDING_CONVERSIONS entry and writes it as a processed checkpoint
// (no `raw_ocr`) over the one in its `temp_path`. Errors: NotFound "Pending conversion was not
// found"; those of the writer.
infrastructure::Result<PreparingPreviewCheckpoint> persist_preparing_checkpoint(
    std::string_view conversion_id, std::vector<ExtractedFormula> formulas, bool render_formulas,
    std::string history_id);

// Puts the checkpoint's pending conversion into PENDING_CONVERSIONS (replacing an entry).
void restore_preparing_checkpoint(const PreparingPreviewCheckpoint& checkpoint);

// Loads and checks `session_dir`/pending_conversion.json; the result's `temp_path` is
// `session_dir`, wherever the conversion first ran. Errors: FileOperation "Failed to read OCR
// checkpoint: {}"; Parse "Saved OCR checkpoint is damaged. ..."; Processing "OCR checkpoint
// identity or version mismatch".
infrastructure::Result<PreparingPreviewCheckpoint> load_preparing_checkpoint_at(
    const std::filesystem::path& session_dir, std::string_view session_id);

// The checkpoint's pending conversion with the Markdown of resolved_content.md, when that file
// exists and is complete: not blank, and holding page markers when the checkpoint's Markdown
// has them. Errors: the session id check; FileOperation "Failed to read resolved checkpoint: {}".
infrastructure::Result<std::optional<PendingConversion>> load_resolved_checkpoint(
    const PreparingPreviewCheckpoint& checkpoint);

// A recovery that failed keeps its error text beside the checkpoint; the session is then
// listed as "corrupt", so it is not resumed at every start, until the user opens it again.
// Errors: those of write_bytes_atomic.
infrastructure::Result<void> record_recovery_failure(const std::filesystem::path& session_dir,
                                                     std::string_view error_text);
// Removes the recorded failure, if any; never fails.
void clear_recovery_failure(const std::filesystem::path& session_dir);
bool has_recovery_failure(const std::filesystem::path& session_dir);

// Once the session's manifest is written the checkpoint and the page copy are of no more use:
// removes both, ignoring every failure (a missing file included).
void remove_preparation_files(const std::filesystem::path& session_dir);

// True while the session has no session.json. Errors: the session id check.
// A snapshot's session.json counts too: a working one that went missing comes back from it.
infrastructure::Result<bool> needs_preview_preparation(std::string_view session_id);

}  // namespace tessarine::pdf::preview

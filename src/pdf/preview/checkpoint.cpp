/*
 * Turns a preview's preparation state into JSON on disk and back, so that a stopped preparation
 * can go on from what was last saved. The raw record and the later processed one use the same file
 * name, and both pass through to_json. On the way back checkpoint_from_text judges the form,
 * load_preparing_checkpoint_at judges the meaning, and restore_preparing_checkpoint puts the
 * conversion where persist_preparing_checkpoint looks it up. The resolved Markdown, the recovery
 * error and the manifests are separate files whose presence or content steers the next stage.
 */
#include "pdf/preview/checkpoint.hpp"

#include <system_error>

#include <fmt/format.h>

#include "infrastructure/atomic_file.hpp"
#include "infrastructure/json_strict.hpp"
#include "infrastructure/logging.hpp"
#include "infrastructure/text/unicode.hpp"
#include "infrastructure/text/utf8_check.hpp"
#include "pdf/preview/session_files.hpp"
#include "pdf/preview/session_preparation.hpp"
#include "pdf/preview/store_files.hpp"

namespace tessarine::pdf::preview {

infrastructure::Result<nlohmann::ordered_json> to_json(
    const PreparingPreviewCheckpoint& checkpoint) {
  // The one part whose conversion is checked for failure, so it goes first and nothing else is
  // built in vain.
  auto pending = pdf::to_json(checkpoint.pending);
  if (!pending) {
    return infrastructure::fail(std::move(pending.error()));
  }
  nlohmann::ordered_json formulas = nlohmann::ordered_json::array();
  for (const auto& formula : checkpoint.formulas) {
    formulas.push_back(pdf::to_json(formula));
  }
  nlohmann::ordered_json value;
  // ordered_json keeps the order of insertion, so moving one of these lines changes the layout of
  // the file; the reader finds keys by name and does not depend on it.
  value["schema_version"] = checkpoint.schema_version;
  value["pending"] = std::move(*pending);
  value["formulas"] = std::move(formulas);
  value["render_formulas"] = checkpoint.render_formulas;
  value["history_id"] = checkpoint.history_id;
  value["created_at"] = checkpoint.created_at;
  value["updated_at"] = checkpoint.updated_at;
  if (checkpoint.raw_ocr) {
    value["raw_ocr"] = ocr::mistral_ocr::to_json(*checkpoint.raw_ocr);
  }
  return value;
}

infrastructure::Result<void> persist_raw_ocr_checkpoint(
    const PendingConversion& pending, const ocr::mistral_ocr::MistralOcrResponse& raw_ocr,
    std::string_view history_id, bool render_formulas) {
  const std::int64_t now = unix_now();
  // The empty formula list is still written, as an empty array: checkpoint_from_text refuses a
  // file without that key.
  PreparingPreviewCheckpoint checkpoint{
      .schema_version = kCheckpointSchemaVersion,
      .pending = pending,
      .formulas = {},
      .render_formulas = render_formulas,
      .history_id = std::string(history_id),
      .created_at = now,
      .updated_at = now,
      .raw_ocr = raw_ocr,
  };
  // The JSON is complete before the writer is called, so a failed conversion leaves the directory
  // as it was.
  auto value = to_json(checkpoint);
  if (!value) {
    return infrastructure::fail(std::move(value.error()));
  }
  return write_json_atomic(pending.temp_path / kCheckpointFileName, *value);
}

// Reads field by field and stops at the first fault, whose text becomes the error. Only presence
// and type are judged here: a wrong version number, a reversed page range or an empty history id
// passes, and load_preparing_checkpoint_at refuses it.
std::expected<PreparingPreviewCheckpoint, std::string> checkpoint_from_text(std::string_view text) {
  using namespace infrastructure;
  auto parsed = parse_json_strict(text);
  if (!parsed) {
    return std::unexpected(std::move(parsed.error()));
  }
  const nlohmann::json& value = *parsed;
  if (!value.is_object()) {
    return std::unexpected(std::string("invalid type: expected struct PreparingPreviewCheckpoint"));
  }
  PreparingPreviewCheckpoint checkpoint;
  auto version = read_u32(value, "schema_version");
  if (!version) {
    return std::unexpected(version.error());
  }
  checkpoint.schema_version = *version;
  const auto pending = value.find("pending");
  if (pending == value.end()) {
    return std::unexpected(std::string("missing field `pending`"));
  }
  auto read_pending = pending_conversion_from_json(*pending);
  if (!read_pending) {
    return std::unexpected(read_pending.error());
  }
  checkpoint.pending = std::move(*read_pending);
  const auto formulas = value.find("formulas");
  if (formulas == value.end()) {
    return std::unexpected(std::string("missing field `formulas`"));
  }
  if (!formulas->is_array()) {
    return std::unexpected(std::string("invalid type for `formulas`: expected a sequence"));
  }
  for (const auto& formula : *formulas) {
    auto read_formula = extracted_formula_from_json(formula);
    if (!read_formula) {
      return std::unexpected(read_formula.error());
    }
    checkpoint.formulas.push_back(std::move(*read_formula));
  }
  auto render = read_bool(value, "render_formulas");
  if (!render) {
    return std::unexpected(render.error());
  }
  checkpoint.render_formulas = *render;
  auto history = read_string(value, "history_id");
  if (!history) {
    return std::unexpected(history.error());
  }
  checkpoint.history_id = std::move(*history);
  // Each key is paired with a pointer to its field, so both stamps pass the same checks and are
  // stored through the pointer.
  for (auto [key, field] : {std::pair{"created_at", &checkpoint.created_at},
                            std::pair{"updated_at", &checkpoint.updated_at}}) {
    const auto found = value.find(key);
    if (found == value.end()) {
      return std::unexpected(fmt::format("missing field `{}`", key));
    }
    // True for signed and unsigned integers alike; a number written as 1.0 is a float and is
    // refused.
    if (!found->is_number_integer()) {
      return std::unexpected(fmt::format("invalid type for `{}`: expected i64", key));
    }
    // The parser keeps non-negative integers as unsigned 64-bit values. 9223372036854775808 is one
    // above INT64_MAX and would turn negative in the conversion below, while 9223372036854775807
    // still fits.
    if (found->is_number_unsigned() && found->get<std::uint64_t>() > INT64_MAX) {
      return std::unexpected(fmt::format("`{}` out of range for i64", key));
    }
    *field = found->get<std::int64_t>();
  }
  const auto raw = value.find("raw_ocr");
  // A null counts as a missing key: both leave raw_ocr empty, which marks a processed checkpoint.
  if (raw != value.end() && !raw->is_null()) {
    // The OCR reader takes text, so this part is written out again and parsed a second time by
    // that reader's own rules.
    auto reading = ocr::mistral_ocr::read_mistral_ocr_response(raw->dump());
    if (!reading) {
      return std::unexpected(reading.error());
    }
    checkpoint.raw_ocr = std::move(*reading);
  }
  return checkpoint;
}

infrastructure::Result<PreparingPreviewCheckpoint> persist_preparing_checkpoint(
    std::string_view conversion_id, std::vector<ExtractedFormula> formulas, bool render_formulas,
    std::string history_id) {
  // The registry is the source here, not the earlier file: after a restart the conversion must
  // first be put back with restore_preparing_checkpoint, or this ends in NotFound.
  auto pending = pending_conversions().copy(std::string(conversion_id));
  if (!pending) {
    return infrastructure::fail(
        infrastructure::AppError::not_found("Pending conversion was not found"));
  }
  const std::int64_t now = unix_now();
  // Leaving raw_ocr empty means the saved OCR reading is gone from the file once this record has
  // replaced the raw one. From then on the Markdown and the formulas carry the preparation.
  PreparingPreviewCheckpoint checkpoint{
      .schema_version = kCheckpointSchemaVersion,
      .pending = std::move(*pending),
      .formulas = std::move(formulas),
      .render_formulas = render_formulas,
      .history_id = std::move(history_id),
      .created_at = now,
      .updated_at = now,
      .raw_ocr = std::nullopt,
  };
  auto value = to_json(checkpoint);
  if (!value) {
    return infrastructure::fail(std::move(value.error()));
  }
  if (auto written = write_json_atomic(checkpoint.pending.temp_path / kCheckpointFileName, *value);
      !written) {
    return infrastructure::fail(std::move(written.error()));
  }
  return checkpoint;
}

// The entry keeps the temp_path it has in the checkpoint. After load_preparing_checkpoint_at that
// is the session directory, so a later checkpoint is written there too.
void restore_preparing_checkpoint(const PreparingPreviewCheckpoint& checkpoint) {
  pending_conversions().insert(checkpoint.pending);
}

infrastructure::Result<PreparingPreviewCheckpoint> load_preparing_checkpoint_at(
    const std::filesystem::path& session_dir, std::string_view session_id) {
  using infrastructure::AppError;
  auto text = read_session_file(session_dir, kCheckpointFileName);
  if (!text) {
    return infrastructure::fail(AppError::file_operation(
        fmt::format("Failed to read OCR checkpoint: {}", text.error().message())));
  }
  auto checkpoint = checkpoint_from_text(*text);
  // The parser's detailed message is dropped; the caller gets one fixed text for every kind of
  // damage, and the file stays in place.
  if (!checkpoint) {
    return infrastructure::fail(
        AppError::parse("Saved OCR checkpoint is damaged. The saved files have been kept; "
                        "contact support before converting again."));
  }
  const PendingConversion& pending = checkpoint->pending;
  // The id must match the directory it was asked for, so a checkpoint copied in from another
  // session is refused. Pages count from 1 and the range includes its end: 3 to 3 passes, 3 to 2
  // and 0 to 5 do not. The end is not compared with the length of the document.
  if (checkpoint->schema_version != kCheckpointSchemaVersion ||
      pending.conversion_id != session_id || pending.start_page < 1 ||
      pending.end_page < pending.start_page || checkpoint->history_id.empty()) {
    return infrastructure::fail(
        AppError::processing("OCR checkpoint identity or version mismatch"));
  }
  // The stored path may name a place the session no longer has, so the directory just read from
  // replaces it before anyone uses the record.
  checkpoint->pending.temp_path = session_dir;
  // The parser's expected type has a string as its error and differs from Result, so the value is
  // moved out of it.
  return std::move(*checkpoint);
}

// Three outcomes: an error stops the recovery, an empty optional tells the caller to resolve the
// formulas again, and a value lets it skip that work.
infrastructure::Result<std::optional<PendingConversion>> load_resolved_checkpoint(
    const PreparingPreviewCheckpoint& checkpoint) {
  auto dir = validated_session_dir(checkpoint.pending.conversion_id);
  if (!dir) {
    return infrastructure::fail(std::move(dir.error()));
  }
  const std::filesystem::path path = *dir / kResolvedContentFileName;
  std::error_code error;
  // The link itself is examined, not its target, so a dangling link counts as present and goes on
  // to the read. A failed status query is treated like a missing file.
  const auto info = std::filesystem::symlink_status(path, error);
  if (error || !std::filesystem::exists(info)) {
    return std::optional<PendingConversion>();
  }
  auto text = read_session_file(*dir, kResolvedContentFileName);
  if (!text) {
    return infrastructure::fail(infrastructure::AppError::file_operation(
        fmt::format("Failed to read resolved checkpoint: {}", text.error().message())));
  }
  // Unlike incomplete text, invalid bytes are reported as an error and do not lead to a new
  // attempt.
  if (!infrastructure::is_valid_utf8(*text)) {
    return infrastructure::fail(infrastructure::AppError::file_operation(
        "Failed to read resolved checkpoint: stream did not contain valid UTF-8"));
  }
  // Step 2 keeps every page marker and never yields an empty book from a non-empty one; a file
  // without them is not a finished step 2 and is made again rather than split wrongly.
  if (infrastructure::trim(*text).empty() ||
      (has_page_marker(checkpoint.pending.markdown_content) && !has_page_marker(*text))) {
    LOG_WARN("tessarine", "Saved resolved Markdown is incomplete; resolving the formulas again");
    return std::optional<PendingConversion>();
  }
  // Everything except the Markdown comes from the checkpoint. If its own Markdown has no page
  // markers, any text that is not blank is accepted.
  PendingConversion resolved = checkpoint.pending;
  resolved.markdown_content = std::move(*text);
  return std::optional<PendingConversion>(std::move(resolved));
}

infrastructure::Result<void> record_recovery_failure(const std::filesystem::path& session_dir,
                                                     std::string_view error_text) {
  return write_bytes_atomic(session_dir / kRecoveryErrorFileName, error_text);
}

void clear_recovery_failure(const std::filesystem::path& session_dir) {
  std::error_code ignored;
  std::filesystem::remove(session_dir / kRecoveryErrorFileName, ignored);
}

// The two removals are independent: the page copy is removed even when the checkpoint could not
// be. Without a manifest in place, the session would lose the record it resumes from.
void remove_preparation_files(const std::filesystem::path& session_dir) {
  std::error_code ignored;
  std::filesystem::remove(session_dir / kCheckpointFileName, ignored);
  std::filesystem::remove(session_dir / kSelectedPagesFileName, ignored);
}

// Only the presence of a regular file counts, so an empty error text still marks a failure. A
// status error reads as no failure.
bool has_recovery_failure(const std::filesystem::path& session_dir) {
  std::error_code error;
  return std::filesystem::is_regular_file(session_dir / kRecoveryErrorFileName, error);
}

infrastructure::Result<bool> needs_preview_preparation(std::string_view session_id) {
  auto dir = validated_session_dir(session_id);
  if (!dir) {
    return infrastructure::fail(std::move(dir.error()));
  }
  // A session is prepared once it has a manifest, in the working copy or in a snapshot; a
  // working one that went missing is put back from a snapshot when the session opens.
  for (const std::filesystem::path& manifest :
       {std::filesystem::path(kManifestFileName),
        std::filesystem::path(kCommittedDirName) / kManifestFileName,
        std::filesystem::path(kDraftDirName) / kManifestFileName}) {
    // Anything but not_found counts, even an entry that is no regular file. A damaged manifest
    // therefore does not send the session back into preparation.
    if (session_entry_type(*dir, manifest) != std::filesystem::file_type::not_found) {
      return false;
    }
  }
  return true;
}

}  // namespace tessarine::pdf::preview

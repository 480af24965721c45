#include "pdf/preview/checkpoint.hpp"

#include <chrono>

#include "pdf/preview/store_files.hpp"

namespace tessarine::pdf::preview {

infrastructure::Result<nlohmann::ordered_json> to_json(
    const PreparingPreviewCheckpoint& checkpoint) {
  auto pending = pdf::to_json(checkpoint.pending);
  if (!pending) {
    return infrastructure::fail(std::move(pending.error()));
  }
  nlohmann::ordered_json formulas = nlohmann::ordered_json::array();
  for (const auto& formula : checkpoint.formulas) {
    formulas.push_back(pdf::to_json(formula));
  }
  nlohmann::ordered_json value;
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
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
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
  auto value = to_json(checkpoint);
  if (!value) {
    return infrastructure::fail(std::move(value.error()));
  }
  return write_json_atomic(pending.temp_path / kCheckpointFileName, *value);
}

}  // namespace tessarine::pdf::preview

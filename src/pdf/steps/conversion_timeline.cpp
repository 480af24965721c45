/*
 * Reports progress in two ways: an event whose payload is the bare stage name as a JSON string,
 * and a log line with the seconds since the PdfTimeline was constructed.
 */
#include "pdf/steps/conversion_timeline.hpp"

#include <string>

#include "infrastructure/logging.hpp"

namespace tessarine::pdf {

void emit_stage(const EventEmitter& emit, std::string_view stage) {
  if (!emit) {
    return;
  }
  try {
    emit(kConversionStageEvent, nlohmann::json(std::string(stage)));
  } catch (...) {
    // Ignored on purpose (see the header).
  }
}

void PdfTimeline::mark(std::string_view stage) const {
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start_;
  LOG_INFO("tessarine::pdf::pdf", "PDF timeline +{:.2f}s: {}", elapsed.count(), stage);
}

}  // namespace tessarine::pdf

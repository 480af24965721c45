// How a conversion reports its progress: the "PDF timeline" log lines (seconds since the
// stage began) and the stage events sent to the windows. Safe from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tessarine::pdf {

inline constexpr const char* kConversionStageEvent = "pdf_conversion_stage";

// Sends an event to all windows; failures are the emitter's business.
using EventEmitter = std::function<void(std::string_view event, const nlohmann::json& payload)>;

// Sends `stage` as a kConversionStageEvent when `emit` is set. A failing emitter is ignored:
// a window that cannot be told the stage must not stop the conversion.
void emit_stage(const EventEmitter& emit, std::string_view stage);

class PdfTimeline {
 public:
  PdfTimeline() : start_(std::chrono::steady_clock::now()) {}
  // Logs "PDF timeline +{:.2}s: {}" at info level under tessarine::pdf::pdf.
  void mark(std::string_view stage) const;

 private:
  std::chrono::steady_clock::time_point start_;
};

}  // namespace tessarine::pdf

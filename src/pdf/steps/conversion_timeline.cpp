#include "pdf/steps/conversion_timeline.hpp"

#include "infrastructure/logging.hpp"

namespace tessarine::pdf {

void PdfTimeline::mark(std::string_view stage) const {
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start_;
  LOG_INFO("tessarine::pdf::pdf", "PDF timeline +{:.2f}s: {}", elapsed.count(), stage);
}

}  // namespace tessarine::pdf

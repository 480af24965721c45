// The "PDF timeline" log lines of a conversion stage: seconds since the stage began.
#pragma once

#include <chrono>
#include <string_view>

namespace tessarine::pdf {

class PdfTimeline {
 public:
  PdfTimeline() : start_(std::chrono::steady_clock::now()) {}
  // Logs "PDF timeline +{:.2}s: {}" at info level under tessarine::pdf::pdf.
  void mark(std::string_view stage) const;

 private:
  std::chrono::steady_clock::time_point start_;
};

}  // namespace tessarine::pdf

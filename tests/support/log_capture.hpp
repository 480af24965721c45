// Captures the process-wide log into a temporary file for the life of the object, so a test can
// look for the records a run wrote. One capture at a time per process.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "infrastructure/logging.hpp"
#include "support/temp_dir.hpp"

namespace tessarine::testing {

struct LogLine {
  std::string target;
  std::string level;  // "INFO", "WARN", ...
  std::string message;
};

class LogCapture {
 public:
  explicit LogCapture(infrastructure::LogLevel level = infrastructure::LogLevel::Trace);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Every record so far, in order.
  std::vector<LogLine> lines() const;
  // The messages of one target, in order.
  std::vector<std::string> messages(std::string_view target) const;
  // Whether a record with exactly this target, level and message was written.
  bool has(std::string_view target, std::string_view level, std::string_view message) const;
  // Number of records whose message contains `fragment`.
  std::size_t count_containing(std::string_view fragment) const;

 private:
  TempDir dir_;
};

}  // namespace tessarine::testing

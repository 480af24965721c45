/*
 * Sends the log to a file in a temporary directory and answers queries by reading that file back
 * and splitting each line into fields. The query methods all go through lines(), so each call
 * parses the file anew and sees what has been written by then. The destructor shuts logging down
 * before the directory member is destroyed.
 */
#include "support/log_capture.hpp"

#include <sstream>

namespace tessarine::testing {

namespace {

// "[date][time][target][LEVEL] message"
LogLine parse_line(const std::string& line) {
  LogLine parsed;
  std::size_t pos = 0;
  std::string fields[4];
  for (auto& field : fields) {
    std::size_t open = line.find('[', pos);
    std::size_t close = line.find(']', open);
    // A line without four bracketed fields is kept whole as the message, with empty target and
    // level.
    if (open == std::string::npos || close == std::string::npos) {
      parsed.message = line;
      return parsed;
    }
    field = line.substr(open + 1, close - open - 1);
    pos = close + 1;
  }
  parsed.target = fields[2];
  parsed.level = fields[3];
  // pos is just past the fourth ']', and the extra 1 skips the space: "[d][t][net][INFO] up" gives
  // "up".
  parsed.message = pos < line.size() ? line.substr(pos + 1) : std::string();
  return parsed;
}

}  // namespace

LogCapture::LogCapture(infrastructure::LogLevel level) {
  infrastructure::init_logging({.level = level, .to_stdout = false, .file = dir_ / "test.log"});
}

LogCapture::~LogCapture() {
  infrastructure::shutdown_logging();
}

std::vector<LogLine> LogCapture::lines() const {
  std::vector<LogLine> result;
  std::istringstream in(read_text_file(dir_ / "test.log"));
  std::string line;
  while (std::getline(in, line)) {
    result.push_back(parse_line(line));
  }
  return result;
}

std::vector<std::string> LogCapture::messages(std::string_view target) const {
  std::vector<std::string> result;
  for (LogLine& line : lines()) {
    if (line.target == target) {
      result.push_back(std::move(line.message));
    }
  }
  return result;
}

bool LogCapture::has(std::string_view target, std::string_view level,
                     std::string_view message) const {
  for (const LogLine& line : lines()) {
    if (line.target == target && line.level == level && line.message == message) {
      return true;
    }
  }
  return false;
}

std::size_t LogCapture::count_containing(std::string_view fragment) const {
  std::size_t count = 0;
  for (const LogLine& line : lines()) {
    count += line.message.find(fragment) != std::string::npos ? 1 : 0;
  }
  return count;
}

}  // namespace tessarine::testing

/*
 * A record passes the level check, is formatted, and is then written to the installed targets
 * under one mutex. The level sits in an atomic outside that mutex, so disabled records cost no
 * locking. Installing and removing targets take the same mutex, so they never happen in the middle
 * of a record. The log file is flushed after each record and starts over when it would outgrow its
 * limit.
 */
#include "infrastructure/logging.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>

#include "infrastructure/text/unicode.hpp"

namespace tessarine::infrastructure {
namespace fs = std::filesystem;

namespace {

// Appends records to one file, deleting and restarting it whenever a record would take it
// past kLogFileLimit, so there is never more than one log file.
class LogFile {
 public:
  explicit LogFile(fs::path path) : path_(std::move(path)) {
    std::error_code error;
    if (path_.has_parent_path()) {
      fs::create_directories(path_.parent_path(), error);
    }
    auto existing = fs::file_size(path_, error);
    size_ = error ? 0 : existing;
    // A file left at or over the limit by an earlier run is discarded at once; a smaller one is
    // continued.
    if (size_ >= kLogFileLimit) {
      restart();
    } else {
      file_ = std::fopen(path_.c_str(), "ab");
    }
  }
  ~LogFile() {
    if (file_ != nullptr) {
      std::fclose(file_);
    }
  }
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  void write(std::string_view record) {
    // At 10485700 bytes a record of 100 would reach 10485800, so the file restarts first. The test
    // for a non-empty file lets a single record larger than the limit be written whole.
    if (size_ > 0 && size_ + record.size() > kLogFileLimit) {
      restart();
    }
    if (file_ == nullptr) {
      return;  // the directory or file could not be opened: the file target stays silent
    }
    // Count what reached the file, so a failed write cannot push the size past the truth.
    size_ += std::fwrite(record.data(), 1, record.size(), file_);
    std::fflush(file_);
  }

 private:
  void restart() {
    if (file_ != nullptr) {
      std::fclose(file_);
    }
    std::error_code ignored;
    fs::remove(path_, ignored);
    // Mode "wb" empties the file even when the removal above failed, so the size of 0 holds.
    file_ = std::fopen(path_.c_str(), "wb");
    size_ = 0;
  }

  fs::path path_;
  std::FILE* file_ = nullptr;
  std::uintmax_t size_ = 0;
};

// The mutex guards both targets; hold it for any access to them.
struct Logger {
  std::mutex mutex;
  bool to_stdout = false;
  std::unique_ptr<LogFile> file;
};

Logger& logger() {
  static Logger instance;
  return instance;
}

// 0 means no target is installed.
std::atomic<int> g_max_level{0};

}  // namespace

// Text is not trimmed and has no aliases, so "warning" gives Info.
LogLevel parse_log_level(std::string_view text) {
  std::string lowered = to_lower(text);
  if (lowered == "error")
    return LogLevel::Error;
  if (lowered == "warn")
    return LogLevel::Warn;
  if (lowered == "debug")
    return LogLevel::Debug;
  if (lowered == "trace")
    return LogLevel::Trace;
  return LogLevel::Info;
}

std::string_view log_level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Error:
      return "ERROR";
    case LogLevel::Warn:
      return "WARN";
    case LogLevel::Info:
      return "INFO";
    case LogLevel::Debug:
      return "DEBUG";
    case LogLevel::Trace:
      return "TRACE";
  }
  return "INFO";
}

void init_logging(const LogSettings& settings) {
  auto& log = logger();
  std::lock_guard lock(log.mutex);
  log.to_stdout = settings.to_stdout;
  log.file = settings.file ? std::make_unique<LogFile>(*settings.file) : nullptr;
  g_max_level.store(static_cast<int>(settings.level), std::memory_order_release);
}

void shutdown_logging() {
  auto& log = logger();
  std::lock_guard lock(log.mutex);
  // Zero lies below Error, which is 1, so every level is off. A thread already past the check
  // waits for the mutex and then finds no target.
  g_max_level.store(0, std::memory_order_release);
  log.file.reset();
  log.to_stdout = false;
}

bool log_enabled(LogLevel level) {
  // Higher numbers are more verbose: with Info (3) installed, Warn (2) passes and Debug (4) does
  // not.
  return static_cast<int>(level) <= g_max_level.load(std::memory_order_acquire);
}

std::string format_log_record(LogLevel level, std::string_view target, std::string_view message) {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  // The reentrant form fills a local struct, needed because threads format records without the
  // lock.
  gmtime_r(&now, &utc);
  return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}\n", utc.tm_year + 1900,
                     utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, target,
                     log_level_name(level), message);
}

void log_record(LogLevel level, std::string_view target, std::string_view message) {
  if (!log_enabled(level)) {
    return;
  }
  std::string record = format_log_record(level, target, message);
  auto& log = logger();
  std::lock_guard lock(log.mutex);
  if (log.to_stdout) {
    std::fwrite(record.data(), 1, record.size(), stdout);
    std::fflush(stdout);
  }
  if (log.file) {
    log.file->write(record);
  }
}

}  // namespace tessarine::infrastructure

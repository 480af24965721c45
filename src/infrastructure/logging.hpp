// The process-wide log facade: LOG_INFO("tessarine::pdf::pdfium", "opened {}", path).
// Records go to standard output and to the log file once init_logging() has run; before that
// they are dropped. Record: "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message\n" in UTC.
// Thread-safe: records are formatted outside the lock and written whole under it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace tessarine::infrastructure {

enum class LogLevel { Error = 1, Warn, Info, Debug, Trace };

// "error", "warn", "debug", "trace" (compared after lower-casing); anything else is Info.
LogLevel parse_log_level(std::string_view text);
std::string_view log_level_name(LogLevel level);  // "ERROR", "WARN", ...

inline constexpr std::uintmax_t kLogFileLimit = 10'485'760;

struct LogSettings {
  LogLevel level = LogLevel::Info;
  bool to_stdout = true;
  std::optional<std::filesystem::path> file;  // parent directories are created when missing
};

// Installs the targets. Later calls replace the settings (tests use this).
void init_logging(const LogSettings& settings);
// Removes every target (records are dropped again).
void shutdown_logging();
bool log_enabled(LogLevel level);
void log_record(LogLevel level, std::string_view target, std::string_view message);
// The record text as written, with its line break.
std::string format_log_record(LogLevel level, std::string_view target, std::string_view message);

}  // namespace tessarine::infrastructure

#define TESSARINE_LOG(level, target, ...)                                               \
  do {                                                                                  \
    if (::tessarine::infrastructure::log_enabled(level)) {                              \
      ::tessarine::infrastructure::log_record(level, target, fmt::format(__VA_ARGS__)); \
    }                                                                                   \
  } while (false)

#define LOG_ERROR(target, ...) \
  TESSARINE_LOG(::tessarine::infrastructure::LogLevel::Error, target, __VA_ARGS__)
#define LOG_WARN(target, ...) \
  TESSARINE_LOG(::tessarine::infrastructure::LogLevel::Warn, target, __VA_ARGS__)
#define LOG_INFO(target, ...) \
  TESSARINE_LOG(::tessarine::infrastructure::LogLevel::Info, target, __VA_ARGS__)
#define LOG_DEBUG(target, ...) \
  TESSARINE_LOG(::tessarine::infrastructure::LogLevel::Debug, target, __VA_ARGS__)
#define LOG_TRACE(target, ...) \
  TESSARINE_LOG(::tessarine::infrastructure::LogLevel::Trace, target, __VA_ARGS__)

// The deployment configuration (config.toml in the product data directory) and its set-once
// process-wide holder CONFIG. init_config runs once at start-up, before any log target exists,
// so it reports its progress on standard error; afterwards CONFIG is read-only from any thread.
// Only start-up reads CONFIG: every other module takes the AppConfig as a parameter, handed
// down from the command layer, so tests can give each call a configuration of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tessarine::infrastructure::config {

struct EpubConfig {
  bool include_toc = true;
  std::uint8_t toc_depth = 1;
};

struct StorageConfig {
  std::string temp_dir;
};

struct LoggingConfig {
  std::string level;
};

// All values in seconds.
struct TimeoutConfig {
  std::uint64_t http_request_timeout = 0;
  std::uint64_t url_fetch_timeout = 0;
  std::uint64_t file_upload_timeout = 0;
  std::uint64_t file_download_timeout = 0;
};

struct DebugConfig {
  bool keep_temp_files = false;
};

struct AuthConfig {
  std::string landing_root;  // stored as written; users strip trailing slashes themselves
};

struct PostProcessorConfig {
  std::string llm_api_endpoint;
  std::uint32_t max_tokens = 0;
  float temperature = 0;
  bool enable_content_cleaning = false;
  bool enable_heading_correction = false;
};

struct PdfConfig {
  PostProcessorConfig post_processor;
  std::string ocr_bridge_url;
  bool include_images = false;
};

struct PresignedUrlConfig {
  std::uint64_t upload_expires_seconds = 0;
  std::uint64_t download_expires_seconds = 0;
};

// One group per section of config.toml; every key is required, unknown keys are ignored.
struct AppConfig {
  EpubConfig epub;
  StorageConfig storage;
  LoggingConfig logging;
  TimeoutConfig timeouts;
  DebugConfig debug;
  AuthConfig auth;
  PdfConfig pdf;
  PresignedUrlConfig presigned_url;
};

// How the command layer hands the start-up record to work that may outlive the call.
using SharedConfig = std::shared_ptr<const AppConfig>;

// A configuration failure: the message is shown bare after "Failed to initialize config: ".
struct ConfigError {
  std::string message;
};

// The text written as config.toml when no source file is found.
std::string_view default_config_text();

// Reads a TOML document into AppConfig. The error names the missing or mistyped key
// (e.g. "missing key `timeouts.file_download_timeout`") or the parse position.
std::expected<AppConfig, ConfigError> parse_config(std::string_view toml_text);

// What init_config looks at, so that tests can run it against directories of their own.
struct ConfigEnvironment {
  std::optional<std::filesystem::path> data_dir;         // the XDG data home
  std::optional<std::filesystem::path> current_dir;      // the working directory
  std::optional<std::filesystem::path> executable_path;  // this program's file
  // Receives each diagnostic line (without its line break).
  std::function<void(std::string_view)> diagnostic;
};

// The real environment: data_dir(), the working directory, /proc/self/exe, standard error.
ConfigEnvironment process_config_environment();

// data_dir/Halvenor/Tessarine/config.toml
std::filesystem::path config_target_path(const std::filesystem::path& data_dir);

// Stage 1: makes sure the target file exists, copying the first candidate source or writing
// the default text (both atomically, so a crash never leaves half a file).
std::expected<void, ConfigError> provide_config_file(const ConfigEnvironment& env);
// Stage 2: reads and converts the target file. Changes nothing on disk.
std::expected<AppConfig, ConfigError> load_config_file(const ConfigEnvironment& env);

// A set-once cell for the AppConfig. Setting is meant for one thread at start-up; reading is
// lock-free from any thread once set.
class ConfigCell {
 public:
  ConfigCell() = default;
  ConfigCell(const ConfigCell&) = delete;
  ConfigCell& operator=(const ConfigCell&) = delete;

  // False (and the value dropped) when the cell already holds a record.
  bool set(AppConfig value);
  bool is_set() const noexcept;
  // Stops the process with "Config not initialized" when the cell is unset.
  const AppConfig& get() const;

 private:
  enum State : int { kEmpty, kSetting, kSet };
  std::atomic<int> state_{kEmpty};
  std::optional<AppConfig> value_;  // written only while state_ is kSetting
};

// The process-wide configuration, set once by init_config.
extern ConfigCell CONFIG;

// Both stages, then stores the record in `cell`; "Failed to set global config" when the cell
// is already set.
std::expected<void, ConfigError> init_config(const ConfigEnvironment& env, ConfigCell& cell);
// Start-up's call: the real environment and CONFIG.
std::expected<void, ConfigError> init_config();

}  // namespace tessarine::infrastructure::config

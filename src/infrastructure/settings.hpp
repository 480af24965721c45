// The user settings store: settings.json in the product's data directory, its strict reader
// and fixed-order writer, and the process-wide store (UserSettingsState) that serves the
// settings and OCR-key commands. The back end reads only output_directory,
// open_folder_after_conversion and the two key fields; the rest is stored and shown.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "infrastructure/error.hpp"
#include "infrastructure/secret_cipher.hpp"

namespace tessarine::infrastructure {

// The whole record as stored in settings.json; the defaults are those of a new installation.
struct UserSettings {
  std::uint16_t http_port = 8765;
  std::string default_author = "Tessarine User";
  std::optional<EncryptedSecret> mistral_api_key_encrypted;
  std::optional<std::string> mistral_api_key_hint;
  std::string output_format = "epub";
  std::optional<std::string> kindle_email;
  std::optional<std::string> sender_email;
  bool auto_send_to_kindle = false;
  std::optional<std::string> output_directory;
  bool open_folder_after_conversion = true;
  bool keep_temp_files = false;
  std::uint64_t network_timeout = 60;
  bool enable_image_optimization = true;
  bool enable_debug_mode = false;

  bool operator==(const UserSettings&) const = default;
};

// The settings the interface may read and write: UserSettings without the key fields.
struct PublicUserSettings {
  std::uint16_t http_port = 8765;
  std::string default_author = "Tessarine User";
  std::string output_format = "epub";
  std::optional<std::string> kindle_email;
  std::optional<std::string> sender_email;
  bool auto_send_to_kindle = false;
  std::optional<std::string> output_directory;
  bool open_folder_after_conversion = true;
  bool keep_temp_files = false;
  std::uint64_t network_timeout = 60;
  bool enable_image_optimization = true;
  bool enable_debug_mode = false;

  bool operator==(const PublicUserSettings&) const = default;
};

PublicUserSettings public_part(const UserSettings& settings);

// Strict reader of settings.json: one JSON object and nothing after it; absent keys take the
// defaults; unknown keys are ignored; a duplicate key, a wrong type, a null where none is
// allowed or an integer out of range fails. The error is the reader's message with the line
// and column where it applies.
std::expected<UserSettings, std::string> parse_user_settings(std::string_view text);
// Pretty JSON (two-space indent), the fourteen keys in their fixed order, then "\n".
std::string serialize_user_settings(const UserSettings& settings);

// Reads the argument of save_user_settings: no defaults; the nine non-optional keys are
// required (the message names the first missing one in key order, "missing field `{}`").
std::expected<PublicUserSettings, std::string> public_user_settings_from_json(
    const nlohmann::json& value);
std::expected<PublicUserSettings, std::string> public_user_settings_from_json(
    const nlohmann::ordered_json& value);
// All twelve keys in order; none as null.
nlohmann::ordered_json to_json(const PublicUserSettings& settings);

// Writes `settings` to `path` through a ".tmp" + six characters file (mode 0600) in the same
// directory, flushed and renamed over the path. On failure the path is left as it was and the
// temporary file is removed. Errors as the store's failure table: Internal, Io, Json,
// FileOperation "Failed to replace settings.json: {}".
Result<void> write_settings_atomic(const std::filesystem::path& path, const UserSettings& settings);

// The process-wide settings store. Readers copy under a shared lock; every change is written
// to disk first and then swapped in, so memory never holds a value that failed to reach the
// disk. Changes are serialised from the copy to the swap, so concurrent changes of different
// fields (a settings save and a key save) both survive. Safe from any thread.
class UserSettingsState {
 public:
  // Start-up: settings.json in the product data directory, created with the defaults when
  // missing. Errors: Internal "Unable to determine data directory for settings", Io, Parse
  // "Failed to parse settings.json: {}", and those of write_settings_atomic.
  static Result<std::shared_ptr<UserSettingsState>> initialize();
  // The same steps for a given settings path.
  static Result<std::shared_ptr<UserSettingsState>> open(std::filesystem::path path);

  UserSettingsState(std::filesystem::path path, UserSettings settings);
  UserSettingsState(const UserSettingsState&) = delete;
  UserSettingsState& operator=(const UserSettingsState&) = delete;

  const std::filesystem::path& path() const { return path_; }
  UserSettings get() const;
  PublicUserSettings public_settings() const;

  Result<void> update_public(const PublicUserSettings& settings);
  Result<void> replace(UserSettings settings);
  // Copies the current settings, lets `change` edit the copy and stores it, all under the
  // update lock, so no other change can slip in between.
  Result<void> modify(const std::function<void(UserSettings&)>& change);

  // Encrypts the trimmed key under the installation identifier and stores it with its hint
  // (the last four characters). Answers the hint. BadRequest "Mistral API key is required".
  Result<std::string> save_mistral_api_key(std::string_view api_key);
  // The stored key in clear (the caller wipes it after use), none when none is stored.
  Result<std::optional<std::string>> decrypt_mistral_api_key() const;

 private:
  Result<void> store_locked(UserSettings settings);

  std::filesystem::path path_;
  mutable std::shared_mutex settings_mutex_;  // guards settings_
  std::mutex update_mutex_;                   // held by a change from its copy to its swap
  UserSettings settings_;
};

}  // namespace tessarine::infrastructure

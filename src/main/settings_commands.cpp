/*
 * Turns calls on the settings store and the device fingerprint into command results: a value
 * becomes JSON, and an error becomes its display text behind a fixed prefix.
 */
#include "main/settings_commands.hpp"

#include <fmt/format.h>

#include "infrastructure/device_id.hpp"

namespace tessarine::app {

CommandResult get_user_settings(const infrastructure::UserSettingsState& state) {
  return infrastructure::to_json(state.public_settings());
}

CommandResult save_user_settings(infrastructure::UserSettingsState& state,
                                 const infrastructure::PublicUserSettings& settings) {
  if (auto saved = state.update_public(settings); !saved) {
    return std::unexpected(fmt::format("Failed to save settings: {}", saved.error().display()));
  }
  // The explicit ordered_json makes this a JSON string on the success side, while the error side
  // carries plain text.
  return nlohmann::ordered_json("Settings saved successfully");
}

CommandResult get_device_id() {
  auto device_id = infrastructure::get_device_fingerprint();
  if (!device_id) {
    return std::unexpected(
        fmt::format("Failed to read device ID: {}", device_id.error().display()));
  }
  return nlohmann::ordered_json(*device_id);
}

}  // namespace tessarine::app

// The commands of the user settings and of the installation identifier, over the injected
// settings store. All three are synchronous (main thread).
#pragma once

#include "app/command_result.hpp"
#include "infrastructure/settings.hpp"

namespace tessarine::app {

// The public settings (twelve keys in order); never fails.
CommandResult get_user_settings(const infrastructure::UserSettingsState& state);
// "Settings saved successfully", or "Failed to save settings: {}" with the display text.
// The argument comes from infrastructure::public_user_settings_from_json.
CommandResult save_user_settings(infrastructure::UserSettingsState& state,
                                 const infrastructure::PublicUserSettings& settings);
// The installation identifier as a JSON string, or "Failed to read device ID: {}".
CommandResult get_device_id();

}  // namespace tessarine::app

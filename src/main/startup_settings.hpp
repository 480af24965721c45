// Start-up step of the settings store: load settings.json or stop the process.
#pragma once

#include <memory>

#include "infrastructure/settings.hpp"

namespace tessarine::startup {

// UserSettingsState::initialize; on failure prints "Failed to initialize user settings: {}"
// (the error's display text) and a line break to standard error and exits with status 1.
std::shared_ptr<infrastructure::UserSettingsState> initialize_user_settings_or_exit();

}  // namespace tessarine::startup

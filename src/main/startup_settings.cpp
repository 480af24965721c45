/*
 * Turns a failed load of the settings store into a message and std::exit, so the caller goes on
 * only with a loaded store.
 */
#include "main/startup_settings.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

namespace tessarine::startup {

std::shared_ptr<infrastructure::UserSettingsState> initialize_user_settings_or_exit() {
  auto state = infrastructure::UserSettingsState::initialize();
  if (!state) {
    fmt::print(stderr, "Failed to initialize user settings: {}\n", state.error().display());
    std::exit(1);
  }
  return std::move(*state);
}

}  // namespace tessarine::startup

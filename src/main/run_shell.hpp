// Start-up from the web-view shell to the event loop: the shell with its facilities, the
// shared state, the command dispatcher with the setup hook, the compiled-in application
// context, and the loop itself. Runs on the main thread after configuration, database and
// settings are ready. Returns only as the process ends.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "infrastructure/concurrency.hpp"
#include "infrastructure/config.hpp"
#include "infrastructure/instance_claim.hpp"
#include "infrastructure/settings.hpp"
#include "storage/database.hpp"

namespace tessarine::app {

// The process's exit status: 0 after a normal exit, 101 when the shell cannot start (for
// example without a display).
// The shared state is registered in this order before any window exists. `config` is the
// record of the configuration step (never null); the commands are handed it. `claim`, held
// until the process ends, brings the window forward when a later launch asks on the main loop.
[[nodiscard]] int run_shell(
    infrastructure::config::SharedConfig config,
    std::shared_ptr<infrastructure::concurrency::ConcurrencyController> controller,
    std::shared_ptr<storage::DatabaseManager> database,
    std::shared_ptr<infrastructure::UserSettingsState> settings,
    std::optional<infrastructure::InstanceClaim> claim);

// Shows `text` in a message dialog for a user who started the program from an icon and sees no
// standard error; only when not in automation mode and a display can be opened.
void show_start_message(const std::string& text);

}  // namespace tessarine::app

// Tessarine's entry point. Start-up runs its steps in a fixed order; a failing step prints its
// message to standard error and the process ends with status 1. Nothing runs at exit. Before the
// first step that writes a file, the launch claims the data directory: a later launch on it
// brings this program's window forward and ends.
#include <string>
#include <utility>

#include "main/run_shell.hpp"
#include "main/startup.hpp"
#include "main/startup_database.hpp"
#include "main/startup_settings.hpp"
#include "main/xlib_threads.hpp"

int main() {
  using namespace tessarine::startup;

  ignore_broken_pipes();
  if (!xlib_threads_step()) {
    return 1;
  }
  webview_environment_step();
  auto instance = instance_claim_step();
  if (instance.exit_status) {
    if (*instance.exit_status != 0) {
      tessarine::app::show_start_message(std::string(kAlreadyRunningText));
    }
    return *instance.exit_status;
  }
  auto config = configuration_step();
  if (!config) {
    return 1;
  }
  auto controller = controller_step();
  auto database = open_database_at_startup();
  auto settings = initialize_user_settings_or_exit();
  leftovers_step();
  abandoned_working_folders_step(*database, *config);

  return tessarine::app::run_shell(config, controller, database, settings,
                                   std::move(instance.claim));
}

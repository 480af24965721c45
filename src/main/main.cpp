// Tessarine's entry point. Start-up runs its steps in a fixed order; a failing step prints its
// message to standard error and the process ends with status 1. Nothing runs at exit.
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
  auto config = configuration_step();
  if (!config) {
    return 1;
  }
  auto controller = controller_step();
  auto database = open_database_at_startup();
  auto settings = initialize_user_settings_or_exit();
  leftovers_step();
  abandoned_working_folders_step(*database, *config);

  return tessarine::app::run_shell(config, controller, database, settings);
}

// Tessarine's entry point. Start-up runs its steps in a fixed order; a failing step prints its
// message to standard error and the process ends with status 1. Nothing runs at exit.
#include "main/startup.hpp"
#include "main/xlib_threads.hpp"

int main() {
  using namespace tessarine::startup;

  if (!xlib_threads_step()) {
    return 1;
  }
  webview_environment_step();
  if (!configuration_step()) {
    return 1;
  }
  auto controller = controller_step();

  // The database, the settings store and the window shell (which installs logging with
  // logging_step() and runs the event loop) join here as their modules land.
  return stop_without_shell();
}

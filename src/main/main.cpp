// Tessarine's entry point. Start-up runs its steps in a fixed order; each failing step prints
// its message to standard error and ends the process.
#include "main/run_shell.hpp"

int main() {
  tessarine::app::SharedState state;
  return tessarine::app::run_shell(std::move(state));
}

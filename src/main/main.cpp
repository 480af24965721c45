// Tessarine's entry point. Start-up runs its steps in a fixed order; each failing step prints
// its message to standard error and ends the process.
#include <cstdio>

int main() {
  std::fputs("Tessarine: start-up is not complete yet\n", stderr);
  return 1;
}

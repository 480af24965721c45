/*
 * Switches on Xlib's locking for use from several threads; XInitThreads reports failure as zero.
 */
#include "main/xlib_threads.hpp"

#include <X11/Xlib.h>

#include <cstdio>

namespace tessarine::startup {

bool xlib_threads_step() {
  if (XInitThreads() == 0) {
    std::fputs("Failed to initialize Xlib thread support\n", stderr);
    return false;
  }
  return true;
}

}  // namespace tessarine::startup

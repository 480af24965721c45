#include "main/xlib_threads.hpp"

#include <X11/Xlib.h>

namespace tessarine::startup {

bool init_xlib_threads() {
  return XInitThreads() != 0;
}

}  // namespace tessarine::startup

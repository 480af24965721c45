// The X11 client library's thread support, which must be switched on before any other call.
#pragma once

namespace tessarine::startup {

// Calls XInitThreads; false when Xlib reports failure. Works without a display.
// Kept apart from other start-up code so only the program itself links libX11.
bool init_xlib_threads();

}  // namespace tessarine::startup

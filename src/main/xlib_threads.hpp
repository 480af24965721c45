// Start-up step 1: the X11 client library's thread support, switched on before anything else.
// Kept apart from the other steps so that only the program itself links libX11.
#pragma once

namespace tessarine::startup {

// Calls XInitThreads (which needs no display); on failure prints
// "Failed to initialize Xlib thread support" to standard error and answers false.
bool xlib_threads_step();

}  // namespace tessarine::startup

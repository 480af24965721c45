// Where this program looks for updates and which key signs them: the endpoint and public key
// fixed when it was built. Builds made with TESSARINE_UPDATE_TEST_HOOK (never release builds)
// also accept, in automation mode only (TESSARINE_AUTOMATION=1), a loopback endpoint and its
// key from TESSARINE_UPDATE_ENDPOINT and TESSARINE_UPDATE_PUBLIC_KEY, so that end-to-end tests
// can serve their own releases. Reads the environment; callable from any thread.
#pragma once

#include "updater/update_facility.hpp"

namespace tessarine::updater {

UpdaterSettings program_update_settings(StartProgram start_program);

// At start: when this program runs from a versioned installation, removes the folders of the
// older versions that an update replaced (installation.hpp), logging each. Best effort.
void remove_replaced_versions_of_this_program();

}  // namespace tessarine::updater

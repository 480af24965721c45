// Binds the command handlers that exist to the dispatcher, handing each the shared state it
// needs. Every module that serves commands adds its bindings in wire_commands().
#pragma once

#include "main/command_dispatcher.hpp"
#include "main/shared_state.hpp"

namespace tessarine::app {

void wire_commands(CommandDispatcher& dispatcher, const SharedState& state);

}  // namespace tessarine::app

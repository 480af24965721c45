// Binds the command handlers that exist to the dispatcher, handing each the shared state and
// the configuration it needs. Every module that serves commands adds its bindings in
// wire_commands().
#pragma once

#include "infrastructure/config.hpp"
#include "main/command_dispatcher.hpp"
#include "main/shared_state.hpp"

namespace tessarine::app {

// `config`: start-up's configuration record, never null; handlers keep it for their calls.
void wire_commands(CommandDispatcher& dispatcher, const SharedState& state,
                   infrastructure::config::SharedConfig config);

}  // namespace tessarine::app

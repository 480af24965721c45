#include "main/command_wiring.hpp"

#include "main/window_commands.hpp"

namespace tessarine::app {
namespace {

// Turns a handler's text-or-error into the dispatcher's outcome.
CommandOutcome text_outcome(std::expected<std::string, std::string> result) {
  if (!result)
    return std::unexpected(std::move(result.error()));
  return nlohmann::json(std::move(*result));
}

void wire_window_commands(CommandDispatcher& dispatcher) {
  dispatcher.bind("get_app_version",
                  [](const CommandCall&) -> CommandOutcome { return get_app_version(); });
  dispatcher.bind("health_check",
                  [](const CommandCall&) -> CommandOutcome { return health_check(); });
  dispatcher.bind("bring_window_to_front", [](const CommandCall& call) {
    return text_outcome(bring_window_to_front(*call.app, call.window));
  });
  dispatcher.bind("bring_window_to_front_and_navigate", [](const CommandCall& call) {
    return text_outcome(
        bring_window_to_front_and_navigate(*call.app, call.window, call.args.text("page")));
  });
  dispatcher.bind("reveal_file_in_folder", [](const CommandCall& call) -> CommandOutcome {
    if (auto revealed = reveal_file_in_folder(*call.app, call.args.text("filePath")); !revealed) {
      return std::unexpected(revealed.error());
    }
    return nullptr;
  });
}

}  // namespace

void wire_commands(CommandDispatcher& dispatcher, const SharedState& state) {
  (void)state;  // the settings, key, library and conversion commands take their state here
  wire_window_commands(dispatcher);
}

}  // namespace tessarine::app

// The real commands, wired as the program wires them, for tests that call them as a window of the
// interface does: a fresh conversion controller, the test's database and settings, and the
// configuration given (say, the fake maker's). Every call comes from the main window and is
// waited for. Header only: it needs the command layer, which the shared support does not link.
#pragma once

#include <memory>
#include <utility>

#include <nlohmann/json.hpp>

#include "infrastructure/concurrency.hpp"
#include "infrastructure/config.hpp"
#include "infrastructure/settings.hpp"
#include "main/command_dispatcher.hpp"
#include "main/command_wiring.hpp"
#include "main/shared_state.hpp"
#include "storage/database.hpp"
#include "support/fake_app_handle.hpp"
#include "support/waiting_reply.hpp"

namespace tessarine::testing {

class WiredCommands {
 public:
  WiredCommands(std::shared_ptr<storage::DatabaseManager> database,
                std::shared_ptr<infrastructure::UserSettingsState> settings,
                const infrastructure::config::AppConfig& config) {
    state_.manage(infrastructure::concurrency::ConcurrencyController::create());
    state_.manage(std::move(database));
    state_.manage(std::move(settings));
    app::wire_commands(dispatcher_, state_,
                       std::make_shared<const infrastructure::config::AppConfig>(config));
  }

  // (true, the answer) or (false, the error text).
  std::pair<bool, nlohmann::json> call(const char* command, nlohmann::json arguments) {
    auto reply = std::make_shared<WaitingReply>();
    if (!dispatcher_.dispatch(app::CommandMessage{command, std::move(arguments), "main", reply})) {
      return {false, "not dispatched"};
    }
    return reply->wait();
  }

 private:
  app::SharedState state_;
  std::shared_ptr<FakeAppHandle> app_ = std::make_shared<FakeAppHandle>();
  app::CommandDispatcher dispatcher_{app_};
};

}  // namespace tessarine::testing

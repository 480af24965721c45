// The command dispatcher: the one entry point of the command channel. It knows every command
// name with its arguments and mode, checks the arguments, runs the bound handler (sync ones
// inline on the delivering thread, async ones as tasks) and answers the reply handle.
//
// Other modules wire their commands with `bind` (see command_wiring.cpp); a known name with no
// handler yet answers "Command {name} is not available yet". Binding happens before the shell
// runs; afterwards the dispatcher is only read, so dispatch is safe from any thread. Async tasks
// refer to the dispatcher, so it must outlive them (the program keeps it until the process ends).
#pragma once

#include <array>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_handle.hpp"
#include "app/command_channel.hpp"
#include "app/command_result.hpp"
#include "main/command_args.hpp"

namespace tessarine::app {

enum class CommandMode { Sync, Async };

struct CommandEntry {
  std::string_view name;
  CommandMode mode;
  std::vector<ArgumentRule> args;  // read in this order; the first unreadable one fails the call
};

// The 43 commands, in the order of the handler list.
std::span<const CommandEntry> command_table();
const CommandEntry* find_command(std::string_view name);

// The windows that show the interface's own pages. Only they may call commands: the formula
// renderer exchanges events and nothing else, and a window no capability names gets nothing.
inline constexpr std::array<std::string_view, 3> kCommandWindows = {"main", "preferences",
                                                                    "preview"};
bool may_call_commands(std::string_view window);

// A command's answer: its JSON value (keys in the order of its format), or its error text
// (sent unchanged).
using CommandOutcome = CommandResult;

struct CommandCall {
  const CommandArgs& args;
  const std::string& window;  // label of the calling window
  const std::shared_ptr<AppHandle>& app;
};

using CommandHandler = std::function<CommandOutcome(const CommandCall&)>;
using TaskSpawner = std::function<void(std::function<void()>)>;

class CommandDispatcher {
 public:
  // `spawn` runs async commands; by default TaskPool::shared().
  explicit CommandDispatcher(std::shared_ptr<AppHandle> app, TaskSpawner spawn = {});

  // Binds the handler of a listed command. Returns false for a name not in the table.
  bool bind(std::string_view name, CommandHandler handler);
  // Whether a handler is bound to the name.
  bool is_bound(std::string_view name) const { return handlers_.contains(std::string(name)); }

  // Handles one message. False (reply untouched) only for a name not in the table; the shell
  // then answers "Command {name} not found". A window outside kCommandWindows is refused
  // ("{name} not allowed on window {label}") before anything else happens.
  bool dispatch(CommandMessage message) const;

 private:
  void run(const CommandEntry& entry, const CommandMessage& message) const;

  std::shared_ptr<AppHandle> app_;
  TaskSpawner spawn_;
  std::map<std::string, CommandHandler, std::less<>> handlers_;
};

}  // namespace tessarine::app

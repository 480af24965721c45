// What travels on the command channel between a page and the back end: one command message
// with its reply handle. The shell creates messages; the dispatcher routes them.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace tessarine::app {

// Answered exactly once, from any thread, with the value in the key order of its format; the shell
// carries the answer to the calling page on the main thread (and drops it when that page has gone).
// Later answers are ignored.
class CommandReply {
 public:
  virtual ~CommandReply() = default;
  virtual void resolve(nlohmann::ordered_json value) = 0;
  virtual void reject(std::string error_text) = 0;
};

struct CommandMessage {
  std::string name;
  nlohmann::json arguments = nlohmann::json::object();
  std::string window;  // label of the calling window
  std::shared_ptr<CommandReply> reply;
};

}  // namespace tessarine::app

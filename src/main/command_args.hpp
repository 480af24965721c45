// Reading a command's arguments out of its JSON object, with the dispatcher's exact failure
// texts: "invalid args `{key}` for command `{name}`: {reader message}". Pure functions.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tessarine::app {

enum class ArgKind {
  Text,
  OptionalText,
  Path,  // a string that names a file or folder: a NUL byte in it is refused
  Bool,
  Unsigned,  // a platform-size unsigned integer (indexes)
  Unsigned32,
  Unsigned64,
  OptionalInt64,
  TextList,
  Record,  // an object, or an array of its values in field order; read by its owner
};

struct ArgumentRule {
  std::string_view key;
  ArgKind kind;
};

// "invalid args `{key}` for command `{command}`: {message}"
std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view message);

// Checks one argument against its kind; the error is the whole "invalid args" text.
// Optional kinds accept an absent key and null.
std::expected<void, std::string> check_argument(std::string_view command,
                                                const nlohmann::json& arguments,
                                                const ArgumentRule& rule);

// A file system path from the interface. A NUL byte would end the name early and select another
// file, so it is refused: "invalid value: string \"{text}\", expected a path without NUL bytes".
std::expected<void, std::string> check_path_text(std::string_view text);

// The JSON reader's description of a value that has the wrong type, e.g. "string \"3\"".
std::string describe_json_value(const nlohmann::json& value);

// Turns a record given as an array of values in field order into an object with those keys.
// An object is returned unchanged. Errors name the expected length.
std::expected<nlohmann::json, std::string> record_as_object(
    const nlohmann::json& value, std::span<const std::string_view> fields,
    std::string_view record_name);

// Read access to arguments that have passed check_argument (the getters cannot fail then).
class CommandArgs {
 public:
  CommandArgs(std::string_view command, const nlohmann::json& arguments)
      : command_(command), arguments_(arguments) {}

  std::string text(std::string_view key) const;
  std::optional<std::string> optional_text(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::uint64_t unsigned_int(std::string_view key) const;
  std::optional<std::int64_t> optional_int64(std::string_view key) const;
  std::vector<std::string> texts(std::string_view key) const;
  const nlohmann::json& record(std::string_view key) const;

  // For record readers of other modules: the "invalid args" text for `key` of this command.
  std::string invalid(std::string_view key, std::string_view message) const {
    return invalid_args_text(command_, key, message);
  }
  std::string_view command() const { return command_; }
  const nlohmann::json& raw() const { return arguments_; }

 private:
  const nlohmann::json& at(std::string_view key) const;

  std::string_view command_;
  const nlohmann::json& arguments_;
};

}  // namespace tessarine::app

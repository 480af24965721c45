/*
 * Validates a command's JSON arguments and then reads them as C++ values. A rule names a key and a
 * kind; checking it finds the key, tests the value against the kind and words a failure as text.
 * The typed getters do no checking of their own, so the rule for a key has to pass before its
 * getter is called. Records take one more step, which turns the positional array form into an
 * object.
 */
#include "main/command_args.hpp"

#include <limits>

#include <fmt/format.h>

namespace tessarine::app {
namespace {

using nlohmann::json;

std::string_view expectation(ArgKind kind) {
  switch (kind) {
    case ArgKind::Text:
    case ArgKind::OptionalText:
    case ArgKind::Path:
      return "a string";
    case ArgKind::Bool:
      return "a boolean";
    case ArgKind::Unsigned:
      return "an unsigned integer";
    case ArgKind::Unsigned32:
      return "a 32-bit unsigned integer";
    case ArgKind::Unsigned64:
      return "a 64-bit unsigned integer";
    case ArgKind::OptionalInt64:
      return "a 64-bit integer";
    case ArgKind::TextList:
      return "a sequence of strings";
    case ArgKind::Record:
      return "a record (an object or an array of its values)";
  }
  return "a value";
}

// For a value of the wrong JSON type; wrong_value is for the right type with an unacceptable
// content, such as a number out of range.
std::string wrong_type(const json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_json_value(value), expected);
}

std::string wrong_value(const json& value, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe_json_value(value), expected);
}

// Empty when `value` fits the kind, else the reader's message.
std::string reader_message(const json& value, ArgKind kind) {
  const auto expected = expectation(kind);
  switch (kind) {
    case ArgKind::Text:
    case ArgKind::OptionalText:
      return value.is_string() ? "" : wrong_type(value, expected);
    case ArgKind::Path:
      if (!value.is_string())
        return wrong_type(value, expected);
      // The error is already a full "invalid value" message, so it is passed on without further
      // wording.
      if (auto path = check_path_text(value.get_ref<const std::string&>()); !path)
        return path.error();
      return "";
    case ArgKind::Bool:
      return value.is_boolean() ? "" : wrong_type(value, expected);
    case ArgKind::Unsigned:
    case ArgKind::Unsigned64:
      // Parsed JSON stores non-negative integers as unsigned, so an integer that gets past this
      // test is negative. -3 is thus an "invalid value", while 1.5 is an "invalid type".
      if (value.is_number_unsigned())
        return "";
      return value.is_number_integer() ? wrong_value(value, expected) : wrong_type(value, expected);
    case ArgKind::Unsigned32:
      if (value.is_number_unsigned()) {
        // Compared at 64 bits before any narrowing: 4294967295 passes, 4294967296 is an invalid
        // value.
        return value.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()
                   ? ""
                   : wrong_value(value, expected);
      }
      return value.is_number_integer() ? wrong_value(value, expected) : wrong_type(value, expected);
    case ArgKind::OptionalInt64:
      // Tested before the signed case because is_number_integer is also true for unsigned numbers;
      // otherwise 9223372036854775808, one past the signed maximum, would be accepted.
      if (value.is_number_unsigned()) {
        return value.get<std::uint64_t>() <=
                       static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? ""
                   : wrong_value(value, expected);
      }
      return value.is_number_integer() ? "" : wrong_type(value, expected);
    case ArgKind::TextList:
      if (!value.is_array())
        return wrong_type(value, expected);
      // The message describes the first bad item, not the list: ["a", 1] gives "invalid type:
      // integer `1`, expected a string". An empty list passes.
      for (const json& item : value) {
        if (!item.is_string())
          return wrong_type(item, "a string");
      }
      return "";
    case ArgKind::Record:
      // Only the outer shape is tested; the number of array elements is checked in
      // record_as_object.
      return value.is_object() || value.is_array() ? "" : wrong_type(value, expected);
  }
  return "";
}

bool is_optional(ArgKind kind) {
  return kind == ArgKind::OptionalText || kind == ArgKind::OptionalInt64;
}

// A null pointer means the key is absent, or `arguments` is no object; a key holding JSON null
// gives a valid pointer. The pointer refers into `arguments` and must not outlive it.
const json* find_key(const json& arguments, std::string_view key) {
  if (!arguments.is_object())
    return nullptr;
  const auto it = arguments.find(key);
  return it == arguments.end() ? nullptr : &*it;
}

}  // namespace

std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view message) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, message);
}

std::expected<void, std::string> check_path_text(std::string_view text) {
  // C file functions end a path at the first NUL, so a path containing one would silently name a
  // different file.
  if (text.find('\0') == std::string_view::npos) {
    return {};
  }
  return std::unexpected(wrong_value(json(std::string(text)), "a path without NUL bytes"));
}

std::string describe_json_value(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case json::value_t::number_float:
      return fmt::format("floating point `{}`", value.get<double>());
    case json::value_t::string:
      return fmt::format("string {}", value.dump());
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::expected<void, std::string> check_argument(std::string_view command, const json& arguments,
                                                const ArgumentRule& rule) {
  const json* value = find_key(arguments, rule.key);
  // For optional kinds a missing key and an explicit null both pass. For required kinds a missing
  // key gets its own message, while null goes on to the reader and fails as "invalid type: null".
  if (value == nullptr || (value->is_null() && is_optional(rule.kind))) {
    if (is_optional(rule.kind))
      return {};
    return std::unexpected(invalid_args_text(
        command, rule.key, fmt::format("command {} missing required key {}", command, rule.key)));
  }
  if (auto message = reader_message(*value, rule.kind); !message.empty()) {
    return std::unexpected(invalid_args_text(command, rule.key, message));
  }
  return {};
}

std::expected<json, std::string> record_as_object(const json& value,
                                                  std::span<const std::string_view> fields,
                                                  std::string_view record_name) {
  // An object is returned as it is; missing or unknown keys are not looked for here.
  if (value.is_object())
    return value;
  if (!value.is_array()) {
    return std::unexpected(wrong_type(value, fmt::format("struct {}", record_name)));
  }
  // The lengths must match exactly, since values are paired with names by position: fields "a",
  // "b" and [1, 2] give {"a": 1, "b": 2}. The order of `fields` is therefore part of the accepted
  // input.
  if (value.size() != fields.size()) {
    return std::unexpected(fmt::format("invalid length {}, expected struct {} with {} elements",
                                       value.size(), record_name, fields.size()));
  }
  json object = json::object();
  for (std::size_t i = 0; i < fields.size(); ++i)
    object[std::string(fields[i])] = value[i];
  return object;
}

const json& CommandArgs::at(std::string_view key) const {
  // Static, so the returned reference stays valid after the call. Callers cannot tell an absent
  // key from a null one, which suits the optional getters.
  static const json kNull;
  const json* value = find_key(arguments_, key);
  return value == nullptr ? kNull : *value;
}

std::string CommandArgs::text(std::string_view key) const {
  // Throws nlohmann's type error when the value is absent or not a string.
  return at(key).get<std::string>();
}

std::optional<std::string> CommandArgs::optional_text(std::string_view key) const {
  const json& value = at(key);
  if (value.is_null())
    return std::nullopt;
  return value.get<std::string>();
}

bool CommandArgs::boolean(std::string_view key) const {
  return at(key).get<bool>();
}

std::uint64_t CommandArgs::unsigned_int(std::string_view key) const {
  // The conversion does not check the range: a negative number would wrap rather than throw, so
  // the rule check has to reject it earlier.
  return at(key).get<std::uint64_t>();
}

std::optional<std::int64_t> CommandArgs::optional_int64(std::string_view key) const {
  const json& value = at(key);
  if (value.is_null())
    return std::nullopt;
  // Unsigned values are converted too; the OptionalInt64 rule has limited them to the signed
  // range.
  return value.get<std::int64_t>();
}

std::vector<std::string> CommandArgs::texts(std::string_view key) const {
  return at(key).get<std::vector<std::string>>();
}

const json& CommandArgs::record(std::string_view key) const {
  // May still be in array form; record_as_object gives the keyed form.
  return at(key);
}

}  // namespace tessarine::app

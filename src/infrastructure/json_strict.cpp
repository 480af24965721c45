/*
 * Parsing runs through a callback that records the keys of each open object, so a repeated key
 * stops the parse with an error text. The field readers share one path: find_field looks the key
 * up, the reader checks the stored type, and wrong_type words a mismatch. Required readers report
 * an absent field, while the optional and fallback readers treat absent and null alike. Both u32
 * readers leave type and range to as_u32. No state is kept between calls.
 */
#include "infrastructure/json_strict.hpp"

#include <set>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

namespace tessarine::infrastructure {

using nlohmann::json;

namespace {

// Thrown from inside the parse callback to abandon the parse. It does not derive from
// json::exception, so it needs its own catch clause.
struct DuplicateKey : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string_view type_name(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "a boolean";
    case json::value_t::string:
      return "a string";
    case json::value_t::array:
      return "an array";
    case json::value_t::object:
      return "an object";
    case json::value_t::number_float:
      return "a floating-point number";
    default:
      return "an integer";
  }
}

std::string wrong_type(std::string_view key, const json& value, std::string_view expected) {
  return fmt::format("invalid type: {} for `{}`, expected {}", type_name(value), key, expected);
}

// The pointer refers into the given object and is valid only while that object lives unchanged. A
// value that is not an object also yields null, so the required readers then report a missing
// field.
const json* find_field(const json& object, std::string_view key) {
  if (!object.is_object()) {
    return nullptr;
  }
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

std::expected<json, std::string> parse_json_strict(std::string_view text) {
  // One set of keys per open object; arrays push nothing.
  std::vector<std::set<std::string>> open_objects;
  std::vector<bool> is_object;
  auto callback = [&](int /*depth*/, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case json::parse_event_t::object_end:
        if (!open_objects.empty()) {
          open_objects.pop_back();
        }
        break;
      case json::parse_event_t::key: {
        auto key = parsed.get<std::string>();
        // The top set belongs to the innermost open object: {"a":{"a":1}} passes, while
        // {"a":1,"a":2} fails at the second key, where insert reports that nothing was added.
        if (!open_objects.empty() && !open_objects.back().insert(key).second) {
          throw DuplicateKey(fmt::format("duplicate field `{}`", key));
        }
        break;
      }
      default:
        break;
    }
    // True keeps the value just parsed; false would drop it from the result.
    return true;
  };
  try {
    return json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/true);
  } catch (const DuplicateKey& error) {
    return std::unexpected(std::string(error.what()));
  } catch (const json::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

std::expected<std::uint32_t, std::string> as_u32(const json& value, std::string_view key) {
  if (value.is_number_unsigned()) {
    auto number = value.get<std::uint64_t>();
    // Compared in 64 bits before narrowing: 4294967295 passes, while 4294967296 is refused instead
    // of wrapping to 0.
    if (number > UINT32_MAX) {
      return std::unexpected(
          fmt::format("invalid value: integer `{}` for `{}`, expected u32", number, key));
    }
    return static_cast<std::uint32_t>(number);
  }
  // is_number_integer() also holds for unsigned values, so the unsigned branch has to come first.
  // A parsed -1 arrives here and fails the range check.
  if (value.is_number_integer()) {
    // A signed value built in code rather than parsed can still hold a valid count.
    auto number = value.get<std::int64_t>();
    if (number >= 0 && number <= static_cast<std::int64_t>(UINT32_MAX)) {
      return static_cast<std::uint32_t>(number);
    }
    return std::unexpected(
        fmt::format("invalid value: integer `{}` for `{}`, expected u32", number, key));
  }
  // A number written as 3.0 is stored as floating-point and is refused here, although its value is
  // whole.
  return std::unexpected(wrong_type(key, value, "u32"));
}

std::expected<std::string, std::string> read_string(const json& object, std::string_view key) {
  const json* value = find_field(object, key);
  if (value == nullptr) {
    return std::unexpected(fmt::format("missing field `{}`", key));
  }
  if (!value->is_string()) {
    return std::unexpected(wrong_type(key, *value, "a string"));
  }
  return value->get<std::string>();
}

std::expected<bool, std::string> read_bool(const json& object, std::string_view key) {
  const json* value = find_field(object, key);
  if (value == nullptr) {
    return std::unexpected(fmt::format("missing field `{}`", key));
  }
  if (!value->is_boolean()) {
    return std::unexpected(wrong_type(key, *value, "a boolean"));
  }
  return value->get<bool>();
}

std::expected<std::uint32_t, std::string> read_u32(const json& object, std::string_view key) {
  const json* value = find_field(object, key);
  if (value == nullptr) {
    return std::unexpected(fmt::format("missing field `{}`", key));
  }
  return as_u32(*value, key);
}

std::expected<std::uint64_t, std::string> read_u64(const json& object, std::string_view key) {
  const json* value = find_field(object, key);
  if (value == nullptr) {
    return std::unexpected(fmt::format("missing field `{}`", key));
  }
  if (value->is_number_unsigned()) {
    return value->get<std::uint64_t>();
  }
  // A parsed -1 is stored as signed, so its error names the number, unlike the type error for a
  // string or a fraction.
  if (value->is_number_integer()) {
    return std::unexpected(fmt::format("invalid value: integer `{}` for `{}`, expected u64",
                                       value->get<std::int64_t>(), key));
  }
  return std::unexpected(wrong_type(key, *value, "u64"));
}

std::expected<std::optional<std::string>, std::string> read_optional_string(const json& object,
                                                                            std::string_view key) {
  const json* value = find_field(object, key);
  if (value == nullptr || value->is_null()) {
    return std::optional<std::string>{};
  }
  if (!value->is_string()) {
    return std::unexpected(wrong_type(key, *value, "a string"));
  }
  return std::optional<std::string>(value->get<std::string>());
}

std::expected<bool, std::string> read_bool_or(const json& object, std::string_view key,
                                              bool fallback) {
  const json* value = find_field(object, key);
  if (value == nullptr || value->is_null()) {
    return fallback;
  }
  if (!value->is_boolean()) {
    return std::unexpected(wrong_type(key, *value, "a boolean"));
  }
  return value->get<bool>();
}

std::expected<std::uint32_t, std::string> read_u32_or(const json& object, std::string_view key,
                                                      std::uint32_t fallback) {
  const json* value = find_field(object, key);
  if (value == nullptr || value->is_null()) {
    return fallback;
  }
  // The fallback stands in for absence only; a present value of the wrong type or range is still
  // an error.
  return as_u32(*value, key);
}

}  // namespace tessarine::infrastructure

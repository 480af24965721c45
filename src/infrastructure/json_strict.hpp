// Strict JSON reading on top of nlohmann::json: a repeated object key is an error (nlohmann
// keeps the last one silently), and typed field readers name the key that is missing or of the
// wrong type. Errors are plain texts; callers wrap them into their own AppError.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tessarine::infrastructure {

// Parses the whole text (trailing non-space text is an error) and rejects repeated keys.
std::expected<nlohmann::json, std::string> parse_json_strict(std::string_view text);

// Field readers for a JSON object. "missing field `key`", "invalid type for `key`: expected
// a string", "`key` out of range for u32" and the like.
std::expected<std::string, std::string> read_string(const nlohmann::json& object,
                                                    std::string_view key);
std::expected<bool, std::string> read_bool(const nlohmann::json& object, std::string_view key);
std::expected<std::uint32_t, std::string> read_u32(const nlohmann::json& object,
                                                   std::string_view key);
std::expected<std::uint64_t, std::string> read_u64(const nlohmann::json& object,
                                                   std::string_view key);
// Absent or null -> nullopt; any other non-string is an error.
std::expected<std::optional<std::string>, std::string> read_optional_string(
    const nlohmann::json& object, std::string_view key);
// Absent or null -> the default.
std::expected<bool, std::string> read_bool_or(const nlohmann::json& object, std::string_view key,
                                              bool fallback);
std::expected<std::uint32_t, std::string> read_u32_or(const nlohmann::json& object,
                                                      std::string_view key, std::uint32_t fallback);

// Checks that a value is a whole number within [0, 2^32).
std::expected<std::uint32_t, std::string> as_u32(const nlohmann::json& value, std::string_view key);

}  // namespace tessarine::infrastructure

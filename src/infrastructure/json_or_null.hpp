// An optional value as JSON: the value itself, or null when absent. Stateless.
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

namespace tessarine::infrastructure {

template <typename T>
nlohmann::ordered_json json_or_null(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace tessarine::infrastructure

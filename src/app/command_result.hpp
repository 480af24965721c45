// What a command function answers: its JSON value, or the plain error text the interface sees.
#pragma once

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace tessarine::app {

using CommandResult = std::expected<nlohmann::ordered_json, std::string>;

}  // namespace tessarine::app

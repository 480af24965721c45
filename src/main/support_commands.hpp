// The commands that face the maker's support services: the latest in-app notice, the report
// that a notice was shown, and contact messages. Each call makes its own client and keeps
// nothing; blocking, so they run as async commands. Failures answer the texts to show.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/command_result.hpp"
#include "infrastructure/config.hpp"

namespace tessarine::app {

// The notice as JSON, or null when there is none.
CommandResult get_latest_app_notification(const infrastructure::config::AppConfig& config);
// null once the server took the report.
CommandResult report_app_notification_read(const infrastructure::config::AppConfig& config,
                                           std::uint64_t version);
// null once support accepted the message.
CommandResult submit_contact_message(const infrastructure::config::AppConfig& config,
                                     const std::string& message,
                                     const std::optional<std::string>& website);

}  // namespace tessarine::app

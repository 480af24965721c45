// Contact messages to the maker's support: one POST of {"message", "website"} to the web API,
// with its own 20-second client and reply record. Blocking: call it from a worker task. Errors
// are the texts the interface shows (no kind prefix, except a client that cannot be built).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "infrastructure/config.hpp"

namespace tessarine::services::contact {

// The request body: the trimmed message and the website unchanged (null when absent).
std::string contact_request_body(std::string_view trimmed_message,
                                 const std::optional<std::string>& website);

// Sends the message (trimmed of Unicode white space, 5 to 4000 characters) to
// {landing_root}/api/contact. Errors: "Message must be between 5 and 4000 characters",
// "Could not reach support: {}", "Support returned an invalid response (HTTP {})", the
// server's error or "Support request failed (HTTP {})".
std::expected<void, std::string> submit_contact_message(
    std::string_view message, const std::optional<std::string>& website,
    const infrastructure::config::AppConfig& config);

}  // namespace tessarine::services::contact

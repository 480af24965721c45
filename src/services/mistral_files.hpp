// Client of Mistral's files API: the API's base address and the user messages for its HTTP
// statuses (shared by every Mistral request, the key test included).
// Stateless; every function may be called from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "infrastructure/error.hpp"

namespace tessarine::services::mistral_files {

// The public address of Mistral's API, without a trailing slash.
inline constexpr std::string_view kMistralBaseUrl = "https://api.mistral.ai";

// Environment variable that points the client at a local stand-in of the API (tests).
inline constexpr const char* kMistralBaseUrlVariable = "TESSARINE_MISTRAL_BASE_URL";

// The base address to use given the override's value: the override (trailing slashes removed)
// when it is an http(s) address whose host is a loopback address (127.0.0.0/8, "localhost",
// "[::1]"), else kMistralBaseUrl. A signed key must never be sent anywhere else.
std::string mistral_base_url_from(std::optional<std::string_view> override_value);

// mistral_base_url_from with the value of TESSARINE_MISTRAL_BASE_URL, read on every call.
std::string mistral_base_url();

// The Api error for a Mistral reply outside 200..299; `operation` names the request
// ("upload", "signed URL", "OCR", "connection test") and appears only in the generic text.
infrastructure::AppError mistral_http_error(std::string_view operation, long status);

}  // namespace tessarine::services::mistral_files

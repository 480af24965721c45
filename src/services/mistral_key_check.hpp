// The key test: one authenticated request to Mistral's files listing that tells whether
// Mistral accepts a key. Stateless; may be called from any thread.
#pragma once

#include <string_view>

#include "infrastructure/error.hpp"

namespace tessarine::services::mistral_files {

// GET {base}/v1/files?page_size=1 with "Authorization: Bearer {key}" (key trimmed), 30 s in
// total, proxies from the environment; the body is not read. Errors: the client builder's
// error as it is; Network "Could not reach Mistral: {}" when no answer arrives;
// mistral_http_error("connection test", status) for a status outside 200..299.
infrastructure::Result<void> test_mistral_key(std::string_view api_key);

}  // namespace tessarine::services::mistral_files

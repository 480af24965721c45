// The key lookup of a conversion: which OCR road it takes. Blocking; call it from a worker.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "infrastructure/settings.hpp"

namespace tessarine::app {

// The stored key in clear (direct road; the caller wipes it after use), none when no key is
// stored or it is only white space (managed road), or the decryption error's display text,
// which fails the conversion: an undecryptable key never falls back to the managed road.
std::expected<std::optional<std::string>, std::string> resolve_pro_mistral_key(
    const infrastructure::UserSettingsState& state);

}  // namespace tessarine::app

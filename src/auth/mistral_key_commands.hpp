// The OCR-key commands: status, save, remove and test of the user's own Mistral key, kept
// encrypted in the settings store. Plain functions over the injected store; they answer
// JSON or an error text. The key in clear is never logged and is wiped after use.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/command_result.hpp"
#include "infrastructure/settings.hpp"

namespace tessarine::auth {

// The answer of the key commands.
struct MistralKeyStatus {
  bool configured = false;
  std::optional<std::string> hint;

  bool operator==(const MistralKeyStatus&) const = default;
};

// {"configured": ..., "hint": ...} in that order.
nlohmann::ordered_json to_json(const MistralKeyStatus& status);

// Sync. Whether an encrypted key is stored, with its hint; never decrypts, never fails.
app::CommandResult get_mistral_key_status(const infrastructure::UserSettingsState& state);
// Async. Encrypts and stores `api_key`; fails with the AppError's display text.
app::CommandResult save_mistral_api_key(infrastructure::UserSettingsState& state,
                                        std::string api_key);
// Sync. Clears both key fields (rewriting settings.json even when none was stored).
app::CommandResult remove_mistral_api_key(infrastructure::UserSettingsState& state);
// Async. null when Mistral accepts the stored key; "Add your Mistral API key first" when
// none is stored; otherwise the AppError's display text.
app::CommandResult test_mistral_api_key(const infrastructure::UserSettingsState& state);

}  // namespace tessarine::auth

/*
 * Turns four operations on the settings store into command answers. Every function takes the store
 * from its caller and keeps no state of its own. Store and key-test errors are flattened to their
 * display text, and the status shape comes from to_json, so saving and removing answer just as a
 * status query does.
 */
#include "auth/mistral_key_commands.hpp"

#include "infrastructure/json_or_null.hpp"
#include "infrastructure/secret_cipher.hpp"
#include "services/mistral_key_check.hpp"

namespace tessarine::auth {

using app::CommandResult;
using infrastructure::UserSettings;
using infrastructure::UserSettingsState;

nlohmann::ordered_json to_json(const MistralKeyStatus& status) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["configured"] = status.configured;
  out["hint"] = infrastructure::json_or_null(status.hint);
  return out;
}

CommandResult get_mistral_key_status(const UserSettingsState& state) {
  UserSettings settings = state.get();
  return to_json(MistralKeyStatus{settings.mistral_api_key_encrypted.has_value(),
                                  settings.mistral_api_key_hint});
}

CommandResult save_mistral_api_key(UserSettingsState& state, std::string api_key) {
  auto hint = state.save_mistral_api_key(api_key);
  // Wiped before the result is looked at, so this copy of the key is cleared whether saving worked
  // or failed.
  infrastructure::wipe(api_key);
  if (!hint) {
    return std::unexpected(hint.error().display());
  }
  return to_json(MistralKeyStatus{true, std::move(*hint)});
}

CommandResult remove_mistral_api_key(UserSettingsState& state) {
  auto removed = state.modify([](UserSettings& settings) {
    // Status reports each field on its own, so leaving the hint behind would answer "configured":
    // false together with a hint.
    settings.mistral_api_key_encrypted.reset();
    settings.mistral_api_key_hint.reset();
  });
  if (!removed) {
    return std::unexpected(removed.error().display());
  }
  return to_json(MistralKeyStatus{false, std::nullopt});
}

CommandResult test_mistral_api_key(const UserSettingsState& state) {
  auto key = state.decrypt_mistral_api_key();
  if (!key) {
    return std::unexpected(key.error().display());
  }
  // Two layers: the outer check was a failed decryption, this one is an empty optional, meaning no
  // key is stored.
  if (!*key) {
    return std::unexpected(std::string("Add your Mistral API key first"));
  }
  auto tested = services::mistral_files::test_mistral_key(**key);
  // Must stay after the test call, which reads the key, and before the error return, which would
  // skip it.
  infrastructure::wipe(**key);
  if (!tested) {
    return std::unexpected(tested.error().display());
  }
  return nlohmann::ordered_json(nullptr);
}

}  // namespace tessarine::auth

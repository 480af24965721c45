#include "main/mistral_key_lookup.hpp"

#include "infrastructure/secret_cipher.hpp"
#include "infrastructure/text/unicode.hpp"

namespace tessarine::app {

std::expected<std::optional<std::string>, std::string> resolve_pro_mistral_key(
    const infrastructure::UserSettingsState& state) {
  auto key = state.decrypt_mistral_api_key();
  if (!key) {
    return std::unexpected(key.error().display());
  }
  if (*key && infrastructure::trim(**key).empty()) {
    infrastructure::wipe(**key);
    return std::nullopt;
  }
  return std::move(*key);
}

}  // namespace tessarine::app

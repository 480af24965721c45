/*
 * Decrypts the stored Mistral key and, unless that fails, lets OcrRoad::for_stored_key choose the
 * road from the result.
 */
#include "main/mistral_key_lookup.hpp"

namespace tessarine::app {

std::expected<ocr::OcrRoad, std::string> resolve_ocr_road(
    const infrastructure::UserSettingsState& state) {
  auto key = state.decrypt_mistral_api_key();
  if (!key) {
    return std::unexpected(key.error().display());
  }
  return ocr::OcrRoad::for_stored_key(std::move(*key));
}

}  // namespace tessarine::app

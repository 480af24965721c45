// The key lookup of a conversion: which OCR road it takes. Blocking; call it from a worker.
#pragma once

#include <expected>
#include <string>

#include "infrastructure/settings.hpp"
#include "ocr/road.hpp"

namespace tessarine::app {

// The direct road with the stored key, the managed road when no key is stored or it is only
// white space, or the decryption error's display text, which fails the conversion: an
// undecryptable key never falls back to the managed road.
std::expected<ocr::OcrRoad, std::string> resolve_ocr_road(
    const infrastructure::UserSettingsState& state);

}  // namespace tessarine::app

#include "ocr/road.hpp"

#include <utility>

#include "infrastructure/text/unicode.hpp"

namespace tessarine::ocr {

OcrRoad OcrRoad::direct(std::string key, std::string file_url) {
  OcrRoad road;
  road.road_ = DirectRoad{infrastructure::SecretString(std::move(key)), std::move(file_url)};
  return road;
}

OcrRoad OcrRoad::managed(std::string job_id) {
  OcrRoad road;
  road.road_ = ManagedRoad{std::move(job_id)};
  return road;
}

OcrRoad OcrRoad::for_stored_key(std::optional<std::string> key) {
  if (!key) {
    return managed();
  }
  const infrastructure::SecretString stored(*key);
  infrastructure::wipe(*key);
  const std::string_view trimmed = infrastructure::trim(stored.value());
  if (trimmed.empty()) {
    return managed();
  }
  return direct(std::string(trimmed));
}

}  // namespace tessarine::ocr

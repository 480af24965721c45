/*
 * Builds the road values; a stored key chooses between them, and a missing or blank key leads to
 * the managed road with no job yet.
 */
#include "ocr/road.hpp"

#include <utility>

#include "infrastructure/text/unicode.hpp"

namespace tessarine::ocr {

OcrRoad OcrRoad::with_key(std::string key, std::string file_url) {
  OcrRoad road;
  road.road_ = DirectRoad{infrastructure::SecretString(std::move(key)), std::move(file_url)};
  return road;
}

OcrRoad OcrRoad::with_job(std::string job_id) {
  OcrRoad road;
  road.road_ = ManagedRoad{std::move(job_id)};
  return road;
}

OcrRoad OcrRoad::for_stored_key(std::optional<std::string> key) {
  if (!key) {
    return with_job();
  }
  const infrastructure::SecretString stored(*key);
  infrastructure::wipe(*key);
  // A view into stored, so its characters are copied out below before stored is destroyed.
  const std::string_view trimmed = infrastructure::trim(stored.value());
  if (trimmed.empty()) {
    return with_job();
  }
  return with_key(std::string(trimmed));
}

}  // namespace tessarine::ocr

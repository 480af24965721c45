// The OCR road of a conversion: direct (the user's Mistral key and, once the PDF is uploaded,
// the signed address of the uploaded file) or managed (a job on the maker's server, known once
// reserved), or none (nothing to ask again). The key is wiped when the road is destroyed.
// A value type; use one from one thread at a time.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "infrastructure/secret_cipher.hpp"

namespace tessarine::ocr {

struct DirectRoad {
  infrastructure::SecretString key;
  std::string file_url;  // signed address of the uploaded file (a secret); empty before upload
};

struct ManagedRoad {
  std::string job_id;  // empty before the job is reserved
};

class OcrRoad {
 public:
  // No road: no OCR request can be made.
  OcrRoad() = default;
  static OcrRoad with_key(std::string key, std::string file_url = {});
  static OcrRoad with_job(std::string job_id = {});
  // The road for a stored key: direct with the key trimmed of Unicode white space when that is
  // not empty, else managed. The given key is wiped.
  static OcrRoad for_stored_key(std::optional<std::string> key);

  const DirectRoad* direct() const { return std::get_if<DirectRoad>(&road_); }
  const ManagedRoad* managed() const { return std::get_if<ManagedRoad>(&road_); }

 private:
  std::variant<std::monostate, DirectRoad, ManagedRoad> road_;
};

}  // namespace tessarine::ocr

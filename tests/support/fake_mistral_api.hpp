// A stand-in for Mistral's files and OCR API on 127.0.0.1, scripted with working defaults:
// uploads answer the file id `file_id`, signed-address requests answer `signed_url`, OCR
// answers one page per requested index ("Page {index} text", 1700 x 2200 at 200 dpi) and
// deletions answer 200. Point the client at it with TESSARINE_MISTRAL_BASE_URL (see
// use_as_mistral()). Every request is recorded.
#pragma once

#include <memory>
#include <string>

#include "support/scoped_env.hpp"
#include "support/scripted_server.hpp"

namespace tessarine::testing {

inline constexpr const char* kUploadRoute = "POST /v1/files";
inline constexpr const char* kSignedUrlRoute = "GET /v1/files/*/url";
inline constexpr const char* kDeleteRoute = "DELETE /v1/files/*";
inline constexpr const char* kOcrRoute = "POST /v1/ocr";

class FakeMistralApi : public ScriptedServer {
 public:
  explicit FakeMistralApi(std::string file_id = "file-7f3a",
                          std::string signed_url = "https://files.invalid/doc?signature=s3cr3t");

  // Sets TESSARINE_MISTRAL_BASE_URL to this server until the returned object goes.
  std::unique_ptr<ScopedEnv> use_as_mistral() const;

  const std::string& file_id() const { return file_id_; }
  const std::string& signed_url() const { return signed_url_; }

 private:
  std::string file_id_;
  std::string signed_url_;
};

// The OCR reply for a request body that lists "pages": one page per index, images embedded
// (one 10 x 10 box) when "include_image_base64" is true.
std::string fake_ocr_reply_for(const std::string& request_body);

}  // namespace tessarine::testing

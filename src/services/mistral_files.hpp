// Client of Mistral's files API: the API's base address, the user messages for its HTTP
// statuses (shared by every Mistral request, the key test included), the upload of a PDF with
// its signed download address, and the deletion of an uploaded file with its guard.
// Functions block on the network; call them from a worker task. Keys and signed addresses are
// never written into errors or logs.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "infrastructure/config.hpp"
#include "infrastructure/error.hpp"
#include "infrastructure/http_client.hpp"
#include "infrastructure/secret_cipher.hpp"
#include "services/request_support.hpp"

namespace tessarine::services::mistral_files {

// The public address of Mistral's API, without a trailing slash.
inline constexpr std::string_view kMistralBaseUrl = "https://api.mistral.ai";

// Environment variable that points the client at a local stand-in of the API (tests).
inline constexpr const char* kMistralBaseUrlVariable = "TESSARINE_MISTRAL_BASE_URL";

// The base address to use given the override's value: the override (trailing slashes removed)
// when it is an http(s) address whose host is a loopback address (127.0.0.0/8, "localhost",
// "[::1]"), else kMistralBaseUrl. A signed key must never be sent anywhere else.
std::string mistral_base_url_from(std::optional<std::string_view> override_value);

// mistral_base_url_from with the value of TESSARINE_MISTRAL_BASE_URL, read on every call.
std::string mistral_base_url();

// The Api error for a Mistral reply outside 200..299; `operation` names the request
// ("upload", "signed URL", "OCR", "connection test") and appears only in the generic text.
infrastructure::AppError mistral_http_error(std::string_view operation, long status);

// Owns the duty to delete one file uploaded to Mistral. While not cleaned, the file may still
// exist on Mistral's side; destroying the guard in that state starts one more deletion on its
// background spawner (nothing when the spawner is empty). Move-only; not for concurrent use.
class MistralFileGuard {
 public:
  MistralFileGuard(std::string api_key, std::string file_id, std::string files_url,
                   std::shared_ptr<const infrastructure::HttpClient> client,
                   BackgroundSpawner background);
  MistralFileGuard(MistralFileGuard&& other) noexcept;
  MistralFileGuard& operator=(MistralFileGuard&&) = delete;
  MistralFileGuard(const MistralFileGuard&) = delete;
  MistralFileGuard& operator=(const MistralFileGuard&) = delete;
  ~MistralFileGuard();

  // Deletes the file (blocking, not cancellable) and marks the guard cleaned when Mistral
  // confirms it is gone.
  void cleanup();

  bool cleaned() const noexcept { return cleaned_; }
  // The id exactly as Mistral gave it.
  const std::string& file_id() const noexcept { return file_id_; }

 private:
  infrastructure::SecretString api_key_;  // wiped when the guard goes
  std::string file_id_;
  std::string files_url_;
  std::shared_ptr<const infrastructure::HttpClient> client_;
  BackgroundSpawner background_;
  bool cleaned_ = false;
};

struct MistralUpload {
  MistralFileGuard guard;
  std::string signed_url;  // a secret: never log it
};

// The full address of the files collection: the base address followed by "/v1/files".
std::string mistral_files_url();

// Uploads the PDF (streamed from disk, its length declared) with purpose "ocr", then asks for
// a signed download address (expiry 1). The upload and the address request race
// `cancel` ("Conversion canceled"). Once a file id is known, every later failure deletes the
// file before answering; when the address request fails in transport the deletion runs on
// `background` so the error is not delayed. Errors: see the texts in the implementation's
// steps (BadRequest, FileOperation, Network, Api, Parse, Processing).
infrastructure::Result<MistralUpload> upload_pdf_to_mistral(
    const std::filesystem::path& pdf_path, std::string_view api_key, std::stop_token cancel,
    BackgroundSpawner background, const infrastructure::config::AppConfig& config);

// DELETE <files_url>/<file id> with the client's own time-out. True when the file is gone
// (2xx or 404); false otherwise, after a warning in the log. Never fails.
bool delete_file(const infrastructure::HttpClient& client, std::string_view api_key,
                 std::string_view files_url, std::string_view file_id);

}  // namespace tessarine::services::mistral_files

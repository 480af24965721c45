// A stand-in for the maker's job API and the storage behind its presigned addresses, on one
// server on 127.0.0.1, scripted with working defaults: a reservation answers job `job_id`
// with an upload address on this server ("/storage/<r2 key>?X-Signature=..."), the storage
// PUT answers 200, OCR and fallback answer one page per requested index, cancel and complete
// acknowledge. Every request is recorded. Point the clients at it with config().
#pragma once

#include <string>

#include "infrastructure/config.hpp"
#include "support/scripted_server.hpp"

namespace tessarine::testing {

inline constexpr const char* kReserveRoute = "POST /api/jobs";
inline constexpr const char* kStorageRoute = "PUT /storage/*";
inline constexpr const char* kJobOcrRoute = "POST /api/jobs/*/ocr";
inline constexpr const char* kJobFallbackRoute = "POST /api/jobs/*/fallback";
inline constexpr const char* kJobCancelRoute = "POST /api/jobs/*/cancel";
inline constexpr const char* kJobCompleteRoute = "POST /api/jobs/*/complete";

class FakeJobApi : public ScriptedServer {
 public:
  explicit FakeJobApi(std::string job_id = "job-42");

  const std::string& job_id() const { return job_id_; }
  const std::string& upload_url() const { return upload_url_; }
  static constexpr const char* kR2Key = "uploads/job-42.pdf";

  // A configuration whose landing_root is this server (with a trailing "/", which the clients
  // must remove) and whose time-outs are the given seconds.
  infrastructure::config::AppConfig config(std::uint64_t http_request_timeout = 30,
                                           std::uint64_t file_upload_timeout = 30) const;

 private:
  std::string job_id_;
  std::string upload_url_;
};

}  // namespace tessarine::testing

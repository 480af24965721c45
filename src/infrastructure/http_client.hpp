// The HTTP client of the back end's own features (libcurl). Each client carries one total
// time-out (connect + send + receive) and the environment's proxy settings; it sends no
// header of its own (no User-Agent, no default Accept, no "Expect: 100-continue").
// A client may be used from any thread, by one request at a time.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "infrastructure/error.hpp"

namespace tessarine::infrastructure {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct MultipartPart {
  std::string name;
  std::string data;                            // the part's bytes, unless file_path is set
  std::optional<std::filesystem::path> file_path;  // streamed from disk when set
  std::optional<std::string> filename;
  std::optional<std::string> content_type;
};

struct HttpRequest {
  std::string method = "GET";  // GET, POST, PUT, DELETE, ...
  std::string url;
  HttpHeaders headers;
  std::string body;                                 // raw body (ignored when multipart is set)
  std::optional<std::filesystem::path> body_file;   // raw body streamed from a file
  std::vector<MultipartPart> multipart;             // multipart/form-data when non-empty
};

struct HttpResponse {
  long status = 0;
  HttpHeaders headers;  // of the final response after redirects
  std::string body;
  // First header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpError {
  enum class Kind { Cancelled, TimedOut, Transport };
  Kind kind;
  std::string message;  // the client library's text
  bool cancelled() const { return kind == Kind::Cancelled; }
  AppError to_app_error() const { return AppError::request(message); }
};

using HttpResult = std::expected<HttpResponse, HttpError>;

class HttpClient {
 public:
  HttpClient(std::chrono::milliseconds timeout, bool use_proxy)
      : timeout_(timeout), use_proxy_(use_proxy) {}

  // Sends the request; a cancellation through `cancel` aborts the transfer promptly and
  // answers HttpError::Kind::Cancelled.
  HttpResult send(const HttpRequest& request, std::stop_token cancel = {}) const;

  std::chrono::milliseconds timeout() const { return timeout_; }
  bool use_proxy() const { return use_proxy_; }

 private:
  std::chrono::milliseconds timeout_;
  bool use_proxy_;
};

// use_proxy: true keeps HTTP_PROXY/HTTPS_PROXY/ALL_PROXY/NO_PROXY (either case); false turns
// every proxy off. Fails with Network "Failed to build HTTP client: {}".
Result<HttpClient> build_http_client(std::chrono::milliseconds timeout, bool use_proxy);

}  // namespace tessarine::infrastructure

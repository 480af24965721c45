// The HTTP client of the back end's own features (libcurl). Each client carries one total
// time-out (connect + send + receive) and the environment's proxy settings; it sends no
// header of its own (no User-Agent, no default Accept, no "Expect: 100-continue", no default
// Content-Type). Redirects are followed only to https addresses (plain http on loopback too when
// the request itself went to a loopback host, as tests' fake servers do); any other redirect
// fails the request before it is followed.
// A client holds no connection state: it may be shared (e.g. through a shared_ptr) and used
// from several threads at once; each send() is one independent transfer.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "infrastructure/error.hpp"

namespace tessarine::infrastructure {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct MultipartPart {
  std::string name{};
  std::string data{};                                // the part's bytes, unless file_path is set
  std::optional<std::filesystem::path> file_path{};  // streamed from disk when set, length declared
  std::optional<std::string> filename{};  // for a file part, defaults to the path's last component
  std::optional<std::string> content_type{};
};

struct HttpRequest {
  std::string method = "GET";  // GET, POST, PUT, DELETE, ...
  std::string url{};
  HttpHeaders headers{};  // sent as given; names and values must not contain CR, LF or NUL
  std::string body{};     // raw body (ignored when multipart or body_file is set)
  std::optional<std::filesystem::path> body_file{};  // raw body streamed from a file
  std::vector<MultipartPart> multipart{};            // multipart/form-data when non-empty
};

struct HttpResponse {
  long status = 0;
  std::string reason{};   // the final status line's reason phrase ("" over HTTP/2)
  HttpHeaders headers{};  // of the final response after redirects
  std::string body{};
  // First header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpError {
  enum class Kind { Cancelled, TimedOut, Transport };
  Kind kind;
  std::string message;  // the client library's text; never contains the URL
  bool cancelled() const { return kind == Kind::Cancelled; }
  bool timed_out() const { return kind == Kind::TimedOut; }
  AppError to_app_error() const { return AppError::request(message); }
};

using HttpResult = std::expected<HttpResponse, HttpError>;

// Takes a response body piece by piece instead of keeping it, for downloads too large to hold.
// Either callback answering false aborts the transfer (Kind::Transport); the caller keeps its
// own reason. The body of a redirect is never passed on.
struct BodySink {
  // Once, before the first chunk: the final response's status and headers (body empty).
  std::function<bool(const HttpResponse& head)> on_start;
  std::function<bool(std::string_view chunk)> on_chunk;
};

class HttpClient {
 public:
  // Prefer build_http_client, which also checks that the client library can be set up.
  // A time-out of zero means no limit.
  HttpClient(std::chrono::milliseconds timeout, bool use_proxy)
      : timeout_(timeout), use_proxy_(use_proxy) {}

  // Sends the request and reads the whole response. A cancellation through `cancel` aborts
  // the transfer promptly and answers Kind::Cancelled (also when already requested before the
  // call, in which case nothing is sent); the time-out answers Kind::TimedOut; any other
  // failure (connecting, an unreadable body file, a bad URL or header) Kind::Transport.
  // Statuses of 400 and above are responses, not errors.
  HttpResult send(const HttpRequest& request, std::stop_token cancel = {}) const;
  // The same, with the body handed to `sink` as it arrives; the answer's body stays empty.
  HttpResult send(const HttpRequest& request, const BodySink& sink,
                  std::stop_token cancel = {}) const;

  std::chrono::milliseconds timeout() const { return timeout_; }
  bool use_proxy() const { return use_proxy_; }

 private:
  HttpResult perform(const HttpRequest& request, const BodySink* sink,
                     std::stop_token cancel) const;

  std::chrono::milliseconds timeout_;
  bool use_proxy_;
};

// use_proxy: true takes the proxy for each request from HTTP_PROXY/HTTPS_PROXY/ALL_PROXY,
// except for hosts in NO_PROXY (each read in lower case first, then upper case; see
// proxy_env.hpp), read when the request is sent; false turns every proxy off.
// Fails with Network "Failed to build HTTP client: {}" when libcurl cannot be set up.
// Thread-safe.
Result<HttpClient> build_http_client(std::chrono::milliseconds timeout, bool use_proxy);

}  // namespace tessarine::infrastructure

// A local HTTP server for tests: an httplib::Server on 127.0.0.1 on a free port, served from a
// background thread, that records every request it answers. Register routes on server()
// before sending requests. Stops (and joins its thread) in the destructor.
// Do not include X11 headers next to this one (httplib clashes with their macros).
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tessarine::testing {

struct RecordedRequest {
  std::string method;
  std::string path;    // as the request line gave it (an absolute URL when sent to a proxy)
  std::string query;   // the raw text after "?", or ""
  std::string target;  // the request line's target as sent (percent-encoding kept)
  httplib::Headers headers;
  std::string body;                     // empty for multipart/form-data
  httplib::MultipartFormDataMap files;  // the parts of a multipart/form-data body
  std::optional<std::string> header(std::string_view name) const;
};

class FakeServer {
 public:
  FakeServer();
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  httplib::Server& server() { return server_; }
  int port() const { return port_; }
  std::string base_url() const;  // "http://127.0.0.1:<port>"
  std::string url(std::string_view path) const { return base_url() + std::string(path); }

  // Requests answered so far, in order. A request is recorded after its handler ran and
  // before its response is sent, so a client that has its response finds it here.
  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;

  // For slow handlers: waits up to `duration`, returning early (false) once the server is
  // being destroyed, so a test does not wait out the handler's sleep when it ends.
  bool sleep_unless_stopping(std::chrono::milliseconds duration);

  // Stops listening and waits for the handlers that are running; later calls do nothing. An
  // owner whose members its handlers use calls this before those members go.
  void stop();

 private:
  httplib::Server server_;
  int port_ = -1;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable stopping_cv_;
  bool stopping_ = false;
  std::vector<RecordedRequest> requests_;
};

}  // namespace tessarine::testing

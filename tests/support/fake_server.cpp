/*
 * Runs an HTTP server on its own thread and keeps a copy of each request it answers. The
 * constructor returns only once the server loop runs; stop() wakes sleeping handlers, ends the
 * loop and joins the thread. mutex_ guards both the recorded requests and the stopping flag.
 */
#include "support/fake_server.hpp"

#include <stdexcept>

namespace tessarine::testing {

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  const auto it = headers.find(std::string(name));  // httplib compares names without case
  if (it == headers.end()) {
    return std::nullopt;
  }
  return it->second;
}

FakeServer::FakeServer() {
  server_.set_post_routing_handler([this](const httplib::Request& request, httplib::Response&) {
    RecordedRequest record;
    record.method = request.method;
    record.path = request.path;
    const auto question = request.target.find('?');
    record.target = request.target;
    // For "/v1/files?limit=5" this is "limit=5"; a target without "?" gives "".
    record.query = question == std::string::npos ? "" : request.target.substr(question + 1);
    record.headers = request.headers;
    record.body = request.body;
    record.files = request.files;
    // Handlers may run on several server threads at once, hence the lock around the shared list.
    const std::lock_guard lock(mutex_);
    requests_.push_back(std::move(record));
  });
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) {
    throw std::runtime_error("fake server could not bind to 127.0.0.1");
  }
  // The socket already listens; connections made before the loop starts wait in its backlog.
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

FakeServer::~FakeServer() {
  stop();
}

void FakeServer::stop() {
  {
    const std::lock_guard lock(mutex_);
    // Set under the lock, so a handler about to wait cannot miss the notification. Without this
    // wake-up the join below would last until its sleep ran out.
    stopping_ = true;
  }
  stopping_cv_.notify_all();
  server_.stop();
  if (thread_.joinable()) {
    thread_.join();
  }
}

std::string FakeServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<RecordedRequest> FakeServer::requests() const {
  const std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t FakeServer::request_count() const {
  const std::lock_guard lock(mutex_);
  return requests_.size();
}

bool FakeServer::sleep_unless_stopping(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  // wait_for() returns the flag, so true means the full time passed.
  return !stopping_cv_.wait_for(lock, duration, [this] { return stopping_; });
}

}  // namespace tessarine::testing

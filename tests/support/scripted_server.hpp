// A fake remote service on 127.0.0.1 whose answers tests script per route, on top of
// FakeServer (which records every request). Routes are "METHOD /path" templates where "*"
// stands for one path segment ("/v1/files/*/url"); the path is matched as sent, before
// percent-decoding, so "%2F" inside an id stays within its segment. A route can be held: its
// requests announce their arrival and then wait until released (or the server goes), so a test can
// cancel a request that is in flight. Do not include X11 headers next to this one (httplib clashes
// with their macros).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/fake_server.hpp"

namespace tessarine::testing {

struct FakeReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  // Declares a longer body than it sends and drops the connection: a transport failure.
  bool cut_short = false;
};

using FakeHandler = std::function<FakeReply(const httplib::Request&)>;

class ScriptedServer {
 public:
  ScriptedServer();
  // Releases held requests before the server stops.
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  std::string base_url() const { return fake_.base_url(); }
  std::string url(std::string_view path) const { return fake_.url(path); }

  // Replaces what answers the route (e.g. on("POST /v1/ocr", ...)). Unscripted routes answer
  // 404 with an empty body.
  void on(const std::string& route, FakeHandler handler);
  void reply(const std::string& route, FakeReply reply);

  // Requests of the route wait after arriving until release() or the server's end.
  void hold(const std::string& route);
  void release();
  // Waits until a request of the route has arrived (held or not), up to `limit`.
  bool wait_for_arrival(const std::string& route,
                        std::chrono::milliseconds limit = std::chrono::seconds(30));

  // Recorded requests, all or of one route.
  std::vector<RecordedRequest> requests() const { return fake_.requests(); }
  std::vector<RecordedRequest> requests(const std::string& route) const;
  std::size_t count(const std::string& route) const { return requests(route).size(); }

  // Whether "METHOD /path" matches a route template.
  static bool matches(std::string_view route, std::string_view method, std::string_view path);

 private:
  void dispatch(const httplib::Request& request, httplib::Response& response);

  FakeServer fake_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, FakeHandler>> routes_;  // later entries win
  std::vector<std::string> held_;
  std::map<std::string, std::size_t> arrivals_;
  bool released_ = false;
  bool stopping_ = false;
};

}  // namespace tessarine::testing

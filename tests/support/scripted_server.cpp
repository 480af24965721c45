/*
 * Answers HTTP requests from a list of routes that tests can extend while the server runs. Each
 * GET, POST, PUT or DELETE goes to dispatch(), which picks a handler, counts the arrival, waits if
 * the route is held, and then replies. One mutex guards routes, holds, counts and flags, and one
 * condition variable signals both new arrivals and the end of a hold.
 */
#include "support/scripted_server.hpp"

#include <algorithm>

namespace tessarine::testing {
namespace {

// The target's path as sent, percent-encoding kept, so an encoded "/" stays inside a segment.
std::string_view raw_path(std::string_view target) {
  return target.substr(0, target.find('?'));
}

std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // The <= lets a trailing slash yield a last empty segment: "/a/" gives "", "a", "", and so
  // differs from "/a".
  while (start <= path.size()) {
    // min turns "not found" into the end of the path, so the next start lies past it and the loop
    // ends.
    const std::size_t end = std::min(path.find('/', start), path.size());
    parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

}  // namespace

ScriptedServer::ScriptedServer() {
  auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    dispatch(request, response);
  };
  fake_.server().Get(".*", handler);
  fake_.server().Post(".*", handler);
  fake_.server().Put(".*", handler);
  fake_.server().Delete(".*", handler);
}

ScriptedServer::~ScriptedServer() {
  {
    // Set under the lock so that a held handler cannot check the flag, miss the change and then
    // sleep through the notification.
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  // The handlers read the routes: a late request (a background report) must not find them gone.
  fake_.stop();
}

bool ScriptedServer::matches(std::string_view route, std::string_view method,
                             std::string_view path) {
  // A route reads "METHOD path", and one without a space matches nothing.
  const std::size_t space = route.find(' ');
  if (space == std::string_view::npos || route.substr(0, space) != method) {
    return false;
  }
  const auto wanted = segments(route.substr(space + 1));
  const auto given = segments(path);
  if (wanted.size() != given.size()) {
    return false;
  }
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (wanted[i] != "*" && wanted[i] != given[i]) {
      return false;
    }
  }
  return true;
}

void ScriptedServer::on(const std::string& route, FakeHandler handler) {
  const std::lock_guard lock(mutex_);
  routes_.emplace_back(route, std::move(handler));
}

void ScriptedServer::reply(const std::string& route, FakeReply reply) {
  on(route, [reply](const httplib::Request&) { return reply; });
}

void ScriptedServer::hold(const std::string& route) {
  const std::lock_guard lock(mutex_);
  held_.push_back(route);
  released_ = false;
}

void ScriptedServer::release() {
  {
    const std::lock_guard lock(mutex_);
    released_ = true;
    held_.clear();
  }
  changed_.notify_all();
}

bool ScriptedServer::wait_for_arrival(const std::string& route, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // Counts are kept by route text, so pass the same string as to on() or hold(). They are not
  // reset, so an earlier arrival satisfies the wait at once.
  return changed_.wait_for(lock, limit, [&] { return arrivals_[route] > 0; });
}

std::vector<RecordedRequest> ScriptedServer::requests(const std::string& route) const {
  std::vector<RecordedRequest> selected;
  for (auto& request : fake_.requests()) {
    if (matches(route, request.method, raw_path(request.target))) {
      selected.push_back(std::move(request));
    }
  }
  return selected;
}

void ScriptedServer::dispatch(const httplib::Request& request, httplib::Response& response) {
  FakeHandler handler;
  bool held = false;
  {
    std::unique_lock lock(mutex_);
    // Searches from the newest route back, so a later on() or reply() overrides an earlier one
    // that matches the same request.
    for (auto it = routes_.rbegin(); it != routes_.rend(); ++it) {
      if (matches(it->first, request.method, raw_path(request.target))) {
        handler = it->second;
        ++arrivals_[it->first];
        break;
      }
    }
    // Holds are matched apart from routes, so a request can be held even if no handler exists; it
    // gets its 404 after the release.
    for (const auto& route : held_) {
      if (matches(route, request.method, raw_path(request.target))) {
        ++arrivals_[route];
        held = true;
      }
    }
    changed_.notify_all();
    if (held) {
      // Waiting gives up the mutex, so other requests and release() can proceed meanwhile.
      changed_.wait(lock, [this] { return released_ || stopping_; });
    }
  }
  if (!handler) {
    response.status = 404;
    return;
  }
  // Runs on a copy with the mutex released, so a handler may itself call on() or release().
  FakeReply reply = handler(request);
  response.status = reply.status;
  if (reply.cut_short) {
    // Announces 100 bytes more than it sends, then returns false to break off the transfer. For a
    // 20-byte body the client is told 120 and sees the connection end early.
    response.set_content_provider(
        reply.body.size() + 100, reply.content_type.c_str(),
        [body = reply.body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          if (offset < body.size()) {
            sink.write(body.data() + offset, body.size() - offset);
          }
          return false;
        });
    return;
  }
  response.set_content(reply.body, reply.content_type.c_str());
}

}  // namespace tessarine::testing

/*
 * Plays the application shell in memory: window calls edit the records in windows_, events go to
 * the registered listeners, and timers, exits and restarts are only noted down. One non-recursive
 * mutex guards the private state, so listeners are copied out under the lock and called after it
 * is released, which lets them call back into this object. Operations that can be made to fail ask
 * failure() before they change anything.
 */
#include "support/fake_app_handle.hpp"

#include <fmt/format.h>

namespace tessarine::testing {

// The caller must hold mutex_, since failures_ is read here without locking. The entry is not used
// up: an operation set to fail does so on every later call.
std::optional<std::string> FakeAppHandle::failure(const std::string& operation) const {
  const auto it = failures_.find(operation);
  return it == failures_.end() ? std::nullopt : std::optional(it->second);
}

// A scripted failure wins over a missing window, so the caller gets the scripted text even for an
// unknown label. `change` runs with mutex_ held and must touch only the record it is given;
// calling a locking method from it would deadlock.
app::ShellResult FakeAppHandle::window_op(const std::string& label, const std::string& operation,
                                          const std::function<void(FakeWindow&)>& change) {
  std::lock_guard lock(mutex_);
  if (auto message = failure(operation))
    return std::unexpected(*message);
  const auto it = windows_.find(label);
  if (it == windows_.end())
    return std::unexpected(fmt::format("window not found: {}", label));
  change(it->second);
  return {};
}

// Notes the event and drops matching one-time listeners before any callback runs. A callback that
// emits the same event again therefore does not reach a one-time listener twice, and the nested
// event comes after the outer one in emitted(). A listener removed by an earlier callback of the
// same round is still called, from the copy.
void FakeAppHandle::page_emits(const std::string& event, const nlohmann::json& payload) {
  std::vector<EventListener> callbacks;
  {
    std::lock_guard lock(mutex_);
    for (auto it = listeners_.begin(); it != listeners_.end();) {
      if (it->second.event != event) {
        ++it;
        continue;
      }
      callbacks.push_back(it->second.callback);
      // erase() returns the following entry, so the loop goes on without using the iterator it has
      // just invalidated.
      it = it->second.once ? listeners_.erase(it) : std::next(it);
    }
    emitted_.push_back({event, payload});
  }
  for (auto& callback : callbacks)
    callback(payload);
}

// The lock ends with the inner block because page_emits() takes the same mutex. A scripted failure
// neither records the event nor calls a listener.
app::ShellResult FakeAppHandle::emit(const std::string& event, const nlohmann::json& payload) {
  {
    std::lock_guard lock(mutex_);
    if (auto message = failure("emit"))
      return std::unexpected(*message);
  }
  page_emits(event, payload);
  return {};
}

std::uint64_t FakeAppHandle::listen(const std::string& event, EventListener listener) {
  std::lock_guard lock(mutex_);
  listeners_[next_listener_] = {event, std::move(listener), false};
  return next_listener_++;
}

std::uint64_t FakeAppHandle::once(const std::string& event, EventListener listener) {
  std::lock_guard lock(mutex_);
  listeners_[next_listener_] = {event, std::move(listener), true};
  return next_listener_++;
}

// Both kinds of listener draw ids from next_listener_, so an id is in at most one of the maps and
// erasing it from the other does nothing.
void FakeAppHandle::unlisten(std::uint64_t listener_id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(listener_id);
  gone_listeners_.erase(listener_id);
}

std::uint64_t FakeAppHandle::listen_window_gone(WindowGoneListener listener) {
  std::lock_guard lock(mutex_);
  gone_listeners_[next_listener_] = std::move(listener);
  return next_listener_++;
}

// Must be called without mutex_ held. Listeners hear the notice in the order they registered, as
// the map is sorted by rising id.
void FakeAppHandle::notify_gone(const app::WindowGone& gone) {
  std::vector<WindowGoneListener> callbacks;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, callback] : gone_listeners_)
      callbacks.push_back(callback);
  }
  for (auto& callback : callbacks)
    callback(gone);
}

// The record stays, with the same id and page_running false; an unknown label is ignored without a
// notice.
void FakeAppHandle::end_page(const std::string& label) {
  app::WindowGone gone{label, 0, app::WindowEnd::WebProcessEnded};
  {
    std::lock_guard lock(mutex_);
    const auto it = windows_.find(label);
    if (it == windows_.end())
      return;
    it->second.page_running = false;
    gone.id = it->second.id;
  }
  notify_gone(gone);
}

bool FakeAppHandle::window_exists(const std::string& label) {
  std::lock_guard lock(mutex_);
  return windows_.contains(label);
}

std::optional<app::WindowInstance> FakeAppHandle::window_instance(const std::string& label) {
  std::lock_guard lock(mutex_);
  const auto it = windows_.find(label);
  if (it == windows_.end())
    return std::nullopt;
  return app::WindowInstance{it->second.id, it->second.page_running};
}

// Each new window takes a fresh id, so a label used again can be told apart: "main" created first
// gets 1, and after closing and creating it again gets 2. A refused call uses up no id.
app::ShellResult FakeAppHandle::create_window(const app::WindowOptions& options) {
  std::lock_guard lock(mutex_);
  if (auto message = failure("create"))
    return std::unexpected(*message);
  if (windows_.contains(options.label)) {
    return std::unexpected(
        fmt::format("a window with the label `{}` already exists", options.label));
  }
  FakeWindow window{options, next_window_id_++};
  window.visible = options.visible;
  window.always_on_top = options.always_on_top;
  windows_[options.label] = window;
  return {};
}

app::ShellResult FakeAppHandle::show_window(const std::string& label) {
  return window_op(label, "show", [](FakeWindow& w) { w.visible = true; });
}

app::ShellResult FakeAppHandle::focus_window(const std::string& label) {
  return window_op(label, "focus", [](FakeWindow& w) { w.focused = true; });
}

// Turning the flag on and off have separate operation names, so a test can make just one of them
// fail.
app::ShellResult FakeAppHandle::set_always_on_top(const std::string& label, bool on_top) {
  return window_op(label, on_top ? "always_on_top" : "always_on_top_off",
                   [on_top](FakeWindow& w) { w.always_on_top = on_top; });
}

app::ShellValue<app::MonitorArea> FakeAppHandle::current_monitor(const std::string& label) {
  if (!window_exists(label))
    return std::unexpected(fmt::format("window not found: {}", label));
  return app::MonitorArea{0, 0, 1920, 1080, 1};
}

// Answers the size the window was created with; no method here changes it.
app::ShellValue<app::WindowSize> FakeAppHandle::outer_size(const std::string& label) {
  std::lock_guard lock(mutex_);
  const auto it = windows_.find(label);
  if (it == windows_.end())
    return std::unexpected(fmt::format("window not found: {}", label));
  return app::WindowSize{it->second.options.width, it->second.options.height};
}

app::ShellResult FakeAppHandle::move_window(const std::string& label, int x, int y) {
  return window_op(label, "move", [x, y](FakeWindow& w) {
    w.x = x;
    w.y = y;
  });
}

// The id is read before erase() invalidates the iterator, and the record is gone before the notice
// goes out, so a listener asking window_exists() for this label gets false unless it was created
// again meanwhile.
app::ShellResult FakeAppHandle::remove_window(const std::string& label,
                                              const std::string& operation) {
  app::WindowGone gone{label, 0, app::WindowEnd::Closed};
  {
    std::lock_guard lock(mutex_);
    if (auto message = failure(operation))
      return std::unexpected(*message);
    const auto it = windows_.find(label);
    if (it == windows_.end())
      return std::unexpected(fmt::format("window not found: {}", label));
    gone.id = it->second.id;
    windows_.erase(it);
  }
  notify_gone(gone);
  return {};
}

app::ShellResult FakeAppHandle::close_window(const std::string& label) {
  return remove_window(label, "close");
}

app::ShellResult FakeAppHandle::destroy_window(const std::string& label) {
  return remove_window(label, "destroy");
}

// The delay is kept for timer_delays() but never waited for; the task runs when the test calls
// run_timers().
void FakeAppHandle::run_after(std::chrono::milliseconds delay, std::function<void()> task) {
  std::lock_guard lock(mutex_);
  timers_.emplace_back(delay, std::move(task));
}

app::ShellResult FakeAppHandle::reveal_file(const std::filesystem::path& file) {
  std::lock_guard lock(mutex_);
  if (auto message = failure("reveal"))
    return std::unexpected(*message);
  revealed_.push_back(file);
  return {};
}

app::ShellResult FakeAppHandle::open_url(const std::string& url) {
  std::lock_guard lock(mutex_);
  if (auto message = failure("open_url"))
    return std::unexpected(*message);
  (void)url;
  return {};
}

void FakeAppHandle::message_dialog(const std::string& title, const std::string&, app::DialogKind,
                                   std::function<void()> done) {
  {
    std::lock_guard lock(mutex_);
    dialogs.push_back(title);
  }
  // Called before message_dialog() returns, on the caller's thread, so code under test must not
  // hold a lock that `done` needs.
  done();
}

void FakeAppHandle::ask_dialog(const std::string& title, const std::string&, app::DialogKind,
                               std::function<void(bool)> done) {
  bool yes;
  {
    std::lock_guard lock(mutex_);
    dialogs.push_back(title);
    yes = answer_yes;
  }
  done(yes);
}

std::optional<std::filesystem::path> FakeAppHandle::resource_dir() {
  std::lock_guard lock(mutex_);
  return resource_dir_;
}

// Only records the code, and the caller carries on; a second call overwrites the first.
void FakeAppHandle::exit(int code) {
  std::lock_guard lock(mutex_);
  exit_code_ = code;
}

void FakeAppHandle::restart() {
  std::lock_guard lock(mutex_);
  ++restarts_;
}

app::ShellValue<std::shared_ptr<app::Updater>> FakeAppHandle::updater() {
  std::lock_guard lock(mutex_);
  return updater_;
}

}  // namespace tessarine::testing

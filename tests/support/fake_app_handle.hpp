// An in-memory AppHandle for back-end tests: windows are records, events are collected, timers
// wait until run_timers(), and any window operation can be made to fail. Thread-safe.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/app_handle.hpp"

namespace tessarine::testing {

// The code under test uses the overrides, while a test sets up and inspects the state through the
// other methods. The getters return copies taken under mutex_, so a result is a snapshot that
// later calls do not change.
class FakeAppHandle : public app::AppHandle {
 public:
  struct FakeWindow {
    // Kept as given at creation; later changes go to the fields below, so the two can differ.
    app::WindowOptions options;
    std::uint64_t id = 0;
    // Goes false in end_page(), and nothing sets it back for the same record.
    bool page_running = true;
    bool visible = true;
    bool focused = false;
    bool always_on_top = false;
    // Position from the last move_window(); it starts at 0, 0 and is not taken from the options.
    int x = 0;
    int y = 0;
  };
  struct EmittedEvent {
    std::string event;
    nlohmann::json payload;
  };

  // Operation names that fail: "show", "focus", "always_on_top", "always_on_top_off",
  // "emit", "create", "reveal", "open_url", "close", "destroy", "move".
  void fail(const std::string& operation, std::string message) {
    std::lock_guard lock(mutex_);
    // A second call for the same operation replaces its message.
    failures_[operation] = std::move(message);
  }
  // Bypasses create_window(), so a failure set for "create" does not apply. A label already in use
  // gets a new record with a new id, and no listener hears that the old one went.
  void add_window(const std::string& label) {
    app::WindowOptions options;
    options.label = label;
    std::lock_guard lock(mutex_);
    windows_[label] = FakeWindow{options, next_window_id_++};
  }
  // The web process behind the window's page ends: listeners hear it, the window stays.
  void end_page(const std::string& label);
  // Gives a copy of the record, or nullopt once the window was closed or destroyed.
  std::optional<FakeWindow> window(const std::string& label) const {
    std::lock_guard lock(mutex_);
    const auto it = windows_.find(label);
    return it == windows_.end() ? std::nullopt : std::optional(it->second);
  }
  // Holds events from emit() and from page_emits() alike, in one sequence.
  std::vector<EmittedEvent> emitted() const {
    std::lock_guard lock(mutex_);
    return emitted_;
  }
  std::vector<std::filesystem::path> revealed() const {
    std::lock_guard lock(mutex_);
    return revealed_;
  }
  // Lists pending timers only, in the order they were added; it is empty after run_timers() unless
  // a task added more.
  std::vector<std::chrono::milliseconds> timer_delays() const {
    std::lock_guard lock(mutex_);
    std::vector<std::chrono::milliseconds> delays;
    for (const auto& timer : timers_)
      delays.push_back(timer.first);
    return delays;
  }
  // Runs every pending timer (as the main loop would once they are due).
  void run_timers() {
    // Taking the whole list out under the lock lets a task call run_after() without deadlock. What
    // it adds waits for the next run_timers(), so a task that schedules itself again runs once per
    // call instead of looping forever.
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> due;
    {
      std::lock_guard lock(mutex_);
      due.swap(timers_);
    }
    // Runs in the order added, not by delay: a 500 ms timer added before a 100 ms one runs first.
    for (auto& timer : due)
      timer.second();
  }
  // Delivers an event from a page: back-end listeners see it.
  void page_emits(const std::string& event, const nlohmann::json& payload);

  void set_resource_dir(std::optional<std::filesystem::path> directory) {
    std::lock_guard lock(mutex_);
    resource_dir_ = std::move(directory);
  }
  // Stays nullopt until exit() is called, which tells "never exited" from exit code 0.
  std::optional<int> exit_code() const {
    std::lock_guard lock(mutex_);
    return exit_code_;
  }
  int restarts() const {
    std::lock_guard lock(mutex_);
    return restarts_;
  }
  // What updater() answers: the given facility, or the error text.
  void set_updater(app::ShellValue<std::shared_ptr<app::Updater>> updater) {
    std::lock_guard lock(mutex_);
    updater_ = std::move(updater);
  }

  app::ShellResult emit(const std::string& event, const nlohmann::json& payload) override;
  std::uint64_t listen(const std::string& event, EventListener listener) override;
  std::uint64_t once(const std::string& event, EventListener listener) override;
  void unlisten(std::uint64_t listener_id) override;

  bool window_exists(const std::string& label) override;
  std::optional<app::WindowInstance> window_instance(const std::string& label) override;
  std::uint64_t listen_window_gone(WindowGoneListener listener) override;
  app::ShellResult create_window(const app::WindowOptions& options) override;
  app::ShellResult show_window(const std::string& label) override;
  app::ShellResult focus_window(const std::string& label) override;
  app::ShellResult set_always_on_top(const std::string& label, bool on_top) override;
  app::ShellValue<app::MonitorArea> current_monitor(const std::string& label) override;
  app::ShellValue<app::WindowSize> outer_size(const std::string& label) override;
  app::ShellResult move_window(const std::string& label, int x, int y) override;
  app::ShellResult close_window(const std::string& label) override;
  app::ShellResult destroy_window(const std::string& label) override;

  void run_after(std::chrono::milliseconds delay, std::function<void()> task) override;

  app::ShellResult reveal_file(const std::filesystem::path& file) override;
  app::ShellResult open_url(const std::string& url) override;
  void message_dialog(const std::string& title, const std::string& text, app::DialogKind kind,
                      std::function<void()> done) override;
  void ask_dialog(const std::string& title, const std::string& text, app::DialogKind kind,
                  std::function<void(bool yes)> done) override;
  std::optional<std::filesystem::path> resource_dir() override;
  void exit(int code) override;
  void restart() override;
  app::ShellValue<std::shared_ptr<app::Updater>> updater() override;

  // What ask_dialog answers.
  bool answer_yes = true;
  std::vector<std::string> dialogs;  // titles of the dialogs shown

 private:
  // Expects mutex_ to be held, unlike remove_window(), window_op() and notify_gone(), which lock
  // it themselves.
  std::optional<std::string> failure(const std::string& operation) const;
  app::ShellResult window_op(const std::string& label, const std::string& operation,
                             const std::function<void(FakeWindow&)>& change);
  app::ShellResult remove_window(const std::string& label, const std::string& operation);
  void notify_gone(const app::WindowGone& gone);

  struct Listener {
    std::string event;
    EventListener callback;
    // When true, page_emits() removes the entry as it collects the callbacks.
    bool once;
  };

  // Mutable so that the const getters can lock it. It is not recursive: a method holding it must
  // not call another that locks.
  mutable std::mutex mutex_;
  // Operation name to error text; an operation without an entry succeeds as far as scripting goes.
  std::map<std::string, std::string> failures_;
  std::map<std::string, FakeWindow> windows_;
  std::vector<EmittedEvent> emitted_;
  std::vector<std::filesystem::path> revealed_;
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> timers_;
  // Sorted by id, and ids only rise, so walking the map visits listeners in the order they
  // registered.
  std::map<std::uint64_t, Listener> listeners_;
  std::map<std::uint64_t, WindowGoneListener> gone_listeners_;
  // Shared by listeners_ and gone_listeners_, so that unlisten() needs nothing but the id.
  // Counting starts at 1, so 0 is not handed out.
  std::uint64_t next_listener_ = 1;
  std::uint64_t next_window_id_ = 1;
  std::optional<std::filesystem::path> resource_dir_;
  std::optional<int> exit_code_;
  int restarts_ = 0;
  // Until set_updater() is called, updater() answers with this error.
  app::ShellValue<std::shared_ptr<app::Updater>> updater_ =
      std::unexpected(std::string("no updater in this test"));
};

}  // namespace tessarine::testing

/*
 * Lets back-end code on any thread drive the Application, whose windows and listeners are handled
 * on the main thread. Calls that need an answer go through on_main, which runs them there and
 * waits; those about one window go through with_window, which also turns an unknown label into an
 * error text. Dialogs, timers, exit and restart are handed to the queue's run_on_main and report
 * through callbacks or not at all. Sizes and positions cross this interface in device pixels,
 * while GTK counts in scaled units.
 */
#include "shell_app_handle.hpp"

#include <future>

#include <fmt/format.h>

#include "application.hpp"
#include "platform.hpp"

namespace tessarine::shell {
namespace {

using app::ShellResult;
using app::ShellValue;

class ShellAppHandle final : public app::AppHandle {
 public:
  explicit ShellAppHandle(Application& app) : app_(app) {}

 private:
  // Runs `work` on the main thread and waits for its result.
  template <class Work>
  auto on_main(Work&& work) -> decltype(work()) {
    using Value = decltype(work());
    // On the main thread the work has to run directly: posting it and waiting would block the very
    // thread that is to run it.
    if (app_.queue().on_main_thread())
      return work();
    std::promise<Value> promise;
    auto future = promise.get_future();
    // Capturing by reference works because get() below keeps this frame, with `work` and
    // `promise`, in place until the result is set. The caller is blocked meanwhile, so it must not
    // hold a lock that main-thread work needs.
    app_.queue().post([&] {
      // A promise of void takes no value, so the work is run first and completion signalled
      // separately.
      if constexpr (std::is_void_v<Value>) {
        work();
        promise.set_value();
      } else {
        promise.set_value(work());
      }
    });
    return future.get();
  }

  // `work` must return an expected with a string error, so that a missing window and a failure of
  // its own reach the caller the same way. The lookup and the work share one main-thread task; the
  // Window reference is meant for that task and should not be kept.
  template <class Work>
  auto with_window(const std::string& label, Work&& work) {
    // The return type is spelled out because the two returns differ in type and could not be
    // deduced.
    return on_main([&]() -> decltype(work(std::declval<Window&>())) {
      Window* window = app_.find_window(label);
      if (window == nullptr)
        return std::unexpected(fmt::format("window not found: {}", label));
      return work(*window);
    });
  }

 public:
  ShellResult emit(const std::string& event, const nlohmann::json& payload) override {
    return on_main([&]() -> ShellResult {
      app_.emit_event(event, payload);
      return {};
    });
  }

  std::uint64_t listen(const std::string& event, EventListener listener) override {
    // The last argument is the once flag: false keeps the listener until unlisten, true in `once`
    // below is for a single event.
    return on_main([&] { return app_.listen(event, std::move(listener), false); });
  }
  std::uint64_t once(const std::string& event, EventListener listener) override {
    return on_main([&] { return app_.listen(event, std::move(listener), true); });
  }
  void unlisten(std::uint64_t id) override {
    on_main([&] { app_.unlisten(id); });
  }

  bool window_exists(const std::string& label) override {
    return on_main([&] { return app_.find_window(label) != nullptr; });
  }

  std::optional<app::WindowInstance> window_instance(const std::string& label) override {
    return on_main([&]() -> std::optional<app::WindowInstance> {
      const Window* window = app_.find_window(label);
      if (window == nullptr)
        return std::nullopt;
      // The values are copied out on the main thread, so the caller holds a snapshot that may be
      // outdated by the time it is read.
      return app::WindowInstance{window->id, window->page_running};
    });
  }

  std::uint64_t listen_window_gone(WindowGoneListener listener) override {
    return on_main([&] { return app_.listen_window_gone(std::move(listener)); });
  }

  ShellResult create_window(const app::WindowOptions& options) override {
    return on_main([&]() -> ShellResult {
      auto created = app_.create_window(options);
      // Just the error is passed on; a caller that needs the new window asks for it by label.
      if (!created)
        return std::unexpected(created.error());
      return {};
    });
  }

  ShellResult show_window(const std::string& label) override {
    return with_window(label, [](Window& window) {
      gtk_widget_show(window.gtk_window);
      return ShellResult{};
    });
  }

  ShellResult focus_window(const std::string& label) override {
    return with_window(label, [](Window& window) {
      gtk_window_present(GTK_WINDOW(window.gtk_window));
      // Presenting raises the window; the web view is then given the keyboard focus within it, so
      // that typing reaches the page.
      gtk_widget_grab_focus(GTK_WIDGET(window.view));
      return ShellResult{};
    });
  }

  ShellResult set_always_on_top(const std::string& label, bool on_top) override {
    return with_window(label, [on_top](Window& window) {
      gtk_window_set_keep_above(GTK_WINDOW(window.gtk_window), on_top);
      return ShellResult{};
    });
  }

  ShellValue<app::MonitorArea> current_monitor(const std::string& label) override {
    return with_window(label, [](Window& window) -> ShellValue<app::MonitorArea> {
      // Null until the widget is realized, which is why a window that has not been shown yet has
      // no monitor to report.
      GdkWindow* gdk_window = gtk_widget_get_window(window.gtk_window);
      if (gdk_window == nullptr)
        return std::unexpected(std::string("the window is not shown"));
      GdkMonitor* monitor =
          gdk_display_get_monitor_at_window(gdk_window_get_display(gdk_window), gdk_window);
      if (monitor == nullptr)
        return std::unexpected(std::string("no monitor"));
      GdkRectangle area;
      gdk_monitor_get_geometry(monitor, &area);
      const int scale = gdk_monitor_get_scale_factor(monitor);
      // GDK reports the geometry in scaled units. At scale 2 an area of 1920 x 1080 is returned as
      // 3840 x 2160.
      return app::MonitorArea{area.x * scale, area.y * scale, area.width * scale,
                              area.height * scale, scale};
    });
  }

  ShellValue<app::WindowSize> outer_size(const std::string& label) override {
    return with_window(label, [](Window& window) -> ShellValue<app::WindowSize> {
      GdkWindow* gdk_window = gtk_widget_get_window(window.gtk_window);
      if (gdk_window == nullptr)
        return std::unexpected(std::string("the window is not shown"));
      GdkRectangle frame;
      // The frame extents include the window manager's borders and title bar, unlike the size of
      // the GTK window.
      gdk_window_get_frame_extents(gdk_window, &frame);
      const int scale = gdk_window_get_scale_factor(gdk_window);
      return app::WindowSize{frame.width * scale, frame.height * scale};
    });
  }

  ShellResult move_window(const std::string& label, int x, int y) override {
    return with_window(label, [x, y](Window& window) {
      GdkWindow* gdk_window = gtk_widget_get_window(window.gtk_window);
      // An unrealized window has no scale yet; with 1 the position is passed on as given.
      const int scale = gdk_window != nullptr ? gdk_window_get_scale_factor(gdk_window) : 1;
      // The reverse of the scaling in current_monitor. Integer division drops the remainder: x =
      // 301 at scale 2 moves to 150.
      gtk_window_move(GTK_WINDOW(window.gtk_window), x / scale, y / scale);
      return ShellResult{};
    });
  }

  ShellResult close_window(const std::string& label) override {
    return with_window(label, [this](Window& window) {
      app_.request_close(window);
      return ShellResult{};
    });
  }

  ShellResult destroy_window(const std::string& label) override {
    return with_window(label, [this](Window& window) {
      app_.destroy_window(window);
      return ShellResult{};
    });
  }

  void run_after(std::chrono::milliseconds delay, std::function<void()> task) override {
    // GLib hands its callback a bare pointer, so the task lives on the heap. Once the timeout is
    // added, its destroy notify owns the task and deletes it after the source is removed.
    auto* owned = new std::function<void()>(std::move(task));
    auto schedule = [owned, delay] {
      // `delay` must not be negative and must fit a guint, since the cast would wrap it to some
      // other wait.
      g_timeout_add_full(
          G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
          [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            // Removing the source makes the timeout fire once; continuing would run the task again
            // after every delay.
            return G_SOURCE_REMOVE;
          },
          owned, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    };
    app_.queue().run_on_main(schedule);
  }

  ShellResult reveal_file(const std::filesystem::path& file) override {
    // Runs on the calling thread, not through on_main: the D-Bus call inside may wait for seconds,
    // which would stall the windows if it were made on the main thread.
    return reveal_in_file_manager(file);
  }

  ShellResult open_url(const std::string& url) override {
    return on_main([&] { return open_external_url(url); });
  }

  void message_dialog(const std::string& title, const std::string& text, app::DialogKind kind,
                      std::function<void()> done) override {
    // The texts are captured as copies, so the task does not depend on the caller's arguments. It
    // is mutable because `done` is moved on out of the capture, and the parent window is looked up
    // when the task runs.
    app_.queue().run_on_main([this, title, text, kind, done = std::move(done)]() mutable {
      show_message_dialog(main_window(), title, text, kind, std::move(done));
    });
  }

  void ask_dialog(const std::string& title, const std::string& text, app::DialogKind kind,
                  std::function<void(bool)> done) override {
    app_.queue().run_on_main([this, title, text, kind, done = std::move(done)]() mutable {
      show_ask_dialog(main_window(), title, text, kind, std::move(done));
    });
  }

  std::optional<std::filesystem::path> resource_dir() override { return program_dir(); }

  void exit(int code) override {
    app_.queue().run_on_main([this, code] { app_.quit(code); });
  }

  void restart() override {
    // Restart has no way to report to its caller, so the result is dropped on purpose.
    app_.queue().run_on_main([this] { (void)app_.restart(); });
  }

  ShellValue<std::shared_ptr<app::Updater>> updater() override {
    if (!app_.has_facility("updater"))
      return std::unexpected(std::string("the self-update facility is not enabled"));
    // A copy, so the hook added below does not alter the application's configuration.
    updater::UpdaterSettings settings = app_.config().update;
    // Lets the updater start a program from whatever thread it works on and wait for the outcome.
    // The function holds a bare `this`, so the handle must still exist when it is called.
    settings.start_program = [this](const std::filesystem::path& program) {
      return on_main([&] { return app_.restart(program); });
    };
    return updater::make_updater(std::move(settings));
  }

 private:
  // Null when no window is labelled "main"; the dialogs then open without a parent. To be called
  // on the main thread, like the other window lookups.
  GtkWindow* main_window() {
    Window* window = app_.find_window("main");
    return window != nullptr ? GTK_WINDOW(window->gtk_window) : nullptr;
  }

  Application& app_;
};

}  // namespace

std::shared_ptr<app::AppHandle> make_shell_app_handle(Application& app) {
  return std::make_shared<ShellAppHandle>(app);
}

}  // namespace tessarine::shell

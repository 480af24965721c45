// AppHandle: everything the back end may ask of the web-view shell (events, windows, dialogs,
// the opener, process control). The shell implements it; tests use FakeAppHandle
// (tests/support/fake_app_handle.hpp), so back-end code runs without a display.
//
// Thread rules: every member may be called from any thread. Window and dialog work is carried
// out on the main thread; a call from another thread waits for it. Failures are plain texts
// (the window error's message), which commands put behind their own prefixes.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/updater.hpp"

namespace tessarine::app {

using ShellResult = std::expected<void, std::string>;
template <class T>
using ShellValue = std::expected<T, std::string>;

// How a window is made. `url` is a path on the application's own origin ("index.html",
// "/?window=preferences&page=about"); windows never show other origins.
struct WindowOptions {
  std::string label;
  std::string url = "index.html";
  std::string title;
  int width = 800;
  int height = 600;
  std::optional<int> min_width;
  std::optional<int> min_height;
  bool resizable = true;
  bool minimizable = true;
  bool maximizable = true;
  bool closable = true;
  bool visible = true;
  bool decorations = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool center = false;
  bool focus = true;
  std::optional<std::string> background_color;  // "#rrggbb"
};

struct MonitorArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  int scale_factor = 1;
};

struct WindowSize {
  int width = 0;
  int height = 0;
};

enum class DialogKind { Info, Warning, Error };

// A window as it is now: `id` is never reused, so a caller can tell the window it worked with
// from a later one of the same label; `page_running` is false once the web process behind the
// window's page has ended (the page then answers nothing until the window is replaced).
struct WindowInstance {
  std::uint64_t id = 0;
  bool page_running = true;
};

// Why a window's page stopped answering.
enum class WindowEnd { Closed, WebProcessEnded };

struct WindowGone {
  std::string label;
  std::uint64_t id = 0;  // the WindowInstance id
  WindowEnd end = WindowEnd::Closed;
};

class AppHandle {
 public:
  using EventListener = std::function<void(const nlohmann::json& payload)>;
  using WindowGoneListener = std::function<void(const WindowGone& gone)>;

  virtual ~AppHandle() = default;

  // Events: to every window and to the back end's own listeners.
  virtual ShellResult emit(const std::string& event, const nlohmann::json& payload) = 0;
  // Listeners run on the main thread. `once` listeners are removed before they run.
  virtual std::uint64_t listen(const std::string& event, EventListener listener) = 0;
  virtual std::uint64_t once(const std::string& event, EventListener listener) = 0;
  virtual void unlisten(std::uint64_t listener_id) = 0;

  // Windows, by label. Operations on a label that has no window fail with a text.
  virtual bool window_exists(const std::string& label) = 0;
  virtual std::optional<WindowInstance> window_instance(const std::string& label) = 0;
  // Tells `listener` (on the main thread) when a window is destroyed or the web process of its
  // page ends; such a window stays until it is closed. Removed with `unlisten`.
  virtual std::uint64_t listen_window_gone(WindowGoneListener listener) = 0;
  virtual ShellResult create_window(const WindowOptions& options) = 0;
  virtual ShellResult show_window(const std::string& label) = 0;
  virtual ShellResult focus_window(const std::string& label) = 0;
  virtual ShellResult set_always_on_top(const std::string& label, bool on_top) = 0;
  virtual ShellValue<MonitorArea> current_monitor(const std::string& label) = 0;
  virtual ShellValue<WindowSize> outer_size(const std::string& label) = 0;
  virtual ShellResult move_window(const std::string& label, int x, int y) = 0;
  // A close request the page may hold back; `destroy_window` closes without asking.
  virtual ShellResult close_window(const std::string& label) = 0;
  virtual ShellResult destroy_window(const std::string& label) = 0;

  // Runs `task` on the main loop after `delay` (a GLib timeout). Fire and forget.
  virtual void run_after(std::chrono::milliseconds delay, std::function<void()> task) = 0;

  // Platform facilities.
  virtual ShellResult reveal_file(const std::filesystem::path& file) = 0;
  virtual ShellResult open_url(const std::string& url) = 0;  // http, https and mailto only
  virtual void message_dialog(const std::string& title, const std::string& text, DialogKind kind,
                              std::function<void()> done) = 0;
  virtual void ask_dialog(const std::string& title, const std::string& text, DialogKind kind,
                          std::function<void(bool yes)> done) = 0;
  // The program's own directory (PDFium is looked for in its `resources` subdirectory).
  virtual std::optional<std::filesystem::path> resource_dir() = 0;
  virtual void exit(int code) = 0;
  virtual void restart() = 0;
  // The self-update facility, built from the compiled-in configuration; an error text when
  // the facility cannot be used.
  virtual ShellValue<std::shared_ptr<Updater>> updater() = 0;
};

}  // namespace tessarine::app

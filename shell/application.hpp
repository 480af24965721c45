// The web-view shell: one GTK main loop, one persistent WebKit context, windows by label,
// the command channel to pages, events both ways and the platform facilities pages may use.
// It knows nothing of conversions: commands other than its own `plugin:` names go to the
// installed command handler.
//
// Thread rules: everything here runs on the main thread, except `queue()` and `handle()`,
// which other threads use to reach it. Windows are owned by the Application and destroyed
// with their GTK window.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <nlohmann/json.hpp>

#include "app/app_handle.hpp"
#include "app/command_channel.hpp"
#include "file_access.hpp"
#include "main_queue.hpp"
#include "updater/update_facility.hpp"

namespace tessarine::shell {

inline constexpr const char* kScheme = "tessarine";
inline constexpr const char* kOrigin = "tessarine://localhost/";

// The compiled-in application context.
struct ShellConfig {
  std::string product_name = "Tessarine";
  std::string version;
  std::string identifier = "Halvenor.Tessarine";
  std::vector<app::WindowOptions> windows;                   // created when the loop starts
  std::map<std::string, std::set<std::string>> permissions;  // window label -> facilities
  // The platform facilities start-up adds, in its order. Pages reach those of them that their
  // window is permitted; "logging" and "updater" serve the program, not pages.
  std::vector<std::string> facilities;
  // The self-update facility's endpoint, key and limits; its restart is the shell's own.
  updater::UpdaterSettings update;
  bool automation = false;
};

// Handles a command the shell does not serve itself; false means "no such command".
using CommandHandler = std::function<bool(app::CommandMessage)>;

// A primary-button press on a window's page, kept while the button is down.
struct PrimaryPress {
  guint button = 1;
  int x_root = 0;
  int y_root = 0;
  guint32 time = 0;
};

struct Window {
  std::uint64_t id = 0;  // never reused, so late replies can tell a window that has gone
  std::string label;
  GtkWidget* gtk_window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content_manager = nullptr;
  bool closable = true;
  bool minimizable = true;
  bool maximizable = true;
  bool close_intercepted = false;         // the page asked to decide about close requests
  bool page_running = true;               // false once the page's web process has ended
  GdkEvent* last_button_event = nullptr;  // where the next context menu opens
  // The primary-button press held down now, from which a page may move its window.
  std::optional<PrimaryPress> primary_press;
  std::vector<std::string> dragged_uris;
  bool drop_pending = false;
  bool drag_inside = false;  // the page was told that a drag entered
  std::map<int, GtkWidget*> menus;
};

class Application {
 public:
  explicit Application(ShellConfig config);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Opens the display and sets up the web context. Fails (with the toolkit's reason) when there
  // is no display.
  std::expected<void, std::string> start();
  void set_command_handler(CommandHandler handler) { command_handler_ = std::move(handler); }
  // Called once on the main thread when the event loop starts.
  void set_setup_hook(std::function<void()> hook) { setup_hook_ = std::move(hook); }
  // Creates the declared windows (none in automation mode) and runs the loop until exit.
  int run();

  MainQueue& queue() { return *queue_; }
  std::shared_ptr<app::AppHandle> handle() { return handle_; }
  const ShellConfig& config() const { return config_; }
  FileAccess& file_access() { return file_access_; }

  // Windows (main thread).
  Window* find_window(const std::string& label);
  Window* find_window_by_id(std::uint64_t id);
  std::expected<Window*, std::string> create_window(const app::WindowOptions& options);
  std::expected<Window*, std::string> require_window(const std::string& label);
  void request_close(Window& window);
  // Drops: finish_drop grants the dragged files and tells the page; drop_files runs a whole
  // drag (enter, leave, drop) for the given file URIs, as the toolkit's handlers would.
  void finish_drop(Window& window);
  void drop_files(Window& window, std::vector<std::string> uris);
  void destroy_window(Window& window);
  bool allowed(const std::string& label, const std::string& facility) const;

  // Events (main thread): to back-end listeners and every window.
  void emit_event(const std::string& event, const nlohmann::json& payload);
  void deliver_to_window(Window& window, const std::string& event, const nlohmann::json& payload);
  std::uint64_t listen(const std::string& event, app::AppHandle::EventListener listener, bool once);
  std::uint64_t listen_window_gone(app::AppHandle::WindowGoneListener listener);
  void unlisten(std::uint64_t id);

  // Ends the loop; run() returns `code`.
  void quit(int code);
  // Replaces the process with `program` (by default the running one); returns only on failure.
  std::expected<void, std::string> restart(
      const std::optional<std::filesystem::path>& program = std::nullopt);
  bool has_facility(const std::string& facility) const;

  // Internal entry points for GTK/WebKit callbacks.
  void on_script_message(Window& window, JSCValue* value, WebKitScriptMessageReply* reply);
  void on_window_destroyed(std::uint64_t id);
  void on_web_process_ended(std::uint64_t id, WebKitWebProcessTerminationReason reason);
  WebKitWebView* on_automation_create_view();

 private:
  void serve_plugin(Window& window, const std::string& name, const nlohmann::json& args,
                    std::shared_ptr<app::CommandReply> reply);
  void notify_window_gone(const app::WindowGone& gone);

  ShellConfig config_;
  std::unique_ptr<MainQueue> queue_;
  std::shared_ptr<app::AppHandle> handle_;
  CommandHandler command_handler_;
  std::function<void()> setup_hook_;
  WebKitWebContext* context_ = nullptr;
  std::map<std::string, std::unique_ptr<Window>> windows_;
  std::uint64_t next_window_id_ = 1;
  struct Listener {
    std::string event;
    app::AppHandle::EventListener callback;
    bool once;
  };
  std::map<std::uint64_t, Listener> listeners_;
  std::map<std::uint64_t, app::AppHandle::WindowGoneListener> gone_listeners_;
  std::uint64_t next_listener_id_ = 1;
  FileAccess file_access_;
  int exit_code_ = 0;
  bool running_ = false;
  int automation_windows_ = 0;
};

}  // namespace tessarine::shell

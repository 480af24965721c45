/*
 * Runs the desktop shell: GTK windows that each hold a WebKit view, with pages served from the
 * program's own assets under a custom URI scheme. start() must succeed first, since it makes the
 * web context and the queue that create_window() and run() use; run() then opens the configured
 * windows and stays in the GTK loop until quit(). Windows live in windows_ under their label,
 * while signal handlers carry a numeric id and look the window up again on each call. News reaches
 * back-end listeners through emit_event() and notify_window_gone(), and pages through
 * deliver_to_window(). When the last window is destroyed during run(), the loop ends.
 */
#include "application.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "asset_table.hpp"
#include "bridge_script.hpp"
#include "content_policy.hpp"
#include "infrastructure/logging.hpp"
#include "infrastructure/paths.hpp"
#include "shell_app_handle.hpp"

namespace tessarine::shell {
namespace {

using nlohmann::json;
constexpr const char* kLogTarget = "tessarine::shell";

// What a signal handler gets as user data. It holds an id and not a Window pointer, so a signal
// that arrives after the window was erased finds null instead of freed memory. The app pointer is
// not checked, so the Application has to outlive the connections.
struct WindowRef {
  Application* app;
  std::uint64_t id;
};

// Gives null once the window has left windows_, so callers must test the result.
Window* window_of(gpointer data) {
  auto* ref = static_cast<WindowRef*>(data);
  return ref->app->find_window_by_id(ref->id);
}

// GLib calls this when the handler's closure goes away, by disconnection or with the object it was
// connected to. Each connection has a WindowRef of its own, so each is deleted once.
void free_window_ref(gpointer data, GClosure*) {
  delete static_cast<WindowRef*>(data);
}

template <class Callback>
void connect(gpointer instance, const char* signal, Callback callback, Application* app,
             std::uint64_t id) {
  // G_CALLBACK casts the function's type away, so the compiler cannot check a handler against its
  // signal. Parameters and return type must be matched by hand. The closure owns the new
  // WindowRef.
  g_signal_connect_data(instance, signal, G_CALLBACK(callback), new WindowRef{app, id},
                        free_window_ref, GConnectFlags{});
}

// Tells whether an address belongs to the shell's own pages. The origin without a path is matched
// as a whole string, so that comparison does not accept a longer host name beginning the same way.
// A null address is foreign.
bool is_own_origin(const char* uri) {
  if (uri == nullptr)
    return false;
  const std::string_view text(uri);
  return text.starts_with(kOrigin) || text == "tessarine://localhost";
}

// Answers a page's request for the custom scheme from load_asset(): the bytes with status 200, or
// a "not found" error. Each request is finished exactly once, on one of the two paths.
void serve_asset(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto asset = load_asset(path == nullptr ? "" : path);
  if (!asset) {
    // The request does not take over the error, so it is freed here after use.
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "No such file: %s",
                                path == nullptr ? "" : path);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // Taken now because the bytes are moved out of the asset further down. The policy is computed
  // before that move for the same reason.
  const auto size = static_cast<gssize>(asset->bytes.size());
  // Documents carry their policy in the response, before any of their content is read.
  SoupMessageHeaders* headers = nullptr;
  // A prefix test, so a type with parameters such as "text/html; charset=utf-8" gets the policy
  // too.
  if (asset->mime_type.starts_with("text/html")) {
    headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy",
                                content_security_policy(asset->bytes).c_str());
  }
  // The bytes move to the heap because WebKit may read the stream after this function returns. The
  // GBytes uses them without a copy, and its free function deletes the string when the last
  // reference is gone.
  auto* owned = new std::string(std::move(asset->bytes));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer data) { delete static_cast<std::string*>(data); },
      owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  // The stream holds its own reference to the bytes, so dropping this one does not free them.
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_content_type(response, asset->mime_type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  if (headers != nullptr)
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// Keeps views on the shell's own pages. Returning FALSE leaves other kinds of decision, such as
// those about responses, to WebKit's default, while TRUE says the decision was made here.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A request for a new window is refused even for an own address; only navigation inside the
  // existing view can pass.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_origin(uri)) {
    webkit_policy_decision_use(decision);
  } else {
    LOG_WARN(kLogTarget, "Refused navigation to {}", uri == nullptr ? "" : uri);
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// Hands a page's message and its reply object to the application. TRUE claims the message; FALSE
// leaves it unclaimed when the window is no longer known.
gboolean on_script_message_received(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer data) {
  auto* ref = static_cast<WindowRef*>(data);
  if (Window* window = ref->app->find_window_by_id(ref->id)) {
    ref->app->on_script_message(*window, value, reply);
    return TRUE;
  }
  return FALSE;
}

// Runs when the user or request_close() asks for a close. TRUE stops GTK from destroying the
// window, and FALSE lets it go on to the "destroy" signal and so to on_window_destroyed().
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* ref = static_cast<WindowRef*>(data);
  Window* window = ref->app->find_window_by_id(ref->id);
  if (window == nullptr)
    return FALSE;
  // Tested first, so a window that is not closable ignores the request without telling its page.
  // destroy_window() still ends it, as that sends no delete event.
  if (!window->closable)
    return TRUE;
  // Only a running page can answer a close request it took over; one whose web process has
  // ended would leave the window impossible to close.
  if (window->close_intercepted && window->page_running) {
    ref->app->deliver_to_window(*window, "tessarine://close-requested", nullptr);
    return TRUE;
  }
  return FALSE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // Earlier load events come while the old page is still shown, and its hold on close requests
  // must last until the new page is committed.
  if (event != WEBKIT_LOAD_COMMITTED)
    return;
  auto* ref = static_cast<WindowRef*>(data);
  // A new page decides about close requests for itself; the old page's take-over ends with it.
  if (Window* window = ref->app->find_window_by_id(ref->id))
    window->close_intercepted = false;
}

// Passes only the id on, since on_window_destroyed() finds the entry itself and erases it.
void on_destroy(GtkWidget*, gpointer data) {
  auto* ref = static_cast<WindowRef*>(data);
  ref->app->on_window_destroyed(ref->id);
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  auto* ref = static_cast<WindowRef*>(data);
  ref->app->on_web_process_ended(ref->id, reason);
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  auto* ref = static_cast<WindowRef*>(data);
  if (Window* window = window_of(data)) {
    // The payload is a plain boolean, true for gained and false for lost. The handler returns
    // FALSE so that GTK's own focus handling still runs.
    ref->app->deliver_to_window(*window, "tessarine://focus-changed", true);
  }
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  auto* ref = static_cast<WindowRef*>(data);
  if (Window* window = window_of(data)) {
    ref->app->deliver_to_window(*window, "tessarine://focus-changed", false);
  }
  return FALSE;
}

void on_realize(GtkWidget* widget, gpointer data) {
  Window* window = window_of(data);
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  if (window == nullptr || gdk_window == nullptr)
    return;
  int functions = GDK_FUNC_ALL;
  if (!window->minimizable)
    functions |= GDK_FUNC_MINIMIZE;
  if (!window->maximizable)
    functions |= GDK_FUNC_MAXIMIZE;
  if (!window->closable)
    functions |= GDK_FUNC_CLOSE;
  // With GDK_FUNC_ALL set, the other bits name the functions that are taken away.
  if (functions != GDK_FUNC_ALL)
    gdk_window_set_functions(gdk_window, GdkWMFunction(functions));
}

// Remembers presses for later use and returns FALSE, so the page receives them as usual.
gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  Window* window = window_of(data);
  if (window != nullptr && event->button == 3) {
    if (window->last_button_event != nullptr)
      gdk_event_free(window->last_button_event);
    // GTK owns the event only while the signal runs, so a copy is kept. The window holds one copy
    // at a time, which is why the older one is freed first.
    window->last_button_event = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
  }
  // GDK reports a double click with an additional event of another type. The type test keeps that
  // one from replacing the stored press.
  if (window != nullptr && event->button == GDK_BUTTON_PRIMARY && event->type == GDK_BUTTON_PRESS) {
    window->primary_press = PrimaryPress{event->button, static_cast<int>(event->x_root),
                                         static_cast<int>(event->y_root), event->time};
  }
  return FALSE;
}

// Clears the stored press, so primary_press is set only between a press and the release that the
// view sees.
gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer data) {
  if (Window* window = window_of(data); window != nullptr && event->button == GDK_BUTTON_PRIMARY)
    window->primary_press.reset();
  return FALSE;
}

// WebKit's own menu never shows: pages open the native editing menus themselves.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
  return TRUE;
}

// File addresses and the drop itself may arrive in either order. If the drop came first,
// drop_pending is set and the drop is finished here; otherwise the list waits for on_drag_drop().
void on_drag_data_received(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint,
                           guint, gpointer user_data) {
  auto* ref = static_cast<WindowRef*>(user_data);
  Window* window = window_of(user_data);
  if (window == nullptr)
    return;
  gchar** uris = gtk_selection_data_get_uris(data);
  // The data held no addresses, for example when text is dragged, so the window's drag state stays
  // as it is.
  if (uris == nullptr)
    return;
  // Data can arrive more than once during a drag; each delivery replaces the list, so no path is
  // reported twice.
  window->dragged_uris.clear();
  for (gchar** uri = uris; *uri != nullptr; ++uri)
    window->dragged_uris.emplace_back(*uri);
  g_strfreev(uris);
  if (window->drop_pending)
    ref->app->finish_drop(*window);
}

// The other half of the pair with on_drag_data_received(): it finishes at once if the addresses
// are already there, and otherwise leaves drop_pending set for that handler. FALSE lets WebKit's
// handler run as well.
gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer user_data) {
  auto* ref = static_cast<WindowRef*>(user_data);
  if (Window* window = window_of(user_data)) {
    window->drop_pending = true;
    if (!window->dragged_uris.empty())
      ref->app->finish_drop(*window);
  }
  return FALSE;
}

gboolean on_drag_motion(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer user_data) {
  auto* ref = static_cast<WindowRef*>(user_data);
  // GTK sends motion again and again while the pointer moves. The drag_inside flag turns that into
  // one drag-enter event for each visit.
  if (Window* window = window_of(user_data); window != nullptr && !window->drag_inside) {
    window->drag_inside = true;
    ref->app->deliver_to_window(*window, "tessarine://drag-enter", nullptr);
  }
  return FALSE;  // WebKit's own handler decides about the drop
}

// GTK also sends this signal just before a drop, so a page can see drag-leave first and drag-drop
// after it.
void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer user_data) {
  auto* ref = static_cast<WindowRef*>(user_data);
  if (Window* window = window_of(user_data); window != nullptr && window->drag_inside) {
    window->drag_inside = false;
    ref->app->deliver_to_window(*window, "tessarine://drag-leave", nullptr);
  }
}

// Names the program to the automation client, then lets the session ask for views through
// on_automation_create_view().
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* app = static_cast<Application*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, app->config().product_name.c_str());
  webkit_application_info_set_version(info, 1, 0, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // The plus sign turns the lambda into a plain function pointer, which G_CALLBACK needs for its
  // cast. It works only because the lambda captures nothing; the application comes in as user
  // data.
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer user_data) -> WebKitWebView* {
                     return static_cast<Application*>(user_data)->on_automation_create_view();
                   }),
                   app);
}

}  // namespace

Application::Application(ShellConfig config) : config_(std::move(config)) {}

Application::~Application() {
  // Windows that were destroyed earlier have left the map and had their event freed in
  // on_window_destroyed(). This covers those still in it.
  for (auto& [label, window] : windows_) {
    if (window->last_button_event != nullptr)
      gdk_event_free(window->last_button_event);
  }
  // Null if start() was not called or could not open the display.
  if (context_ != nullptr)
    g_object_unref(context_);
}

// Sets up GTK, the queue, the web context and the directories pages may read. It returns an error
// only when there is no display.
std::expected<void, std::string> Application::start() {
  // Unlike gtk_init(), which ends the process when no display can be opened, this form reports it,
  // so the caller can show the reason.
  if (!gtk_init_check(nullptr, nullptr)) {
    return std::unexpected(std::string("cannot open the display"));
  }
  queue_ = std::make_unique<MainQueue>();
  handle_ = make_shell_app_handle(*this);

  // Without a local data directory, the web data goes under the temporary directory.
  auto data_home =
      infrastructure::local_data_dir().value_or(std::filesystem::temp_directory_path());
  const auto web_data = data_home / config_.identifier;
  const char* cache_home = g_get_user_cache_dir();
  const auto web_cache = std::filesystem::path(cache_home) / config_.identifier;
  WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
      "base-data-directory", web_data.c_str(), "base-cache-directory", web_cache.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(data_manager);
  g_object_unref(data_manager);
  // The scheme belongs to the context, so registering it once serves the views that
  // create_window() makes with that context.
  webkit_web_context_register_uri_scheme(context_, kScheme, serve_asset, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  // Secure means WebKit treats these pages like HTTPS ones and does not count their content as
  // insecure. The next call lets the scheme take part in cross-origin requests under the CORS
  // rules.
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  if (config_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }

  // Pages may read under the application-data and temporary directories.
  file_access_.add_root(web_data);
  // The product directory may be unavailable; it is then simply not added.
  if (auto product = infrastructure::product_data_dir())
    file_access_.add_root(*product);
  file_access_.add_root(g_get_tmp_dir());
  return {};
}

// Blocks until quit() ends the loop, then returns the code that was last set.
int Application::run() {
  running_ = true;
  // Under automation no window is opened here, because the session asks for its views itself.
  if (!config_.automation) {
    for (const auto& options : config_.windows) {
      // A window that cannot be made is logged and skipped, and the remaining ones are still
      // tried.
      if (auto created = create_window(options); !created) {
        LOG_ERROR(kLogTarget, "Failed to create window {}: {}", options.label, created.error());
      }
    }
  }
  // Queued after the configured windows are made, so the hook can find them by label. Whether a
  // hook is set is tested when the task runs, not when it is posted.
  queue_->post([this] {
    if (setup_hook_)
      setup_hook_();
  });
  gtk_main();
  // From here on, destroying the last window no longer calls quit().
  running_ = false;
  return exit_code_;
}

Window* Application::find_window(const std::string& label) {
  const auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

// A scan, because the map is ordered by label. Ids count up and are not reused, so an old id
// cannot match a newer window that has the same label.
Window* Application::find_window_by_id(std::uint64_t id) {
  for (auto& [label, window] : windows_) {
    if (window->id == id)
      return window.get();
  }
  return nullptr;
}

std::expected<Window*, std::string> Application::require_window(const std::string& label) {
  if (Window* window = find_window(label))
    return window;
  return std::unexpected(fmt::format("window not found: {}", label));
}

// A label without an entry has no permissions. A window named "automation-1", for example, is
// refused each facility unless the configuration lists that label.
bool Application::allowed(const std::string& label, const std::string& facility) const {
  const auto it = config_.permissions.find(label);
  return it != config_.permissions.end() && it->second.contains(facility);
}

// Builds the view first, then the GTK window around it, starts the load and finally enters the
// window in windows_. The returned pointer is not owned by the caller and is valid until the
// window is destroyed.
std::expected<Window*, std::string> Application::create_window(const app::WindowOptions& options) {
  if (options.label.empty())
    return std::unexpected(std::string("a window needs a label"));
  // The label is the map key, so a second window under it could not be stored.
  if (find_window(options.label) != nullptr) {
    return std::unexpected(
        fmt::format("a window with the label `{}` already exists", options.label));
  }
  auto window = std::make_unique<Window>();
  window->id = next_window_id_++;
  window->label = options.label;
  window->closable = options.closable;
  window->minimizable = options.minimizable;
  window->maximizable = options.maximizable;

  window->content_manager = webkit_user_content_manager_new();
  // The bridge is injected before the page's own scripts run, so they can use it from their first
  // line. It goes into the top frame only, so embedded frames do not get it.
  WebKitUserScript* script = webkit_user_script_new(
      bridge_script(options.label).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(window->content_manager, script);
  webkit_user_script_unref(script);
  // The name here must equal the part after the double colon in the signal below, or messages
  // would not reach the handler.
  webkit_user_content_manager_register_script_message_handler_with_reply(window->content_manager,
                                                                         "tessarine", nullptr);
  connect(window->content_manager, "script-message-with-reply-received::tessarine",
          on_script_message_received, this, window->id);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, config_.automation);
  // The context and the content manager can be given only while the view is constructed, so they
  // are passed as properties here and not set afterwards.
  window->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                              "user-content-manager", window->content_manager,
                                              "settings", settings, "is-controlled-by-automation",
                                              config_.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(window->content_manager);  // the view keeps it

  if (options.background_color) {
    GdkRGBA color;
    // A colour that cannot be parsed is ignored and the default stays.
    if (gdk_rgba_parse(&color, options.background_color->c_str())) {
      webkit_web_view_set_background_color(window->view, &color);
    }
  }
  // These two handlers need no window, so they take no WindowRef.
  g_signal_connect(window->view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(window->view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  connect(window->view, "button-press-event", on_button_press, this, window->id);
  connect(window->view, "button-release-event", on_button_release, this, window->id);
  connect(window->view, "drag-data-received", on_drag_data_received, this, window->id);
  connect(window->view, "drag-drop", on_drag_drop, this, window->id);
  connect(window->view, "drag-motion", on_drag_motion, this, window->id);
  connect(window->view, "drag-leave", on_drag_leave, this, window->id);
  connect(window->view, "web-process-terminated", on_web_process_terminated, this, window->id);
  connect(window->view, "load-changed", on_load_changed, this, window->id);

  GtkWidget* gtk_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  window->gtk_window = gtk_window;
  gtk_window_set_title(GTK_WINDOW(gtk_window), options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(gtk_window), options.width, options.height);
  // Either limit may be given alone. A minimum width of 400 without a height gives the hints 400
  // and 0, and 0 sets no real limit.
  if (options.min_width || options.min_height) {
    GdkGeometry hints{};
    hints.min_width = options.min_width.value_or(0);
    hints.min_height = options.min_height.value_or(0);
    gtk_window_set_geometry_hints(GTK_WINDOW(gtk_window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(GTK_WINDOW(gtk_window), options.resizable);
  gtk_window_set_deletable(GTK_WINDOW(gtk_window), options.closable);
  gtk_window_set_decorated(GTK_WINDOW(gtk_window), options.decorations);
  gtk_window_set_keep_above(GTK_WINDOW(gtk_window), options.always_on_top);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(gtk_window), options.skip_taskbar);
  gtk_window_set_focus_on_map(GTK_WINDOW(gtk_window), options.focus);
  if (options.center)
    gtk_window_set_position(GTK_WINDOW(gtk_window), GTK_WIN_POS_CENTER);
  if (options.background_color) {
    GdkRGBA color;
    // Paints the window behind the view in the same colour. Parsing it again first keeps text that
    // is not a colour out of the CSS rule.
    if (gdk_rgba_parse(&color, options.background_color->c_str())) {
      GtkCssProvider* css = gtk_css_provider_new();
      const auto rule =
          fmt::format("window {{ background-color: {}; }}", *options.background_color);
      gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
      gtk_style_context_add_provider(gtk_widget_get_style_context(gtk_window),
                                     GTK_STYLE_PROVIDER(css),
                                     GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
      g_object_unref(css);
    }
  }
  gtk_container_add(GTK_CONTAINER(gtk_window), GTK_WIDGET(window->view));
  connect(gtk_window, "realize", on_realize, this, window->id);
  connect(gtk_window, "delete-event", on_delete_event, this, window->id);
  connect(gtk_window, "destroy", on_destroy, this, window->id);
  connect(gtk_window, "focus-in-event", on_focus_in, this, window->id);
  connect(gtk_window, "focus-out-event", on_focus_out, this, window->id);

  // One leading slash is dropped before the path is joined to the origin, so "/index.html" and
  // "index.html" lead to the same address.
  const std::string address =
      std::string(kOrigin) +
      std::string(std::string_view(options.url).substr(options.url.starts_with('/') ? 1 : 0));
  webkit_web_view_load_uri(window->view, address.c_str());
  gtk_widget_show(GTK_WIDGET(window->view));
  if (options.visible) {
    gtk_widget_show(gtk_window);
  } else {
    gtk_widget_realize(gtk_window);
  }
  // Taken before the move. The map stores the unique_ptr, so the Window keeps its address when
  // other entries come and go.
  Window* created = window.get();
  windows_.emplace(options.label, std::move(window));
  LOG_DEBUG(kLogTarget, "Created window {}", options.label);
  return created;
}

// Plays a whole drop without a pointer. The page gets drag-enter, unless a drag is already inside,
// then drag-leave and then the drop, the same order a real drag gives.
void Application::drop_files(Window& window, std::vector<std::string> uris) {
  window.dragged_uris = std::move(uris);
  if (!window.drag_inside) {
    window.drag_inside = true;
    deliver_to_window(window, "tessarine://drag-enter", nullptr);
  }
  window.drag_inside = false;
  deliver_to_window(window, "tessarine://drag-leave", nullptr);
  finish_drop(window);
}

void Application::finish_drop(Window& window) {
  json paths = json::array();
  for (const auto& uri : window.dragged_uris) {
    if (gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr)) {
      // Granted before the event goes out, so the page can read the file as soon as it hears of
      // it.
      file_access_.grant(path);
      paths.push_back(path);
      g_free(path);
    }
  }
  // Reset even when no path was usable, so the next drag starts from a fresh state.
  window.dragged_uris.clear();
  window.drop_pending = false;
  window.drag_inside = false;
  if (!paths.empty()) {
    deliver_to_window(window, "tessarine://drag-drop", json{{"paths", paths}});
  }
}

void Application::request_close(Window& window) {
  // Same path as the user's close button, so the page can hold it back.
  gtk_window_close(GTK_WINDOW(window.gtk_window));
}

// Skips the delete event, so neither closable nor the page can hold the window back. The "destroy"
// handler erases the map entry during this call, so the reference must not be used afterwards.
void Application::destroy_window(Window& window) {
  gtk_widget_destroy(window.gtk_window);
}

// The one place where a window leaves the map. An unknown id tells nobody. Listeners run before
// the test for an empty map, so one that opens a new window keeps the application going.
void Application::on_window_destroyed(std::uint64_t id) {
  std::optional<app::WindowGone> gone;
  for (auto it = windows_.begin(); it != windows_.end(); ++it) {
    if (it->second->id != id)
      continue;
    Window& window = *it->second;
    if (window.last_button_event != nullptr)
      gdk_event_free(window.last_button_event);
    // The menus are widgets of their own and would not go with the window.
    for (auto& [menu_id, menu] : window.menus)
      gtk_widget_destroy(menu);
    // The label is copied because the erase on the next line frees the Window. Erasing before the
    // listeners run means they no longer find the window, and its label is free again.
    gone = app::WindowGone{window.label, id, app::WindowEnd::Closed};
    windows_.erase(it);
    break;
  }
  // However a window ends (its page closing it, a close the page did not take over, or a
  // destroy), the back end and the other windows learn it: either may wait for a window that
  // is now gone.
  if (gone) {
    notify_window_gone(*gone);
    for (auto& [label, window] : windows_)
      deliver_to_window(*window, "tessarine://window-destroyed", json{{"label", gone->label}});
  }
  // The application ends with its last window.
  if (windows_.empty() && running_)
    quit(exit_code_);
}

void Application::on_web_process_ended(std::uint64_t id, WebKitWebProcessTerminationReason reason) {
  Window* window = find_window_by_id(id);
  if (window == nullptr)
    return;
  // on_delete_event() reads this and stops waiting for a page that cannot answer.
  window->page_running = false;
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory"
                                                                         : "was ended";
  LOG_WARN(kLogTarget, "The page of window {} {}", window->label, why);
  // Listeners may close the window; that waits until WebKit has finished telling about it.
  queue_->post([this, gone = app::WindowGone{window->label, id, app::WindowEnd::WebProcessEnded}] {
    // The window may have been destroyed while this task waited. Listeners were then already told
    // that it closed, and a second notice for the same id is left out.
    if (find_window_by_id(gone.id) != nullptr)
      notify_window_gone(gone);
  });
}

// Calls copies of the listeners, so one may add or remove listeners without upsetting the loop. A
// listener removed during the round is still called in that round.
void Application::notify_window_gone(const app::WindowGone& gone) {
  std::vector<app::AppHandle::WindowGoneListener> callbacks;
  for (const auto& [listener_id, callback] : gone_listeners_)
    callbacks.push_back(callback);
  for (auto& callback : callbacks)
    callback(gone);
}

// Makes the view an automation session asks for, with the options of the declared "main" window or
// the defaults if there is none. Null tells the session that it failed.
WebKitWebView* Application::on_automation_create_view() {
  app::WindowOptions options;
  for (const auto& declared : config_.windows) {
    if (declared.label == "main")
      options = declared;
  }
  if (options.label.empty())
    options.label = "main";
  if (find_window(options.label) != nullptr) {
    // The label "main" is free for the first view only while that window is open; further ones
    // become "automation-1", "automation-2" and so on, with the other options unchanged.
    options.label = fmt::format("automation-{}", ++automation_windows_);
  }
  auto created = create_window(options);
  if (!created) {
    LOG_ERROR(kLogTarget, "Automation could not create a window: {}", created.error());
    return nullptr;
  }
  return (*created)->view;
}

// Tells the back end's listeners for this event first, then the page of each open window.
void Application::emit_event(const std::string& event, const json& payload) {
  std::vector<app::AppHandle::EventListener> callbacks;
  for (auto it = listeners_.begin(); it != listeners_.end();) {
    if (it->second.event != event) {
      ++it;
      continue;
    }
    callbacks.push_back(it->second.callback);
    // One-time listeners are removed before any callback runs, so a callback that emits the same
    // event does not trigger them again.
    it = it->second.once ? listeners_.erase(it) : std::next(it);
  }
  for (auto& callback : callbacks)
    callback(payload);
  for (auto& [label, window] : windows_)
    deliver_to_window(*window, event, payload);
}

void Application::deliver_to_window(Window& window, const std::string& event, const json& payload) {
  const json message = {{"event", event}, {"payload", payload}};
  // Text that is not valid UTF-8 would make dump() throw. The replace handler writes U+FFFD in its
  // place, so an odd file name cannot stop the delivery.
  const std::string script =
      fmt::format("window.__TESSARINE_DELIVER__ && window.__TESSARINE_DELIVER__({});",
                  message.dump(-1, ' ', false, json::error_handler_t::replace));
  webkit_web_view_evaluate_javascript(window.view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

std::uint64_t Application::listen(const std::string& event, app::AppHandle::EventListener listener,
                                  bool once) {
  const auto id = next_listener_id_++;
  listeners_.emplace(id, Listener{event, std::move(listener), once});
  return id;
}

std::uint64_t Application::listen_window_gone(app::AppHandle::WindowGoneListener listener) {
  // Both kinds of listener take ids from the same counter, so an id names at most one of them.
  const auto id = next_listener_id_++;
  gone_listeners_.emplace(id, std::move(listener));
  return id;
}

// The caller need not say which kind of listener it had, since the shared counter makes erasing
// from both maps correct. An unknown id changes nothing.
void Application::unlisten(std::uint64_t id) {
  listeners_.erase(id);
  gone_listeners_.erase(id);
}

// Records the code in any case, but ends the loop only when one is running, because
// gtk_main_quit() outside a loop is an error in GTK.
void Application::quit(int code) {
  exit_code_ = code;
  if (running_ && gtk_main_level() > 0)
    gtk_main_quit();
}

// Replaces this process with the given program or, without one, with its own executable. On
// success it does not return and no destructors run, so a return means failure.
std::expected<void, std::string> Application::restart(
    const std::optional<std::filesystem::path>& program) {
  std::string path;
  if (program) {
    path = program->string();
  } else {
    char self[4096];
    // readlink() writes no terminating zero, so the string is built from the returned length.
    const auto length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (length <= 0) {
      LOG_ERROR(kLogTarget, "Cannot restart: the program's path is unknown");
      return std::unexpected(std::string("the program's path is unknown"));
    }
    path.assign(self, static_cast<std::size_t>(length));
  }
  // The new process gets only its path as an argument; the current command line is not passed on.
  char* argv[] = {path.data(), nullptr};
  execv(path.c_str(), argv);
  // Read before logging, which could change errno.
  const std::string reason = std::strerror(errno);
  LOG_ERROR(kLogTarget, "Cannot restart: {}", reason);
  return std::unexpected(reason);
}

// Asks about the application as a whole, whereas allowed() asks about a single window's label.
bool Application::has_facility(const std::string& facility) const {
  return std::find(config_.facilities.begin(), config_.facilities.end(), facility) !=
         config_.facilities.end();
}

}  // namespace tessarine::shell

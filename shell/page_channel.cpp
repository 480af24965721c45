// The command channel from pages: decoding a page's message, answering it through its
// reply handle, and serving the shell's own `plugin:<facility>|<op>` names.
#include <atomic>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "application.hpp"
#include "automation_answers.hpp"
#include "infrastructure/logging.hpp"
#include "infrastructure/paths.hpp"
#include "platform.hpp"

namespace tessarine::shell {
namespace {

using nlohmann::json;
using Reply = std::shared_ptr<app::CommandReply>;

// Answers one page message. The answer may come from any thread; it is carried to the main
// thread and dropped if the page's window has gone meanwhile.
class PageReply final : public app::CommandReply {
 public:
  // Takes its own references to the context and the reply handle, because the answer may come long
  // after the message handler has returned. answer_now() gives both back, so it must run once per
  // object; answered_ sees to that.
  PageReply(Application& app, std::uint64_t window_id, JSCContext* context,
            WebKitScriptMessageReply* reply)
      : app_(app),
        window_id_(window_id),
        context_(JSC_CONTEXT(g_object_ref(context))),
        reply_(webkit_script_message_reply_ref(reply)) {}

  // Runs when the last shared_ptr goes, on whichever thread held it.
  ~PageReply() override {
    if (answered_.exchange(true))
      return;
    // Never answered (a handler dropped it): tell the page rather than leave it waiting.
    answer_now(nlohmann::ordered_json{{"ok", false},
                                      {"error", "The command was dropped without an answer"}});
  }

  // The first answer wins: exchange() returns the old value, so of two racing calls just one sees
  // false and goes on. The other does nothing.
  void resolve(nlohmann::ordered_json value) override {
    if (answered_.exchange(true))
      return;
    answer_now(nlohmann::ordered_json{{"ok", true}, {"value", std::move(value)}});
  }
  void reject(std::string error_text) override {
    if (answered_.exchange(true))
      return;
    answer_now(nlohmann::ordered_json{{"ok", false}, {"error", std::move(error_text)}});
  }

 private:
  void answer_now(const nlohmann::ordered_json& envelope) {
    // Bytes that are not valid UTF-8, as a file name may hold, become replacement characters. The
    // default handler would throw, and this also runs inside the destructor.
    auto text = envelope.dump(-1, ' ', false, json::error_handler_t::replace);
    Application* app = &app_;
    // Captures the members by value and not `this`: called from another thread, the task is queued
    // and may run after this object is destroyed.
    app_.queue().run_on_main(
        [app, id = window_id_, context = context_, reply = reply_, text = std::move(text)] {
          // The window is looked up by id because a stored pointer could dangle by now. The two
          // references are released whether or not it is found.
          if (app->find_window_by_id(id) != nullptr) {
            JSCValue* value = jsc_value_new_string(context, text.c_str());
            webkit_script_message_reply_return_value(reply, value);
            g_object_unref(value);
          }
          webkit_script_message_reply_unref(reply);
          g_object_unref(context);
        });
  }

  // Held by reference, so the application must outlive this reply and the task it queues.
  Application& app_;
  std::uint64_t window_id_;
  JSCContext* context_;
  WebKitScriptMessageReply* reply_;
  std::atomic<bool> answered_{false};
};

// Reading a plugin argument; a missing or ill-typed value answers an error text.
std::string text_arg(const json& args, const char* key, std::string fallback = "") {
  // find() gives end() on a value that is not an object, so a dialog filter that is, say, a number
  // also reads as the fallback.
  const auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : fallback;
}
// Strict about the type: 1 or "true" is not a boolean and gives the fallback.
bool bool_arg(const json& args, const char* key, bool fallback) {
  const auto it = args.find(key);
  return it != args.end() && it->is_boolean() ? it->get<bool>() : fallback;
}
// Fractions are cut toward zero, so 12.9 gives 12. The empty result lets a caller tell an absent
// number from 0.
std::optional<int> int_arg(const json& args, const char* key) {
  const auto it = args.find(key);
  if (it == args.end() || !it->is_number())
    return std::nullopt;
  return static_cast<int>(it->get<double>());
}

// An unknown or missing kind counts as info.
app::DialogKind dialog_kind(const json& args) {
  const auto kind = text_arg(args, "kind", "info");
  if (kind == "warning")
    return app::DialogKind::Warning;
  if (kind == "error")
    return app::DialogKind::Error;
  return app::DialogKind::Info;
}

// Success carries no value, so the page's promise resolves with null.
void answer(const Reply& reply, const app::ShellResult& result) {
  if (result) {
    reply->resolve(nullptr);
  } else {
    reply->reject(result.error());
  }
}

// Absent or ill-typed fields take the defaults given here: {"label": "a"} alone asks for a
// visible, resizable, decorated window of 800 by 600 showing index.html. The minimum sizes and the
// background colour stay unset instead, and an empty colour string counts as unset.
app::WindowOptions window_options(const json& args) {
  app::WindowOptions options;
  options.label = text_arg(args, "label");
  options.url = text_arg(args, "url", "index.html");
  options.title = text_arg(args, "title");
  options.width = int_arg(args, "width").value_or(800);
  options.height = int_arg(args, "height").value_or(600);
  options.min_width = int_arg(args, "minWidth");
  options.min_height = int_arg(args, "minHeight");
  options.resizable = bool_arg(args, "resizable", true);
  options.minimizable = bool_arg(args, "minimizable", true);
  options.maximizable = bool_arg(args, "maximizable", true);
  options.closable = bool_arg(args, "closable", true);
  options.visible = bool_arg(args, "visible", true);
  options.decorations = bool_arg(args, "decorations", true);
  options.always_on_top = bool_arg(args, "alwaysOnTop", false);
  options.skip_taskbar = bool_arg(args, "skipTaskbar", false);
  options.center = bool_arg(args, "center", false);
  options.focus = bool_arg(args, "focus", true);
  if (auto color = text_arg(args, "backgroundColor"); !color.empty())
    options.background_color = color;
  return options;
}

// Returns true once the reply has been answered or handed on, and false, with the reply untouched,
// when the op is unknown, so that serve_plugin() can reject it. The other serve functions keep the
// same contract.
bool serve_window(Application& app, Window& caller, const std::string& op, const json& args,
                  const Reply& reply) {
  auto& handle = *app.handle();
  // Without a label the operation targets the calling window; with one, a page can address another
  // window.
  const std::string label = text_arg(args, "label", caller.label);
  // In automation mode the waiting answer is taken even if it holds no "error"; it is then used up
  // and the window is created as usual.
  if (op == "create") {
    // End-to-end tests make a creation fail to see what the page then tells the user.
    if (auto failure = app.config().automation ? take_window_answer() : std::nullopt;
        failure && failure->contains("error")) {
      reply->reject(text_arg(*failure, "error"));
      return true;
    }
    answer(reply, handle.create_window(window_options(args)));
  } else if (op == "exists") {
    // An unknown label is a plain false here, not a rejection; getByLabel() in the page script
    // turns it into null.
    reply->resolve(app.find_window(label) != nullptr);
  } else if (op == "show") {
    answer(reply, handle.show_window(label));
  } else if (op == "set_focus") {
    answer(reply, handle.focus_window(label));
  } else if (op == "set_always_on_top") {
    answer(reply, handle.set_always_on_top(label, bool_arg(args, "value", true)));
  } else if (op == "close") {
    answer(reply, handle.close_window(label));
  } else if (op == "destroy") {
    answer(reply, handle.destroy_window(label));
  } else if (op == "move") {
    // A missing coordinate counts as 0, so {"x": 5} moves the window to (5, 0).
    answer(reply, handle.move_window(label, int_arg(args, "x").value_or(0),
                                     int_arg(args, "y").value_or(0)));
  } else if (op == "outer_size") {
    auto size = handle.outer_size(label);
    if (size) {
      reply->resolve(json{{"width", size->width}, {"height", size->height}});
    } else {
      reply->reject(size.error());
    }
  } else if (op == "current_monitor") {
    auto monitor = handle.current_monitor(label);
    if (monitor) {
      // Nested braces become JSON objects because each inner pair starts with a string: position
      // comes out as {"x": 0, "y": 0}, not as an array of arrays.
      reply->resolve(json{{"position", {{"x", monitor->x}, {"y", monitor->y}}},
                          {"size", {{"width", monitor->width}, {"height", monitor->height}}},
                          {"scaleFactor", monitor->scale_factor}});
    } else {
      reply->reject(monitor.error());
    }
  } else if (op == "automation_drop" && app.config().automation) {
    // Tests drop files through the same road as the toolkit's drop handler.
    std::vector<std::string> uris;
    // Outside automation mode the condition above fails and the op ends as unknown, like a
    // misspelt name.
    if (const auto it = args.find("paths"); it != args.end() && it->is_array()) {
      for (const json& path : *it) {
        if (!path.is_string())
          continue;
        if (gchar* uri = g_filename_to_uri(path.get<std::string>().c_str(), nullptr, nullptr)) {
          uris.emplace_back(uri);
          g_free(uri);
        }
      }
    }
    app.drop_files(caller, std::move(uris));
    reply->resolve(nullptr);
  } else if (op == "start_dragging") {
    // A page moves only its own window, and only while the press it is handling is held.
    if (!caller.primary_press) {
      reply->reject(std::string("no pointer press to move the window from"));
    } else {
      // One press moves the window once; its release may never reach the page.
      const PrimaryPress press = *caller.primary_press;
      // The press is copied first because reset() destroys the stored one, while the drag call
      // below still needs its button, position and time.
      caller.primary_press.reset();
      gtk_window_begin_move_drag(GTK_WINDOW(caller.gtk_window), static_cast<gint>(press.button),
                                 press.x_root, press.y_root, press.time);
      reply->resolve(nullptr);
    }
  } else if (op == "intercept_close") {
    // Only a page may hold back its own window's close requests.
    caller.close_intercepted = bool_arg(args, "enabled", true);
    reply->resolve(nullptr);
  } else {
    return false;
  }
  return true;
}

// The names of the events the shell raises itself (drops, close requests, focus and window
// changes). They come only from the shell: a page that could emit them could pass a file off
// as dropped by the user or close another window.
bool is_shell_event(std::string_view name) {
  constexpr std::string_view kPrefix = "tessarine://";
  return name.size() >= kPrefix.size() &&
         g_ascii_strncasecmp(name.data(), kPrefix.data(), kPrefix.size()) == 0;
}

bool serve_event(Application& app, const Window& caller, const std::string& op, const json& args,
                 const Reply& reply) {
  if (op == "listen" || op == "unlisten") {
    reply->resolve(nullptr);  // listeners live in the page; the call only checks the permission
  } else if (op == "emit") {
    const auto name = text_arg(args, "event");
    if (name.empty()) {
      reply->reject("an event needs a name");
      return true;
    }
    if (is_shell_event(name)) {
      reply->reject(fmt::format("event.emit of {} not allowed on window {}", name, caller.label));
      return true;
    }
    // A missing payload goes out as null. contains() has to come first, since operator[] on a
    // const object requires the key to exist.
    app.emit_event(name, args.contains("payload") ? args["payload"] : json(nullptr));
    reply->resolve(nullptr);
  } else {
    return false;
  }
  return true;
}

bool serve_dialog(Application& app, Window& caller, const std::string& op, const json& args,
                  const Reply& reply) {
  GtkWindow* parent = GTK_WINDOW(caller.gtk_window);
  // Unknown ops are turned away before the automation answer is taken, because taking it removes
  // the file meant for the next dialog.
  if (op != "open" && op != "message" && op != "ask")
    return false;
  // End-to-end tests answer dialogs in place of a user (automation mode only).
  const auto answer = app.config().automation ? take_dialog_answer() : std::nullopt;
  if (op == "open") {
    OpenDialogOptions options;
    options.title = text_arg(args, "title");
    options.directory = bool_arg(args, "directory", false);
    options.multiple = bool_arg(args, "multiple", false);
    if (auto path = text_arg(args, "defaultPath"); !path.empty())
      options.default_path = path;
    // Filters are read leniently: an entry without a name gets an empty one, and extensions that
    // are not strings are left out, so a malformed filter does not fail the whole call.
    if (const auto it = args.find("filters"); it != args.end() && it->is_array()) {
      for (const json& filter : *it) {
        FileFilter entry{text_arg(filter, "name"), {}};
        if (const auto ext = filter.find("extensions"); ext != filter.end() && ext->is_array()) {
          for (const json& extension : *ext) {
            if (extension.is_string())
              entry.extensions.push_back(extension.get<std::string>());
          }
        }
        options.filters.push_back(std::move(entry));
      }
    }
    const bool multiple = options.multiple;
    // Shared by the real dialog and the automation answer, so both grant and report picks alike.
    // It may be called after this function has returned, hence reply and multiple are captured by
    // value and nothing refers to the local options.
    auto finish = [&app, reply, multiple](const std::vector<std::filesystem::path>& picked) {
      // The result is an array with multiple set and a single string without it; no pick gives
      // null in both cases. Picking /a.pdf and /b.pdf with multiple set yields ["/a.pdf",
      // "/b.pdf"].
      json result = multiple ? json::array() : json(nullptr);
      for (const auto& path : picked) {
        // Granted before the reply goes out, so the page can call fs.stat on the path as soon as
        // it learns it.
        app.file_access().grant(path);
        if (multiple) {
          result.push_back(path.string());
        } else {
          result = path.string();
        }
      }
      if (multiple && picked.empty())
        result = nullptr;
      reply->resolve(std::move(result));
    };
    if (answer) {
      if (answer->contains("error")) {
        reply->reject(text_arg(*answer, "error"));
        return true;
      }
      // An answer without a "paths" list leaves this empty, which finish() reports as null, the
      // same as a cancelled dialog.
      std::vector<std::filesystem::path> picked;
      if (const auto paths = answer->find("paths"); paths != answer->end() && paths->is_array()) {
        for (const json& path : *paths) {
          if (path.is_string())
            picked.emplace_back(path.get<std::string>());
        }
      }
      finish(picked);
      return true;
    }
    show_open_dialog(parent, options, std::move(finish));
  } else if (op == "message") {
    // Whatever object the test supplied dismisses the message; its content is not read.
    if (answer) {
      reply->resolve(nullptr);
      return true;
    }
    show_message_dialog(parent, text_arg(args, "title"), text_arg(args, "message"),
                        dialog_kind(args), [reply] { reply->resolve(nullptr); });
  } else if (op == "ask") {
    // An answer without a boolean "yes" counts as no.
    if (answer) {
      reply->resolve(bool_arg(*answer, "yes", false));
      return true;
    }
    show_ask_dialog(parent, text_arg(args, "title"), text_arg(args, "message"), dialog_kind(args),
                    [reply](bool yes) { reply->resolve(yes); });
  } else {
    return false;
  }
  return true;
}

bool serve_fs(Application& app, const std::string& op, const json& args, const Reply& reply) {
  const std::filesystem::path path = text_arg(args, "path");
  if (op != "stat" && op != "exists")
    return false;
  // Checked before the status call and for both ops, so a path outside the scope gets the same
  // reply whether or not it exists. A missing "path" argument is empty, hence not absolute, and is
  // refused here as well.
  if (!app.file_access().allows(path)) {
    reply->reject(fmt::format("forbidden path: {}", path.string()));
    return true;
  }
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  // A status that cannot be read also answers false here, while stat below rejects with the
  // reason.
  if (op == "exists") {
    reply->resolve(!error && std::filesystem::exists(status));
    return true;
  }
  if (error || !std::filesystem::exists(status)) {
    // The fixed text serves when the file is missing but no error code was set.
    reply->reject(fmt::format("failed to get metadata of {}: {}", path.string(),
                              error ? error.message() : "No such file or directory"));
    return true;
  }
  const bool is_file = std::filesystem::is_regular_file(status);
  // The size is asked for regular files only; a directory reports 0.
  const auto size = is_file ? std::filesystem::file_size(path, error) : 0;
  const auto modified = std::filesystem::last_write_time(path, error);
  // File times have a clock of their own, whose epoch may differ, so the time is converted to the
  // system clock first. The page gets milliseconds since the start of 1970, the unit of a
  // JavaScript Date: 1.5 seconds after it is 1500.
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::file_clock::to_sys(modified).time_since_epoch());
  reply->resolve(json{{"size", size},
                      {"isFile", is_file},
                      {"isDirectory", std::filesystem::is_directory(status)},
                      {"mtime", millis.count()}});
  return true;
}

bool serve_path(const std::string& op, const json& args, const Reply& reply) {
  if (op == "document_dir") {
    if (auto documents = infrastructure::documents_dir()) {
      reply->resolve(documents->string());
    } else {
      reply->reject("unknown path: the documents directory");
    }
  } else if (op == "join") {
    std::filesystem::path joined;
    // The /= operator adds separators and starts over at an absolute part: "/a", "b", "c.pdf" give
    // /a/b/c.pdf, but "/a", "/b" give /b. The disk is not consulted and ".." stays as written.
    if (const auto it = args.find("paths"); it != args.end() && it->is_array()) {
      for (const json& part : *it) {
        if (part.is_string())
          joined /= part.get<std::string>();
      }
    }
    reply->resolve(joined.string());
  } else {
    return false;
  }
  return true;
}

// Shell access: opening an address with the desktop's handler, as the opener does.
bool serve_shell(const std::string& op, const json& args, const Reply& reply) {
  if (op != "open")
    return false;
  // The address arrives under the key "path" here, but under "url" in the opener's open_url.
  answer(reply, open_external_url(text_arg(args, "path")));
  return true;
}

bool serve_opener(const std::string& op, const json& args, const Reply& reply) {
  if (op == "open_url") {
    answer(reply, open_external_url(text_arg(args, "url")));
  } else if (op == "reveal_item_in_dir") {
    answer(reply, reveal_in_file_manager(text_arg(args, "path")));
  } else {
    return false;
  }
  return true;
}

// One editing command a page can put in a menu: the id it sends, the text shown and WebKit's name
// for the command. The strings must live as long as the program, because menu items keep the bare
// command pointer.
struct EditItem {
  const char* id;
  const char* label;
  const char* command;
};
constexpr EditItem kEditItems[] = {
    {"undo", "Undo", WEBKIT_EDITING_COMMAND_UNDO},
    {"redo", "Redo", WEBKIT_EDITING_COMMAND_REDO},
    {"cut", "Cut", WEBKIT_EDITING_COMMAND_CUT},
    {"copy", "Copy", WEBKIT_EDITING_COMMAND_COPY},
    {"paste", "Paste", WEBKIT_EDITING_COMMAND_PASTE},
    {"select_all", "Select All", WEBKIT_EDITING_COMMAND_SELECT_ALL},
};

bool serve_menu(Window& caller, const std::string& op, const json& args, const Reply& reply) {
  if (op == "create") {
    GtkWidget* menu = gtk_menu_new();
    if (const auto it = args.find("items"); it != args.end() && it->is_array()) {
      for (const json& item : *it) {
        // An entry that is not a string becomes "", which matches no known id and is left out of
        // the menu, as is an unknown id.
        const std::string id = item.is_string() ? item.get<std::string>() : "";
        if (id == "separator") {
          gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
          continue;
        }
        for (const auto& known : kEditItems) {
          if (id != known.id)
            continue;
          GtkWidget* entry = gtk_menu_item_new_with_label(known.label);
          // The item stores an untyped, non-const pointer, hence the cast; the handler only reads
          // it. No destroy function is needed because the text is a literal.
          g_object_set_data(G_OBJECT(entry), "tessarine-command", const_cast<char*>(known.command));
          // The unary plus turns the lambda into a plain function pointer, which G_CALLBACK can
          // cast. Such a lambda cannot capture, so the view travels as user data and the command
          // as data on the item.
          g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* self, gpointer view) {
                             auto* command = static_cast<const char*>(
                                 g_object_get_data(G_OBJECT(self), "tessarine-command"));
                             webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(view),
                                                                     command);
                           }),
                           caller.view);
          gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
        }
      }
    }
    // GTK menu items start hidden; without this the menu would pop up with nothing in it.
    gtk_widget_show_all(menu);
    gtk_menu_attach_to_widget(GTK_MENU(menu), GTK_WIDGET(caller.view), nullptr);
    // Ids count from 1: an empty map gives 1, and one menu already there gives 2. So the 0 that
    // popup falls back on for a missing id is not one handed out here.
    const int id = static_cast<int>(caller.menus.size()) + 1;
    caller.menus.emplace(id, menu);
    reply->resolve(id);
  } else if (op == "popup") {
    const auto id = int_arg(args, "id").value_or(0);
    const auto it = caller.menus.find(id);
    if (it == caller.menus.end()) {
      reply->reject(fmt::format("menu not found: {}", id));
      return true;
    }
    // The request arrives as a script message, outside GTK's handling of the click, so the button
    // event kept on the window tells GTK which click the menu belongs to.
    gtk_menu_popup_at_pointer(GTK_MENU(it->second), caller.last_button_event);
    reply->resolve(nullptr);
  } else {
    return false;
  }
  return true;
}

bool serve_process(Application& app, const std::string& op, const json& args, const Reply& reply) {
  if (op == "exit") {
    // Answered first: on the main thread run_on_main() works inline, so the reply has been handed
    // to WebKit before quit() is called.
    reply->resolve(nullptr);
    app.quit(int_arg(args, "code").value_or(0));
  } else if (op == "restart") {
    reply->resolve(nullptr);
    // Queued and not called directly, so the restart begins only after this message handler has
    // returned.
    app.queue().post([&app] { (void)app.restart(); });
  } else {
    return false;
  }
  return true;
}

}  // namespace

// Entry point for a message from a page. The reply object is made before anything is checked, so
// each exit below can answer through it, and a command handler that drops it still leaves the page
// with an error from the destructor.
void Application::on_script_message(Window& window, JSCValue* value,
                                    WebKitScriptMessageReply* reply_handle) {
  auto reply =
      std::make_shared<PageReply>(*this, window.id, jsc_value_get_context(value), reply_handle);
  json message;
  // A value that is not a string leaves the message null, so it fails the test below with the same
  // error as bad JSON.
  if (jsc_value_is_string(value)) {
    gchar* text = jsc_value_to_string(value);
    message = json::parse(text, nullptr, false);
    g_free(text);
  }
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
    reply->reject("malformed command message");
    return;
  }
  std::string name = message["cmd"].get<std::string>();
  json args = message.contains("args") ? message["args"] : json::object();
  if (name.starts_with("plugin:")) {
    serve_plugin(window, name, args, reply);
    return;
  }
  // The handler's result says whether it knows the command, not whether the command succeeded.
  // With no handler set, the name counts as unknown. The name is copied while the arguments are
  // moved, because the rejection below still prints it.
  const bool handled = command_handler_ && command_handler_(app::CommandMessage{
                                               name, std::move(args), window.label, reply});
  if (!handled)
    reply->reject(fmt::format("Command {} not found", name));
}

// Splits `plugin:fs|stat` into fs and stat, then checks in a fixed order: the facility exists, the
// window may use it, and its serve function knows the op. The first check that fails decides the
// error text.
void Application::serve_plugin(Window& window, const std::string& name, const json& args,
                               std::shared_ptr<app::CommandReply> reply) {
  const std::string_view rest = std::string_view(name).substr(std::string_view("plugin:").size());
  const auto bar = rest.find('|');
  if (bar == std::string_view::npos) {
    reply->reject(fmt::format("Command {} not found", name));
    return;
  }
  const std::string facility(rest.substr(0, bar));
  const std::string op(rest.substr(bar + 1));
  // The shell's own parts always exist; the platform facilities only when start-up added them.
  static const std::set<std::string> kCore = {"event", "window", "path", "menu"};
  static const std::set<std::string> kPlatform = {"shell", "opener", "dialog", "process", "fs"};
  // A facility that was not added gets the same text as an unknown command, so the page cannot
  // tell the two apart.
  if (!kCore.contains(facility) && !(kPlatform.contains(facility) && has_facility(facility))) {
    reply->reject(fmt::format("Command {} not found", name));
    return;
  }
  // Permission goes by the calling window and the facility, not by the op or by a target label in
  // the arguments.
  if (!allowed(window.label, facility)) {
    reply->reject(fmt::format("{}.{} not allowed on window {}", facility, op, window.label));
    return;
  }
  // Arguments that are not an object, such as null or a list, are replaced by an empty object, so
  // the lookups find their fallbacks. The const reference keeps the temporary alive until the
  // function ends.
  const json& arguments = args.is_object() ? args : json::object();
  bool known = false;
  if (facility == "event")
    known = serve_event(*this, window, op, arguments, reply);
  if (facility == "window")
    known = serve_window(*this, window, op, arguments, reply);
  if (facility == "dialog")
    known = serve_dialog(*this, window, op, arguments, reply);
  if (facility == "fs")
    known = serve_fs(*this, op, arguments, reply);
  if (facility == "path")
    known = serve_path(op, arguments, reply);
  if (facility == "shell")
    known = serve_shell(op, arguments, reply);
  if (facility == "opener")
    known = serve_opener(op, arguments, reply);
  if (facility == "menu")
    known = serve_menu(window, op, arguments, reply);
  if (facility == "process")
    known = serve_process(*this, op, arguments, reply);
  if (!known)
    reply->reject(fmt::format("Command {} not found", name));
}

}  // namespace tessarine::shell

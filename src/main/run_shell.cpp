#include "main/run_shell.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include <fmt/format.h>
#include <glib-unix.h>

#include "application.hpp"
#include "infrastructure/logging.hpp"
#include "main/command_dispatcher.hpp"
#include "main/command_wiring.hpp"
#include "main/setup_hook.hpp"
#include "main/shared_state.hpp"
#include "main/startup.hpp"
#include "main/window_commands.hpp"
#include "updater/program_update_settings.hpp"

namespace tessarine::app {
namespace {

constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;
constexpr int kShellFailure = 101;

bool automation_requested() {
  const char* value = std::getenv("TESSARINE_AUTOMATION");
  return value != nullptr && std::string_view(value) == "1";
}

// The compiled-in application context: window declarations and per-window facilities.
shell::ShellConfig build_app_context() {
  shell::ShellConfig config;
  config.product_name = "Tessarine";
  config.version = TESSARINE_VERSION;
  config.identifier = "Halvenor.Tessarine";
  config.automation = automation_requested();

  WindowOptions main_window;
  main_window.label = "main";
  main_window.url = "index.html";
  main_window.title = "Tessarine";
  main_window.width = 1040;
  main_window.height = 760;
  main_window.min_width = 860;
  main_window.min_height = 640;
  main_window.resizable = true;
  main_window.decorations = true;
  main_window.center = false;
  config.windows.push_back(main_window);

  // The platform facilities in start-up's order; self-update takes the compiled-in endpoint
  // and key (the shell supplies its restart).
  config.facilities = {"logging", "shell", "opener", "dialog", "process", "fs", "updater"};
  config.update = updater::program_update_settings({});

  const std::set<std::string> interface_facilities = {"event", "window", "dialog", "fs",     "path",
                                                      "shell", "opener", "menu",   "process"};
  for (const std::string_view label : kCommandWindows) {
    config.permissions[std::string(label)] = interface_facilities;
  }
  // The formula renderer page may exchange events and nothing else.
  config.permissions["formula-renderer"] = {"event"};
  return config;
}

[[noreturn]] void fail_shell(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(nullptr);
  std::_Exit(kShellFailure);
}

// Builds the context on a thread with an 8 MiB stack and waits for it.
shell::ShellConfig build_context_on_large_stack() {
  struct Job {
    std::optional<shell::ShellConfig> config;
    std::string error;
  } job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextThreadStack);
  pthread_t thread;
  const int created = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        auto* work = static_cast<Job*>(data);
        try {
          work->config = build_app_context();
        } catch (const std::exception& error) {
          work->error = error.what();
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  if (created != 0) {
    fail_shell(fmt::format("unable to create thread with 8MiB stack: {}", std::strerror(created)));
  }
  pthread_join(thread, nullptr);
  if (!job.config) {
    fail_shell(
        fmt::format("The generated application context failed during creation: {}", job.error));
  }
  return std::move(*job.config);
}

// Later launches on the same data directory ask, through the claim's socket, for the window.
struct HandOverWatch {
  infrastructure::InstanceClaim claim;
  std::shared_ptr<AppHandle> handle;
};

void serve_later_launches(std::optional<infrastructure::InstanceClaim> claim,
                          std::shared_ptr<AppHandle> handle) {
  if (!claim) {
    return;
  }
  // Like the shared state, the claim lives until the process ends.
  auto* watch = new HandOverWatch{std::move(*claim), std::move(handle)};
  if (watch->claim.hand_over_socket() < 0) {
    return;
  }
  g_unix_fd_add(
      watch->claim.hand_over_socket(), G_IO_IN,
      [](gint, GIOCondition, gpointer data) -> gboolean {
        auto* served = static_cast<HandOverWatch*>(data);
        const auto result = served->claim.serve_hand_over([served] {
          const auto label = bring_forward_for_another_launch(*served->handle);
          LOG_DEBUG("tessarine", "Another launch asked for the window: {}", label.value_or("none"));
        });
        if (result == infrastructure::HandOverServed::Failed) {
          LOG_WARN("tessarine", "Later launches can no longer reach this one: {}",
                   served->claim.hand_over_error());
          return G_SOURCE_REMOVE;
        }
        return G_SOURCE_CONTINUE;
      },
      watch);
}

}  // namespace

int run_shell(infrastructure::config::SharedConfig config,
              std::shared_ptr<infrastructure::concurrency::ConcurrencyController> controller,
              std::shared_ptr<storage::DatabaseManager> database,
              std::shared_ptr<infrastructure::UserSettingsState> settings,
              std::optional<infrastructure::InstanceClaim> claim) {
  // The shell, the dispatcher and the state live until the process ends; nothing is torn
  // down at exit, and tasks still running end with the process.
  auto* shared = new SharedState();
  shared->manage(std::move(controller));
  shared->manage(std::move(database));
  shared->manage(std::move(settings));

  auto* application = new shell::Application(build_context_on_large_stack());
  if (auto started = application->start(); !started) {
    fail_shell(fmt::format("error while running the application: {}", started.error()));
  }
  // The shell's first facility: from here on records reach both log targets.
  startup::logging_step(*config);
  // The version an update replaced no longer runs once the new one has started.
  updater::remove_replaced_versions_of_this_program();
  auto* dispatcher = new CommandDispatcher(application->handle());
  wire_commands(*dispatcher, *shared, std::move(config));
  application->set_command_handler(
      [dispatcher](CommandMessage message) { return dispatcher->dispatch(std::move(message)); });
  application->set_setup_hook([handle = application->handle()] { setup_hook(*handle); });
  serve_later_launches(std::move(claim), application->handle());

  const int code = application->run();
  std::fflush(nullptr);
  std::_Exit(code);
}

void show_start_message(const std::string& text) {
  // Without a display there is nobody to show it to (and the toolkit would still make its cache).
  const bool display =
      std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr;
  if (automation_requested() || !display || !gtk_init_check(nullptr, nullptr)) {
    return;
  }
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                             GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Tessarine");
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

}  // namespace tessarine::app

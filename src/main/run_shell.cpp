#include "main/run_shell.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "application.hpp"
#include "main/command_dispatcher.hpp"
#include "main/command_wiring.hpp"
#include "main/setup_hook.hpp"
#include "main/shared_state.hpp"
#include "main/startup.hpp"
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

}  // namespace

int run_shell(infrastructure::config::SharedConfig config,
              std::shared_ptr<infrastructure::concurrency::ConcurrencyController> controller,
              std::shared_ptr<storage::DatabaseManager> database,
              std::shared_ptr<infrastructure::UserSettingsState> settings) {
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

  const int code = application->run();
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace tessarine::app

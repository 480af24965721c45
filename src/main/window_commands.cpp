/*
 * Carries out the window, version and reveal commands through the application handle. The commands
 * that bring a window forward share raise_window, which sets the always-on-top flag, schedules its
 * removal, then focuses and shows the window. The reveal commands end in reveal_output_file, which
 * checks the path before the file manager is asked; maybe_reveal_file puts a setting in front of
 * it and turns its errors into log lines.
 */
#include "main/window_commands.hpp"

#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "infrastructure/logging.hpp"

namespace tessarine::app {
namespace {

constexpr std::chrono::milliseconds kOnTopPulse{100};

// The first failure ends the sequence: a refused flag schedules nothing, while a failed focus
// skips the show but leaves the reset scheduled. The reset may run after this function has
// returned, so its callback holds its own copy of `window`; `app` is held by reference.
std::expected<void, std::string> raise_window(AppHandle& app, const std::string& window) {
  if (auto result = app.set_always_on_top(window, true); !result) {
    return std::unexpected(fmt::format("Failed to set always on top: {}", result.error()));
  }
  // Clear the flag whatever happens next: a failed focus or show must not leave the window
  // stuck above every other window. A failure of the reset is ignored.
  app.run_after(kOnTopPulse, [&app, window] { (void)app.set_always_on_top(window, false); });
  if (auto result = app.focus_window(window); !result) {
    return std::unexpected(fmt::format("Failed to focus window: {}", result.error()));
  }
  if (auto result = app.show_window(window); !result) {
    return std::unexpected(fmt::format("Failed to show window: {}", result.error()));
  }
  return {};
}

}  // namespace

std::expected<std::string, std::string> bring_window_to_front(AppHandle& app,
                                                              const std::string& window) {
  if (auto raised = raise_window(app, window); !raised)
    return std::unexpected(raised.error());
  return "Window brought to front successfully";
}

std::expected<std::string, std::string> bring_window_to_front_and_navigate(
    AppHandle& app, const std::string& window, const std::string& page) {
  if (auto raised = raise_window(app, window); !raised)
    return std::unexpected(raised.error());
  // Sent after the raise, so a failure here is reported with the window already raised.
  if (auto emitted = app.emit("navigate_to_page", page); !emitted) {
    return std::unexpected(fmt::format("Failed to emit navigation event: {}", emitted.error()));
  }
  return fmt::format("Window brought to front and navigated to page: {}", page);
}

std::optional<std::string> bring_forward_for_another_launch(AppHandle& app) {
  // Only the first open window is tried: when "main" exists but cannot be raised, the answer is
  // nothing even if "preview" is open.
  for (const char* label : {"main", "preview", "preferences"}) {
    if (app.window_exists(label)) {
      if (auto raised = raise_window(app, label); !raised) {
        LOG_WARN("tessarine", "Cannot bring window {} forward: {}", label, raised.error());
        return std::nullopt;
      }
      return label;
    }
  }
  return std::nullopt;
}

std::string get_app_version() {
  return std::string(kAppVersion);
}

std::string health_check() {
  return "Desktop app is running normally";
}

std::expected<void, std::string> reveal_output_file(AppHandle& app, const std::string& path) {
  std::error_code error;
  const auto canonical = std::filesystem::canonical(path, error);
  // canonical fails on a path that does not exist and resolves symbolic links, so a link is
  // revealed as its target. A directory gets the same answer as a missing file.
  if (error || !std::filesystem::is_regular_file(canonical, error) || error) {
    return std::unexpected(std::string("FILE_NOT_FOUND"));
  }
  if (auto revealed = app.reveal_file(canonical); !revealed) {
    return std::unexpected(fmt::format("Failed to reveal output file: {}", revealed.error()));
  }
  return {};
}

std::expected<void, std::string> reveal_file_in_folder(AppHandle& app,
                                                       const std::string& file_path) {
  return reveal_output_file(app, file_path);
}

void maybe_reveal_file(AppHandle& app, const infrastructure::UserSettings& settings,
                       const std::filesystem::path& epub_path) {
  maybe_reveal_file(app, settings.open_folder_after_conversion, epub_path);
}

void maybe_reveal_file(AppHandle& app, bool open_folder_after_conversion,
                       const std::filesystem::path& epub_path) {
  if (!open_folder_after_conversion)
    return;
  if (auto revealed = reveal_output_file(app, epub_path.string()); !revealed) {
    LOG_WARN("tessarine", "Failed to reveal output file: {}", revealed.error());
  }
}

}  // namespace tessarine::app

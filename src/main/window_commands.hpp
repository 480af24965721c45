// Window, reveal and application-information commands. Each takes the application handle
// and answers its text or its error text; none touches state of its own.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "app/app_handle.hpp"
#include "infrastructure/settings.hpp"

namespace tessarine::app {

inline constexpr std::string_view kAppVersion = TESSARINE_VERSION;

// Raises `window` above all others for a moment and focuses it. The flag is cleared again
// 100 ms later (scheduled even when focus or show fails, so a window never stays on top).
std::expected<std::string, std::string> bring_window_to_front(AppHandle& app,
                                                              const std::string& window);
// The same, then emits `navigate_to_page` with `page` to every window.
std::expected<std::string, std::string> bring_window_to_front_and_navigate(
    AppHandle& app, const std::string& window, const std::string& page);

// A later launch on the same data directory asked for this program's window: the main window,
// or when it is gone the editor or the settings window, comes forward as bring_window_to_front
// brings it. Answers the label of the window, or nothing when none of them is open or it failed.
std::optional<std::string> bring_forward_for_another_launch(AppHandle& app);

std::string get_app_version();
std::string health_check();

// Shows the file selected in the system file manager. "FILE_NOT_FOUND" when the path does not
// resolve to a regular file; "Failed to reveal output file: {}" when the opener fails.
std::expected<void, std::string> reveal_output_file(AppHandle& app, const std::string& path);
std::expected<void, std::string> reveal_file_in_folder(AppHandle& app,
                                                       const std::string& file_path);
// Reveals `epub_path` when `open_folder_after_conversion` is on; failures are only logged.
// Called after a finished book is recorded, with a copy of the current settings.
void maybe_reveal_file(AppHandle& app, const infrastructure::UserSettings& settings,
                       const std::filesystem::path& epub_path);
void maybe_reveal_file(AppHandle& app, bool open_folder_after_conversion,
                       const std::filesystem::path& epub_path);

}  // namespace tessarine::app

// Platform services behind the shell's facilities: native dialogs, the opener (URLs and the
// file manager) and the program's own directory. Dialog functions run on the main thread and
// answer through their callback once the user has chosen; the opener functions may run on
// any thread and block until the request has been handed over.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "app/app_handle.hpp"

namespace tessarine::shell {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without dots; matched without regard to case
};

struct OpenDialogOptions {
  std::string title;
  bool directory = false;
  bool multiple = false;
  std::vector<FileFilter> filters;
  std::optional<std::string> default_path;
};

// A glob that matches `extension` in any letter case: "pdf" -> "*.[pP][dD][fF]".
std::string case_insensitive_pattern(const std::string& extension);

void show_open_dialog(GtkWindow* parent, const OpenDialogOptions& options,
                      std::function<void(std::vector<std::filesystem::path>)> done);
void show_message_dialog(GtkWindow* parent, const std::string& title, const std::string& text,
                         app::DialogKind kind, std::function<void()> done);
void show_ask_dialog(GtkWindow* parent, const std::string& title, const std::string& text,
                     app::DialogKind kind, std::function<void(bool)> done);

// Only http, https and mailto addresses are opened; others fail with a text.
std::expected<void, std::string> open_external_url(const std::string& url);
// A mailto address without its attach and attachment fields, also those that escaped
// separators hide: however often the result is decoded, it holds no such field. A field or an
// address that hides one goes whole. Other addresses unchanged.
std::string without_mail_attachments(const std::string& url);

// What revealing an entry shows: the entry and the folder that holds it.
struct RevealTarget {
  std::filesystem::path item;
  std::filesystem::path folder;
};
std::expected<RevealTarget, std::string> reveal_target(const std::filesystem::path& requested);
// org.freedesktop.FileManager1.ShowItems, else the parent folder in the default handler.
std::expected<void, std::string> reveal_in_file_manager(const std::filesystem::path& file);

std::optional<std::filesystem::path> program_dir();

}  // namespace tessarine::shell

/*
 * Puts GTK and GIO behind plain C++ calls that hand back values or error texts instead of GError
 * and raw lists. The dialog functions build a modal dialog, hook their callback to its response
 * through on_response and return at once; the answer comes later from the main loop. Opening an
 * address goes through a scheme check, then without_mail_attachments, then the desktop's default
 * handler. Revealing a file resolves it with reveal_target, asks a file manager over D-Bus and
 * falls back to opening the folder. No state is kept between calls.
 */
#include "platform.hpp"

#include <algorithm>
#include <cctype>
#include <memory>
#include <system_error>

#include <fmt/format.h>

namespace tessarine::shell {
namespace {

// Info leaves the switch and shares the final return, which also covers a value outside the
// enumerators.
GtkMessageType message_type(app::DialogKind kind) {
  switch (kind) {
    case app::DialogKind::Warning:
      return GTK_MESSAGE_WARNING;
    case app::DialogKind::Error:
      return GTK_MESSAGE_ERROR;
    case app::DialogKind::Info:
      break;
  }
  return GTK_MESSAGE_INFO;
}

// The error text of reveal_target, the same whether the entry or its folder cannot be resolved.
constexpr std::string_view kNotFound = "FILE_NOT_FOUND";

// Decodes %XX escapes and "+" until none is left, as a mail program that decodes again and
// again would read the text; other bytes stay as they are. An escape that a decoded byte
// completes is decoded at once, which ends where round after round over the whole text would,
// in one pass however deep the escapes are nested.
std::string fully_decoded(std::string_view text) {
  std::string decoded;
  // Decoding only shrinks the text, so this one allocation is enough.
  decoded.reserve(text.size());
  for (const char c : text) {
    decoded += c == '+' ? ' ' : c;
    // A loop, because the byte just decoded may itself be the last digit of an earlier escape: in
    // "%6%31" the "%31" becomes "1", which leaves "%61", and that becomes "a". Each round takes
    // three bytes and adds one, so it ends.
    while (decoded.size() >= 3 && decoded[decoded.size() - 3] == '%' &&
           g_ascii_isxdigit(decoded[decoded.size() - 2]) && g_ascii_isxdigit(decoded.back())) {
      const auto byte = static_cast<char>(g_ascii_xdigit_value(decoded[decoded.size() - 2]) * 16 +
                                          g_ascii_xdigit_value(decoded.back()));
      decoded.resize(decoded.size() - 3);
      decoded += byte == '+' ? ' ' : byte;
    }
  }
  return decoded;
}

// Where a lax mail program may end a field.
constexpr std::string_view kFieldSeparators = "&;?#";

// Whether a field is an attachment: its name, without blanks or control characters around it,
// in any letter case.
bool is_attachment_field(std::string_view field) {
  // Without a "=" find gives npos and the whole field counts as the name.
  std::string_view name = field.substr(0, field.find('='));
  // The cast keeps bytes from 0x80 up from being negative where char is signed; they would
  // otherwise count as control characters and be trimmed.
  while (!name.empty() && static_cast<unsigned char>(name.front()) <= ' ')
    name.remove_prefix(1);
  while (!name.empty() && static_cast<unsigned char>(name.back()) <= ' ')
    name.remove_suffix(1);
  const auto is = [name](std::string_view word) {
    // The lengths are compared first: the views are not null-terminated, and a bare prefix match
    // would accept "attachments".
    return name.size() == word.size() &&
           g_ascii_strncasecmp(name.data(), word.data(), word.size()) == 0;
  };
  return is("attach") || is("attachment");
}

// Whether a piece of a mailto address, fully decoded and split at the separators its escapes
// hide, holds an attachment field. An address is no field itself, only what follows it is.
bool hides_attachment(std::string_view piece, bool is_address) {
  // `rest` is a view into this string, so it has to stay a named local for the whole loop.
  const std::string decoded = fully_decoded(piece);
  std::string_view rest = decoded;
  // `first` marks the text before the first separator. For the address "a@b%3Fattach=x" the
  // decoded text is "a@b?attach=x": "a@b" is skipped as the address, then "attach=x" is found.
  for (bool first = true;; first = false) {
    const auto end = rest.find_first_of(kFieldSeparators);
    if (!(first && is_address) && is_attachment_field(rest.substr(0, end)))
      return true;
    if (end == std::string_view::npos)
      return false;
    // After a trailing separator `rest` is empty; one more round sees an empty name, which matches
    // nothing, and ends.
    rest.remove_prefix(end + 1);
  }
}

// Takes ownership of `error` and frees it, so the caller must not use it afterwards. Null is
// accepted and gives a general text.
std::string take_error(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  if (error != nullptr)
    g_error_free(error);
  // The message was copied above, before the error that owned it was freed.
  return text;
}

template <class Callback>
void on_response(GtkWidget* dialog, Callback callback) {
  // The signal carries just one pointer, so the callback moves to the heap and belongs to the
  // signal connection. GLib deletes it when the closure is finalized, and it holds the closure
  // while a handler runs; a callback may therefore destroy its own dialog and still use its
  // captures.
  auto* holder = new Callback(std::move(callback));
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* self, gint response, gpointer data) {
        (*static_cast<Callback*>(data))(self, response);
      }),
      holder, [](gpointer data, GClosure*) { delete static_cast<Callback*>(data); },
      GConnectFlags{});
}

}  // namespace

std::string case_insensitive_pattern(const std::string& extension) {
  std::string pattern = "*.";
  // Unsigned, since std::isalpha and its kin are undefined for negative values other than EOF.
  for (unsigned char c : extension) {
    if (std::isalpha(c)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(c));
      pattern += static_cast<char>(std::toupper(c));
      pattern += ']';
    } else if (c == '[' || c == ']' || c == '*' || c == '?') {
      // Inside brackets a glob character stands for itself: "a*" gives "*.[aA][*]", which does not
      // match "abc".
      pattern += '[';
      pattern += static_cast<char>(c);
      pattern += ']';
    } else {
      // Digits and other characters have no case and go in bare: "mp3" gives "*.[mM][pP]3".
      pattern += static_cast<char>(c);
    }
  }
  return pattern;
}

void show_open_dialog(GtkWindow* parent, const OpenDialogOptions& options,
                      std::function<void(std::vector<std::filesystem::path>)> done) {
  const auto action =
      options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      options.title.empty() ? nullptr : options.title.c_str(), parent, action, "_Cancel",
      GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, options.multiple);
  // Keeps the choice to local files, because the answer is read as file names and not as URIs.
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (options.default_path)
    gtk_file_chooser_set_current_folder(chooser, options.default_path->c_str());
  for (const auto& filter : options.filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const auto& extension : filter.extensions) {
      gtk_file_filter_add_pattern(gtk_filter, case_insensitive_pattern(extension).c_str());
    }
    // The chooser takes over the filter's floating reference, so there is nothing to release here.
    gtk_file_chooser_add_filter(chooser, gtk_filter);
  }
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  on_response(dialog, [done = std::move(done)](GtkDialog* self, gint response) {
    // Stays empty on cancel or when the dialog is closed, so `done` runs in these cases too, with
    // no paths.
    std::vector<std::filesystem::path> picked;
    if (response == GTK_RESPONSE_ACCEPT) {
      // The list and its strings belong to the caller: each name is copied into a path and freed,
      // then the list cells are freed.
      GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(self));
      for (GSList* item = files; item != nullptr; item = item->next) {
        picked.emplace_back(static_cast<char*>(item->data));
        g_free(item->data);
      }
      g_slist_free(files);
    }
    // The names have to be read before this, as the chooser is gone afterwards. `done` comes last,
    // so it may open another dialog without this one still on screen.
    gtk_widget_destroy(GTK_WIDGET(self));
    done(std::move(picked));
  });
  gtk_widget_show(dialog);
}

void show_message_dialog(GtkWindow* parent, const std::string& title, const std::string& text,
                         app::DialogKind kind, std::function<void()> done) {
  // The text goes in as an argument of "%s"; as the format itself, a percent sign in it would be
  // read as a conversion.
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, message_type(kind),
                                             GTK_BUTTONS_OK, "%s", text.c_str());
  if (!title.empty())
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  // The response is ignored: the OK button and closing the dialog both lead to `done`.
  on_response(dialog, [done = std::move(done)](GtkDialog* self, gint) {
    gtk_widget_destroy(GTK_WIDGET(self));
    done();
  });
  gtk_widget_show(dialog);
}

void show_ask_dialog(GtkWindow* parent, const std::string& title, const std::string& text,
                     app::DialogKind kind, std::function<void(bool)> done) {
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, message_type(kind),
                                             GTK_BUTTONS_YES_NO, "%s", text.c_str());
  if (!title.empty())
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  on_response(dialog, [done = std::move(done)](GtkDialog* self, gint response) {
    gtk_widget_destroy(GTK_WIDGET(self));
    // Anything but the Yes button, closing the dialog included, counts as no.
    done(response == GTK_RESPONSE_YES);
  });
  gtk_widget_show(dialog);
}

std::expected<void, std::string> open_external_url(const std::string& url) {
  // Null when the text has no valid scheme; `kind` then matches none of the allowed names and the
  // address is refused.
  std::unique_ptr<char, decltype(&g_free)> scheme(g_uri_parse_scheme(url.c_str()), g_free);
  std::unique_ptr<char, decltype(&g_free)> lower(
      scheme ? g_ascii_strdown(scheme.get(), -1) : nullptr, g_free);
  // A view into `lower`, which must live as long as `kind` is used.
  const std::string_view kind = lower ? lower.get() : "";
  if (kind != "http" && kind != "https" && kind != "mailto") {
    return std::unexpected(fmt::format("Not allowed to open {}", url));
  }
  // Has an effect on mailto addresses alone; http and https come back as they are.
  const std::string address = without_mail_attachments(url);
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error)) {
    return std::unexpected(take_error(error));
  }
  return {};
}

// Rebuilds the address from the pieces that may stay: first the comma-separated addresses, then
// the fields after the first "?". "mailto:a@b,c@d%3Fattach=/x?subject=Hi&attach=/y&body=B" becomes
// "mailto:a@b?subject=Hi&body=B". Raw commas and separators cannot be part of a %XX escape, so no
// escape spans two pieces and each can be judged alone.
std::string without_mail_attachments(const std::string& url) {
  constexpr std::string_view kScheme = "mailto:";
  if (url.size() < kScheme.size() ||
      g_ascii_strncasecmp(url.c_str(), kScheme.data(), kScheme.size()) != 0) {
    return url;
  }
  const std::string_view text = url;
  const auto query = text.find('?');
  bool removed = false;
  // Every address that hides no field keeps its place in the list.
  std::string kept(text.substr(0, kScheme.size()));
  const std::string_view addresses =
      text.substr(kScheme.size(), query == std::string_view::npos ? query : query - kScheme.size());
  bool first_address = true;
  for (std::size_t start = 0;;) {
    const auto end = addresses.find(',', start);
    const std::string_view address =
        addresses.substr(start, end == std::string_view::npos ? end : end - start);
    if (hides_attachment(address, true)) {
      removed = true;
    } else {
      // The comma goes before a kept address unless it is the first one kept, so dropping the
      // first leaves no leading comma. Empty entries are kept as well: "a,,b" stays "a,,b".
      kept += first_address ? "" : ",";
      kept += address;
      first_address = false;
    }
    if (end == std::string_view::npos)
      break;
    start = end + 1;
  }
  if (query == std::string_view::npos)
    return removed ? kept : url;
  // Fields end at "&", and also at ";", "?" and "#", where a lax mail program may split them;
  // every kept field keeps the separator it had, so the rest of the address stays as it was.
  bool query_open = false;  // a "?" has been written
  bool in_fragment = false;
  std::size_t start = query + 1;
  // The separator in front of the current field, carried over from the end of the previous one.
  char separator = '?';
  for (;;) {
    const auto end = text.find_first_of(kFieldSeparators, start);
    const std::string_view field =
        text.substr(start, end == std::string_view::npos ? end : end - start);
    const bool attachment = hides_attachment(field, false);
    removed = removed || attachment;
    if (separator == '#') {
      in_fragment = true;
      // The "#" is written even if its field is dropped, so later fields stay in the fragment and
      // do not move into the query.
      kept += '#';
      if (!attachment)
        kept += field;
    } else if (!attachment) {
      // The first kept field gets the "?" whatever stood before it: "?attach=/x&body=B" becomes
      // "?body=B". In a fragment a field keeps its own separator, as a "?" there would open no
      // query.
      kept += query_open || in_fragment ? separator : '?';
      kept += field;
      query_open = true;
    }
    if (end == std::string_view::npos)
      break;
    separator = text[end];
    start = end + 1;
  }
  return removed ? kept : url;
}

std::expected<RevealTarget, std::string> reveal_target(const std::filesystem::path& requested) {
  // On disk, links and ".." resolved: a lexical clean-up would take "FILE/" or "FILE/x" for
  // the folder FILE and open the file FILE itself.
  std::error_code error;
  // Fails if the entry does not exist, so a target that is returned was present at this moment.
  auto item = std::filesystem::canonical(requested, error);
  if (error)
    return std::unexpected(std::string(kNotFound));
  // The root has no relative part and no folder above it, so it serves as its own folder.
  // "/a/b.txt" gives "/a".
  auto folder = item.has_relative_path() ? item.parent_path() : item;
  if (!std::filesystem::is_directory(folder, error) || error)
    return std::unexpected(std::string(kNotFound));
  // `item` may be moved only now, after the folder was derived from it.
  return RevealTarget{std::move(item), std::move(folder)};
}

std::expected<void, std::string> reveal_in_file_manager(const std::filesystem::path& file) {
  const auto target = reveal_target(file);
  if (!target)
    return std::unexpected(target.error());
  GError* error = nullptr;
  std::unique_ptr<char, decltype(&g_free)> uri(
      g_filename_to_uri(target->item.c_str(), nullptr, &error), g_free);
  if (!uri)
    return std::unexpected(take_error(error));

  // Without a session bus this is null and the folder is opened instead. Bus errors are not
  // collected, which leaves `error` null for the calls further down.
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    // The "^as" format reads the array up to its null entry.
    const char* uris[] = {uri.get(), nullptr};
    // Blocks the calling thread for up to 5000 ms; a null result means the call failed or timed
    // out.
    GVariant* result = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    g_object_unref(bus);
    if (result != nullptr) {
      g_variant_unref(result);
      return {};
    }
  }
  // No file manager on the bus: open the folder that holds the file.
  std::unique_ptr<char, decltype(&g_free)> folder(
      g_filename_to_uri(target->folder.c_str(), nullptr, &error), g_free);
  if (!folder)
    return std::unexpected(take_error(error));
  if (!g_app_info_launch_default_for_uri(folder.get(), nullptr, &error)) {
    return std::unexpected(take_error(error));
  }
  return {};
}

std::optional<std::filesystem::path> program_dir() {
  std::error_code error;
  // The link names the running executable itself, so the answer depends neither on the working
  // directory nor on how the program was called.
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || !program.has_parent_path())
    return std::nullopt;
  return program.parent_path();
}

}  // namespace tessarine::shell

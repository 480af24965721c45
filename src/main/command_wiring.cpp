/*
 * Connects command names to the functions that serve them by binding small lambdas that read
 * checked arguments, call the function and turn its result into an outcome. Shared services are
 * fetched once during wiring and captured as shared pointers, so the handlers keep them alive.
 * Where a needed service is null, its commands stay unbound and the dispatcher answers that they
 * are not available yet. Everything runs from wire_commands, which must finish before commands are
 * dispatched.
 */
#include "main/command_wiring.hpp"

#include "auth/mistral_key_commands.hpp"
#include "infrastructure/concurrency.hpp"
#include "infrastructure/settings.hpp"
#include "main/cancel_command.hpp"
#include "main/conversion_services.hpp"
#include "main/convert_pdf_command.hpp"
#include "main/library_commands.hpp"
#include "main/preview_commands.hpp"
#include "main/preview_history_sources.hpp"
#include "main/preview_preparation_commands.hpp"
#include "main/settings_commands.hpp"
#include "main/support_commands.hpp"
#include "main/update_commands.hpp"
#include "main/window_commands.hpp"
#include "pdf/page_count_command.hpp"
#include "storage/database.hpp"

namespace tessarine::app {
namespace {

using infrastructure::UserSettingsState;
using storage::DatabaseManager;

// Turns a handler's text-or-error into the dispatcher's outcome.
CommandOutcome text_outcome(std::expected<std::string, std::string> result) {
  // The error text goes on unchanged, while a success becomes a JSON string.
  if (!result)
    return std::unexpected(std::move(result.error()));
  // Parentheses are deliberate here: with braces the JSON library can read the value as a
  // one-element list and produce an array.
  return nlohmann::ordered_json(std::move(*result));
}

// These handlers capture nothing and take the shell's handle from the call, so they are bound
// whatever shared state exists.
void wire_window_commands(CommandDispatcher& dispatcher) {
  dispatcher.bind("get_app_version",
                  [](const CommandCall&) -> CommandOutcome { return get_app_version(); });
  dispatcher.bind("health_check",
                  [](const CommandCall&) -> CommandOutcome { return health_check(); });
  // The label of the calling window is passed along, so the function knows which window asked.
  dispatcher.bind("bring_window_to_front", [](const CommandCall& call) {
    return text_outcome(bring_window_to_front(*call.app, call.window));
  });
  dispatcher.bind("bring_window_to_front_and_navigate", [](const CommandCall& call) {
    return text_outcome(
        bring_window_to_front_and_navigate(*call.app, call.window, call.args.text("page")));
  });
  dispatcher.bind("reveal_file_in_folder", [](const CommandCall& call) -> CommandOutcome {
    if (auto revealed = reveal_file_in_folder(*call.app, call.args.text("filePath")); !revealed) {
      return std::unexpected(revealed.error());
    }
    // Success has no data to return, so the answer is a JSON null.
    return nullptr;
  });
}

void wire_settings_commands(CommandDispatcher& dispatcher,
                            const std::shared_ptr<UserSettingsState>& settings) {
  // Bound ahead of the null check because it needs no settings; it works even when the settings
  // state is missing.
  dispatcher.bind("get_device_id", [](const CommandCall&) { return get_device_id(); });
  if (!settings)
    return;
  dispatcher.bind("get_user_settings",
                  [settings](const CommandCall&) { return get_user_settings(*settings); });
  // The dispatcher treats the settings argument as one record and leaves its fields to this
  // handler. Reading and path checking both come before the save, so a refused record changes
  // nothing, and both failures are reported under the key settings.
  dispatcher.bind("save_user_settings", [settings](const CommandCall& call) -> CommandOutcome {
    auto read = infrastructure::public_user_settings_from_json(call.args.record("settings"));
    if (!read)
      return std::unexpected(call.args.invalid("settings", read.error()));
    // The dispatcher's Path kind covers top-level arguments only, so a path inside the record has
    // to be checked by hand. An absent directory skips the check.
    if (read->output_directory) {
      if (auto path = check_path_text(*read->output_directory); !path)
        return std::unexpected(call.args.invalid("settings", path.error()));
    }
    return save_user_settings(*settings, *read);
  });
  dispatcher.bind("get_mistral_key_status", [settings](const CommandCall&) {
    return auth::get_mistral_key_status(*settings);
  });
  dispatcher.bind("save_mistral_api_key", [settings](const CommandCall& call) {
    return auth::save_mistral_api_key(*settings, call.args.text("apiKey"));
  });
  dispatcher.bind("remove_mistral_api_key", [settings](const CommandCall&) {
    return auth::remove_mistral_api_key(*settings);
  });
  dispatcher.bind("test_mistral_api_key",
                  [settings](const CommandCall&) { return auth::test_mistral_api_key(*settings); });
}

// All of these need the database, so a null one leaves the whole group unbound.
void wire_library_commands(CommandDispatcher& dispatcher,
                           const std::shared_ptr<DatabaseManager>& database) {
  if (!database)
    return;
  // The limit may be absent or null, so it is handed on as an optional and the query function
  // deals with a missing value.
  dispatcher.bind("get_conversion_history", [database](const CommandCall& call) {
    return get_conversion_history(*database, call.args.optional_int64("limit"));
  });
  dispatcher.bind("get_pdf_history_items", [database](const CommandCall& call) {
    // The preview sessions are asked for inside the handler, so each call sees the list as it
    // stands then and not as it was during wiring.
    return get_pdf_history_items(*database, preview_store_sessions(),
                                 call.args.optional_int64("limit"));
  });
  dispatcher.bind("get_conversion_statistics",
                  [database](const CommandCall&) { return get_conversion_statistics(*database); });
  dispatcher.bind("get_ebooks_library", [database](const CommandCall& call) {
    return get_ebooks_library(*database, call.args.optional_int64("limit"));
  });
  dispatcher.bind("update_ebook_favorite", [database](const CommandCall& call) {
    return update_ebook_favorite(*database, call.args.text("ebookId"),
                                 call.args.boolean("isFavorite"));
  });
  dispatcher.bind("update_ebook_tags", [database](const CommandCall& call) {
    return update_ebook_tags(*database, call.args.text("ebookId"), call.args.texts("tags"));
  });
  // Notes are optional text, so a missing value reaches the update as an empty optional, distinct
  // from an empty string.
  dispatcher.bind("update_ebook_notes", [database](const CommandCall& call) {
    return update_ebook_notes(*database, call.args.text("ebookId"),
                              call.args.optional_text("notes"));
  });
  dispatcher.bind("update_ebook_last_accessed", [database](const CommandCall& call) {
    return update_ebook_last_accessed(*database, call.args.text("ebookId"));
  });
  dispatcher.bind("delete_ebook_from_library", [database](const CommandCall& call) {
    return delete_ebook_from_library(*database, call.args.text("ebookId"),
                                     call.args.boolean("deleteFile"));
  });
  dispatcher.bind("search_ebooks", [database](const CommandCall& call) {
    return search_ebooks(*database, call.args.text("query"));
  });
}

// Cancelling works through the controller that wire_commands also hands to the direct conversion;
// the two must share one instance for a cancel to reach running work.
void wire_conversion_commands(
    CommandDispatcher& dispatcher, const SharedConfig& config,
    const std::shared_ptr<infrastructure::concurrency::ConcurrencyController>& controller) {
  if (!controller)
    return;
  dispatcher.bind("cancel_pdf_conversion", [config, controller](const CommandCall&) {
    return cancel_pdf_conversion(*controller, *config);
  });
}

void wire_pdf_commands(CommandDispatcher& dispatcher) {
  dispatcher.bind("get_pdf_page_count", [](const CommandCall& call) -> CommandOutcome {
    // The argument has the kind Path, so a name with a NUL byte was refused before this handler
    // ran.
    auto count = pdf::commands::get_pdf_page_count(call.args.text("pdfPath"));
    if (!count)
      return std::unexpected(std::move(count.error()));
    return nlohmann::ordered_json(*count);
  });
}

// The direct conversion. Its services are made per call.
void wire_direct_conversion_command(
    CommandDispatcher& dispatcher, const SharedConfig& config,
    const std::shared_ptr<infrastructure::concurrency::ConcurrencyController>& controller,
    const std::shared_ptr<DatabaseManager>& database,
    const std::shared_ptr<UserSettingsState>& settings) {
  // The conversion needs all three services; if even one is null the command stays unbound, so the
  // handler can use them without further checks.
  if (!controller || !database || !settings)
    return;
  dispatcher.bind(
      "convert_pdf_to_epub",
      [config, controller, database, settings](const CommandCall& call) -> CommandOutcome {
        // The record's fields are read here, before any service is built, and a failure is
        // reported as an invalid request argument.
        auto request = PdfRequest::from_command(call.args.record("request"));
        if (!request)
          return std::unexpected(call.args.invalid("request", request.error()));
        // call.app is a reference into the dispatcher. Copying the shared pointer lets the
        // callbacks below own the handle for themselves.
        std::shared_ptr<AppHandle> app = call.app;
        auto services = direct_conversion_services(
            config, controller, database, settings, window_events(app), formula_renderer(app),
            [app](const infrastructure::UserSettings& copy, const std::filesystem::path& epub) {
              // Receives the settings and the finished path from the conversion, and the shell
              // handle from the capture.
              maybe_reveal_file(*app, copy, epub);
            });
        return convert_pdf_to_epub(*request, services);
      });
}

// The maker's support services.
void wire_support_commands(CommandDispatcher& dispatcher, const SharedConfig& config) {
  dispatcher.bind("get_latest_app_notification",
                  [config](const CommandCall&) { return get_latest_app_notification(*config); });
  dispatcher.bind("report_app_notification_read", [config](const CommandCall& call) {
    // unsigned_int returns 64 bits, which covers the full range of the Unsigned64 kind declared
    // for version.
    return report_app_notification_read(*config, call.args.unsigned_int("version"));
  });
  dispatcher.bind("submit_contact_message", [config](const CommandCall& call) {
    return submit_contact_message(*config, call.args.text("message"),
                                  call.args.optional_text("website"));
  });
}

// The update commands reach the self-update facility through the shell's handle.
void wire_update_commands(CommandDispatcher& dispatcher) {
  dispatcher.bind("check_for_updates", [](const CommandCall& call) -> CommandOutcome {
    return check_for_updates(*call.app);
  });
  // Made once per wiring and shared by every call of install_update, so state left in the slot by
  // one call is seen by the next. Creating it inside the handler would give each call a fresh
  // slot.
  auto installs = std::make_shared<UpdateInstallSlot>();
  dispatcher.bind("install_update", [installs](const CommandCall& call) -> CommandOutcome {
    // Without an answer the program is restarting; only a test's shell returns from that.
    return install_update(*call.app, *installs).value_or(nullptr);
  });
}

}  // namespace

// Services are looked up in the shared state now, so they must already be there; one added later
// is not picked up by the handlers that capture it here. The order of the groups matters only if
// two bind the same name, when the later one wins.
void wire_commands(CommandDispatcher& dispatcher, const SharedState& state, SharedConfig config) {
  wire_window_commands(dispatcher);
  wire_settings_commands(dispatcher, state.get<UserSettingsState>());
  wire_library_commands(dispatcher, state.get<DatabaseManager>());
  wire_conversion_commands(dispatcher, config,
                           state.get<infrastructure::concurrency::ConcurrencyController>());
  wire_pdf_commands(dispatcher);
  wire_support_commands(dispatcher, config);
  wire_update_commands(dispatcher);
  wire_preview_commands(dispatcher, state);
  wire_direct_conversion_command(dispatcher, config,
                                 state.get<infrastructure::concurrency::ConcurrencyController>(),
                                 state.get<DatabaseManager>(), state.get<UserSettingsState>());
  wire_preview_preparation_commands(dispatcher, state, config);
}

}  // namespace tessarine::app

/*
 * Looks up each incoming command in one static table, checks the calling window and then the
 * arguments, runs the bound handler and answers through the message's reply handle. dispatch
 * decides whether the work happens on the delivering thread or in a spawned task; run does the
 * rest in both cases. Handlers must be bound before messages arrive, because the handler map is
 * read without a lock.
 */
#include "main/command_dispatcher.hpp"

#include <algorithm>
#include <exception>

#include <fmt/format.h>

#include "infrastructure/logging.hpp"
#include "infrastructure/task_pool.hpp"

namespace tessarine::app {
namespace {

using enum CommandMode;
using enum ArgKind;

const std::vector<CommandEntry>& table() {
  // Built once, on first use, and never changed afterwards. Pointers to its entries therefore stay
  // valid for spawned tasks, and the names can be plain views of string literals.
  static const std::vector<CommandEntry> kCommands = {
      {"get_user_settings", Sync, {}},
      {"save_user_settings", Sync, {{"settings", Record}}},
      {"get_mistral_key_status", Sync, {}},
      {"save_mistral_api_key", Async, {{"apiKey", Text}}},
      {"remove_mistral_api_key", Sync, {}},
      {"test_mistral_api_key", Async, {}},
      {"convert_pdf_to_epub", Async, {{"request", Record}}},
      {"prepare_pdf_preview", Async, {{"request", Record}}},
      {"list_pdf_preview_sessions", Sync, {}},
      {"resume_pdf_preview_preparation", Async, {{"sessionId", Text}}},
      {"get_pdf_preview_session", Async, {{"sessionId", Text}}},
      {"get_pdf_preview_page", Sync, {{"sessionId", Text}, {"pageIndex", Unsigned}}},
      {"save_pdf_preview_page", Sync, {{"request", Record}}},
      {"update_pdf_preview_settings", Sync, {{"request", Record}}},
      {"search_pdf_preview", Sync, {{"sessionId", Text}, {"query", Text}}},
      {"save_pdf_preview_draft", Sync, {{"sessionId", Text}}},
      {"discard_pdf_preview_working", Sync, {{"sessionId", Text}}},
      {"find_pdf_preview_page", Sync, {{"sessionId", Text}, {"sourcePageNumber", Unsigned32}}},
      {"finalize_pdf_preview", Async, {{"request", Record}}},
      {"discard_pdf_preview", Async, {{"sessionId", Text}}},
      {"cancel_pdf_conversion", Async, {}},
      {"get_pdf_page_count", Async, {{"pdfPath", Path}}},
      {"get_app_version", Async, {}},
      {"get_latest_app_notification", Async, {}},
      {"report_app_notification_read", Async, {{"version", Unsigned64}}},
      {"health_check", Async, {}},
      {"get_conversion_history", Async, {{"limit", OptionalInt64}}},
      {"get_pdf_history_items", Async, {{"limit", OptionalInt64}}},
      {"get_conversion_statistics", Async, {}},
      {"get_ebooks_library", Async, {{"limit", OptionalInt64}}},
      {"update_ebook_favorite", Async, {{"ebookId", Text}, {"isFavorite", Bool}}},
      {"update_ebook_tags", Async, {{"ebookId", Text}, {"tags", TextList}}},
      {"update_ebook_notes", Async, {{"ebookId", Text}, {"notes", OptionalText}}},
      {"update_ebook_last_accessed", Async, {{"ebookId", Text}}},
      {"delete_ebook_from_library", Async, {{"ebookId", Text}, {"deleteFile", Bool}}},
      {"search_ebooks", Async, {{"query", Text}}},
      {"bring_window_to_front", Async, {}},
      {"bring_window_to_front_and_navigate", Async, {{"page", Text}}},
      {"get_device_id", Sync, {}},
      {"check_for_updates", Async, {}},
      {"install_update", Async, {}},
      {"submit_contact_message", Async, {{"message", Text}, {"website", OptionalText}}},
      {"reveal_file_in_folder", Sync, {{"filePath", Path}}},
  };
  return kCommands;
}

}  // namespace

std::span<const CommandEntry> command_table() {
  return table();
}

// The label must match exactly; an empty or unknown one is refused.
bool may_call_commands(std::string_view window) {
  return std::find(kCommandWindows.begin(), kCommandWindows.end(), window) != kCommandWindows.end();
}

// A linear scan with an exact match. The returned pointer refers to the static table, so callers
// may keep it; null means the name is not listed.
const CommandEntry* find_command(std::string_view name) {
  for (const CommandEntry& entry : table()) {
    if (entry.name == name)
      return &entry;
  }
  return nullptr;
}

CommandDispatcher::CommandDispatcher(std::shared_ptr<AppHandle> app, TaskSpawner spawn)
    : app_(std::move(app)), spawn_(std::move(spawn)) {
  // An empty std::function throws when called, so a missing spawner is replaced here and dispatch
  // can call spawn_ without a check.
  if (!spawn_) {
    spawn_ = [](std::function<void()> task) {
      infrastructure::TaskPool::shared().spawn(std::move(task));
    };
  }
}

bool CommandDispatcher::bind(std::string_view name, CommandHandler handler) {
  if (find_command(name) == nullptr)
    return false;
  // A second binding for the same name replaces the first.
  handlers_.insert_or_assign(std::string(name), std::move(handler));
  return true;
}

bool CommandDispatcher::dispatch(CommandMessage message) const {
  // The name is looked up before the window is checked, so an unlisted name returns false even
  // from a window that may not call commands.
  const CommandEntry* entry = find_command(message.name);
  if (entry == nullptr)
    return false;
  if (!may_call_commands(message.window)) {
    message.reply->reject(fmt::format("{} not allowed on window {}", entry->name, message.window));
    return true;
  }
  if (entry->mode == Sync) {
    run(*entry, message);
  } else {
    // The task owns the message, so the call outlives the channel's delivery.
    spawn_([this, entry, message = std::move(message)] { run(*entry, message); });
  }
  return true;
}

// Each path ends in one resolve or one reject. On the async road the caller's task keeps the
// message alive until this returns.
void CommandDispatcher::run(const CommandEntry& entry, const CommandMessage& message) const {
  for (const ArgumentRule& arg : entry.args) {
    // Arguments are checked before the handler is looked up, so a listed command without a handler
    // still reports a bad argument first. With two bad arguments, such as sessionId and pageIndex,
    // only sessionId is named.
    if (auto checked = check_argument(entry.name, message.arguments, arg); !checked) {
      message.reply->reject(std::move(checked.error()));
      return;
    }
  }
  // The map's transparent comparator lets the string view be searched without building a string.
  const auto handler = handlers_.find(entry.name);
  if (handler == handlers_.end()) {
    message.reply->reject(fmt::format("Command {} is not available yet", entry.name));
    return;
  }
  // Holds a reference to the message's arguments, so it must not outlive this call.
  const CommandArgs args(entry.name, message.arguments);
  CommandOutcome outcome;
  try {
    outcome = handler->second(CommandCall{args, message.window, app_});
  } catch (const std::exception& error) {
    // A library exception that escaped a handler must not take the process down.
    LOG_ERROR("tessarine", "Command {} failed unexpectedly: {}", entry.name, error.what());
    outcome = std::unexpected(fmt::format("Command {} failed: {}", entry.name, error.what()));
  }
  if (outcome) {
    message.reply->resolve(std::move(*outcome));
  } else {
    message.reply->reject(std::move(outcome.error()));
  }
}

}  // namespace tessarine::app

// The preview editor's commands: thin wrappers over the preview store that answer its records
// as compact JSON and a failure as the AppError's display text, and the export and the discard,
// which also bring the conversion history and the library up to date. The dispatcher's table
// says where each runs: the page, settings, search, draft and list commands on the interface's
// thread, the export and the discard as tasks.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/command_result.hpp"
#include "infrastructure/settings.hpp"
#include "main/command_dispatcher.hpp"
#include "main/shared_state.hpp"
#include "pdf/preview/page_access.hpp"
#include "pdf/preview/preview_settings.hpp"
#include "pdf/preview/snapshots.hpp"
#include "storage/database.hpp"

namespace tessarine::app {

struct FinalizePreviewRequest {
  std::string session_id;
};

// The `request` records, each an object or an array of its values in field order. The error is
// the reader's message, for the dispatcher's "invalid args" text.
std::expected<FinalizePreviewRequest, std::string> finalize_request_from_command(
    const nlohmann::json& value);
std::expected<pdf::preview::SavePreviewPageRequest, std::string> save_page_request_from_command(
    const nlohmann::json& value);
// `remove_cover` may be left off the end of the array form, as it may be left out of an object.
std::expected<pdf::preview::UpdatePreviewSettingsRequest, std::string>
settings_request_from_command(const nlohmann::json& value);

CommandResult list_pdf_preview_sessions();
CommandResult get_pdf_preview_page(std::string session_id, std::uint64_t page_index);
CommandResult save_pdf_preview_page(pdf::preview::SavePreviewPageRequest request);
CommandResult update_pdf_preview_settings(pdf::preview::UpdatePreviewSettingsRequest request);
CommandResult search_pdf_preview(std::string session_id, std::string query);
CommandResult save_pdf_preview_draft(std::string session_id);
CommandResult discard_pdf_preview_working(std::string session_id);
CommandResult find_pdf_preview_page(std::string session_id, std::uint32_t source_page_number);

struct FinalizePreviewServices {
  std::shared_ptr<storage::DatabaseManager> database;
  std::shared_ptr<infrastructure::UserSettingsState> settings;
  // Reveals the finished book when the settings ask for it; may be empty.
  std::function<void(const infrastructure::UserSettings&, const std::filesystem::path&)>
      reveal_file;
  // Told each step done, the export's and the bookkeeping's ("history titled", "history
  // marked", "library recorded"); tests stop the process there. May be empty.
  pdf::preview::SnapshotStepObserver observe;
};

// Answers ConvertResponse {true, "EPUB generated successfully", file_path, filename}. Failures:
// the display text of the export's or the database's error (the session is "ready" again); once
// the book is written and recorded, a failed commit says so: "The EPUB was saved to {} and
// added to the library, but the preview could not be updated: {}".
CommandResult finalize_pdf_preview(const FinalizePreviewRequest& request,
                                   const FinalizePreviewServices& services);

// Removes the session and marks its history row "failed" with "preview_discarded"; null. An
// export of the session running in this process is finished (and recorded) first.
CommandResult discard_pdf_preview(std::string_view session_id, storage::DatabaseManager& database);

// Binds the preview commands above to the dispatcher. Commands whose shared state is missing
// stay unbound.
void wire_preview_commands(CommandDispatcher& dispatcher, const SharedState& state);

}  // namespace tessarine::app

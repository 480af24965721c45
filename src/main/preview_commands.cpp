/*
 * Answers the preview editor's commands: request records become typed requests, store results
 * become JSON, and errors become their display text. Most commands pass straight to the preview
 * store, while the export and the discard also write to the database. The export keeps a fixed
 * order: write the EPUB, title and mark the history row, record the library book, then commit the
 * session. A database failure on the way puts the session back, but a failed commit leaves the
 * recorded book in place. wire_preview_commands binds the commands by name, as far as the shared
 * state holds what they need.
 */
#include "main/preview_commands.hpp"

#include <array>
#include <span>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "infrastructure/logging.hpp"
#include "main/command_args.hpp"
#include "main/pdf_request.hpp"
#include "main/window_commands.hpp"
#include "pdf/preview/discard.hpp"
#include "pdf/preview/export.hpp"
#include "pdf/preview/search.hpp"
#include "pdf/preview/session_list.hpp"

namespace tessarine::app {
namespace {

using infrastructure::AppError;
using nlohmann::json;
using nlohmann::ordered_json;

// Turns a store result holding one record, or nothing, into a command's answer. The unqualified
// to_json is looked up in the record's own namespace when the template is instantiated, so a new
// record type needs its to_json there.
template <class T>
CommandResult answer(infrastructure::Result<T> result) {
  if (!result) {
    return std::unexpected(result.error().display());
  }
  // A void result has no value to hand to to_json, so its success is answered as null. The branch
  // must be `if constexpr`, or the other one would fail to compile for void.
  if constexpr (std::is_void_v<T>) {
    return ordered_json(nullptr);
  } else {
    return to_json(*result);
  }
}

// Handles errors as answer does but sends the whole vector through to_json_array, so that finding
// nothing stays a success and is not mistaken for a failure.
template <class T>
CommandResult answer_list(infrastructure::Result<std::vector<T>> result) {
  if (!result) {
    return std::unexpected(result.error().display());
  }
  return pdf::preview::to_json_array(*result);
}

}  // namespace

// Checks the shape of the record first, then the presence of the id, then its type, each with its
// own message. A null id counts as present: {"session_id": null} is answered with "invalid type",
// and {} with "missing field `session_id`". An empty string is let through to the export.
std::expected<FinalizePreviewRequest, std::string> finalize_request_from_command(
    const json& value) {
  static constexpr std::array<std::string_view, 1> kFields = {"session_id"};
  auto object = record_as_object(value, kFields, "FinalizePreviewRequest");
  if (!object) {
    return std::unexpected(std::move(object.error()));
  }
  const auto id = object->find("session_id");
  if (id == object->end()) {
    return std::unexpected(std::string("missing field `session_id`"));
  }
  if (!id->is_string()) {
    return std::unexpected(
        fmt::format("invalid type: {}, expected a string", describe_json_value(*id)));
  }
  return FinalizePreviewRequest{id->get<std::string>()};
}

// The names in kFields must stay in the order in which callers send the array form. The values
// themselves are checked by save_page_request_from_json, which sees an object in either case.
std::expected<pdf::preview::SavePreviewPageRequest, std::string> save_page_request_from_command(
    const json& value) {
  static constexpr std::array<std::string_view, 2> kFields = {"session_id", "page"};
  auto object = record_as_object(value, kFields, "SavePreviewPageRequest");
  if (!object) {
    return std::unexpected(std::move(object.error()));
  }
  return pdf::preview::save_page_request_from_json(*object);
}

std::expected<pdf::preview::UpdatePreviewSettingsRequest, std::string>
settings_request_from_command(const json& value) {
  static constexpr std::array<std::string_view, 7> kFields = {
      "session_id", "title", "author", "chapters", "style", "cover_path", "remove_cover"};
  std::span<const std::string_view> fields = kFields;
  // Six values are matched to the first six names, so the last one is cover_path and remove_cover
  // stays absent. An array of another length is held against all seven names. This works only
  // while the field that may be left out is the last in kFields.
  if (value.is_array() && value.size() == kFields.size() - 1) {
    fields = fields.first(kFields.size() - 1);
  }
  auto object = record_as_object(value, fields, "UpdatePreviewSettingsRequest");
  if (!object) {
    return std::unexpected(std::move(object.error()));
  }
  return pdf::preview::settings_request_from_json(*object);
}

CommandResult list_pdf_preview_sessions() {
  return answer_list(pdf::preview::list_preview_sessions());
}

CommandResult get_pdf_preview_page(std::string session_id, std::uint64_t page_index) {
  return answer(pdf::preview::get_preview_page(session_id, page_index));
}

CommandResult save_pdf_preview_page(pdf::preview::SavePreviewPageRequest request) {
  return answer(pdf::preview::save_preview_page(std::move(request)));
}

CommandResult update_pdf_preview_settings(pdf::preview::UpdatePreviewSettingsRequest request) {
  return answer(pdf::preview::update_preview_settings(std::move(request)));
}

CommandResult search_pdf_preview(std::string session_id, std::string query) {
  return answer_list(pdf::preview::search_preview(session_id, query));
}

CommandResult save_pdf_preview_draft(std::string session_id) {
  return answer(pdf::preview::save_preview_draft(session_id));
}

CommandResult discard_pdf_preview_working(std::string session_id) {
  return answer(pdf::preview::discard_preview_working(session_id));
}

// The answer is a bare JSON number and not a record, so it does not go through answer. It is the
// page's index in the session, the kind of value get_pdf_preview_page takes, and not the source
// page number passed in.
CommandResult find_pdf_preview_page(std::string session_id, std::uint32_t source_page_number) {
  auto index = pdf::preview::find_preview_page_index(session_id, source_page_number);
  if (!index) {
    return std::unexpected(index.error().display());
  }
  return ordered_json(*index);
}

// Exports the session as an EPUB, then brings history, library and session up to date in that
// order. The commit comes last because restore can still make the session exportable after a
// database error, while a session must not count as committed before its book is recorded. Both
// services.database and services.settings are dereferenced without a check and must be set; the
// two callbacks may be empty.
CommandResult finalize_pdf_preview(const FinalizePreviewRequest& request,
                                   const FinalizePreviewServices& services) {
  // One copy of the settings serves the whole command, so a change made during a long export
  // cannot give the reveal step other settings than those that chose the output directory.
  const infrastructure::UserSettings settings = services.settings->get();
  storage::DatabaseManager& database = *services.database;
  // The session may replace the file its last export wrote while no other book names it, and
  // no other file.
  const auto exported_files = [&database](std::string_view history_id) {
    // A failed lookup is logged and gives an empty list. The export then goes on, but without
    // knowing of an earlier file it may replace.
    std::vector<std::filesystem::path> paths;
    auto recorded = database.book_file_paths(history_id);
    if (!recorded) {
      LOG_WARN("tessarine", "Failed to read the earlier exports of {}: {}", history_id,
               recorded.error().display());
      return paths;
    }
    paths.assign(recorded->begin(), recorded->end());
    return paths;
  };
  // `finalized` holds the session's export mark until this command ends, so opening, listing
  // and discarding the session leave it alone until the book is recorded and committed.
  auto finalized = pdf::preview::finalize_preview(request.session_id, settings.output_directory,
                                                  exported_files, services.observe);
  if (!finalized) {
    return std::unexpected(finalized.error().display());
  }
  const pdf::preview::PreviewSessionManifest& manifest = finalized->manifest;
  // Puts the session back after a database error and answers with that error. The outcome of the
  // restore is dropped so that the caller sees the first cause. It is meant for the steps before
  // the commit, while the book is not yet fully recorded.
  auto restore = [&](const AppError& error) -> CommandResult {
    (void)pdf::preview::restore_preview_after_export_failure(request.session_id);
    return std::unexpected(error.display());
  };

  // The title comes from the manifest the export returned, and the library entry below takes the
  // same one, so history row, library and book agree.
  if (auto titled = database.update_conversion_history_title(manifest.history_id, manifest.title);
      !titled) {
    return restore(titled.error());
  }
  pdf::preview::notify_step(services.observe, "history titled");
  if (auto marked = database.update_conversion_history(
          manifest.history_id, "success", finalized->file_path, finalized->filename, std::nullopt);
      !marked) {
    return restore(marked.error());
  }
  pdf::preview::notify_step(services.observe, "history marked");
  // The history row already says "success" at this point. If the library cannot take the book, the
  // row is set back to "preview" before the session is restored, so that it does not report a
  // finished export.
  if (auto recorded = database.upsert_ebook_for_history(manifest.history_id, manifest.title,
                                                        finalized->file_path, finalized->filename);
      !recorded) {
    (void)database.update_conversion_history(manifest.history_id, "preview", std::nullopt,
                                             std::nullopt, std::nullopt);
    return restore(recorded.error());
  }
  pdf::preview::notify_step(services.observe, "library recorded");
  // The export has just read every page of the working copy that becomes the committed state.
  if (auto committed =
          pdf::preview::commit_generated_preview(request.session_id, services.observe, true);
      !committed) {
    // The book exists and is recorded; only the editor's snapshot lags, and the session keeps
    // the export's status so that opening it commits again.
    return std::unexpected(fmt::format(
        "The EPUB was saved to {} and added to the library, but the preview could not be "
        "updated: {}",
        finalized->file_path, committed.error().display()));
  }
  // Reached only after the commit, so a book whose commit failed is not revealed, though its path
  // is in the error text.
  if (services.reveal_file) {
    services.reveal_file(settings, std::filesystem::path(finalized->file_path));
  }
  const ConvertResponse response{
      .success = true,
      .message = "EPUB generated successfully",
      .file_path = finalized->file_path,
      .filename = finalized->filename,
  };
  return response.body();
}

// The session is discarded first because the history id needed for the row comes from that result.
// If the discard fails, the history is not touched. If only the history update fails, its error is
// the answer although the discard has been done.
CommandResult discard_pdf_preview(std::string_view session_id, storage::DatabaseManager& database) {
  auto discarded = pdf::preview::discard_preview(session_id);
  if (!discarded) {
    return std::unexpected(discarded.error().display());
  }
  if (auto marked =
          database.update_conversion_history(discarded->history_id, "failed", std::nullopt,
                                             std::nullopt, std::string("preview_discarded"));
      !marked) {
    return std::unexpected(marked.error().display());
  }
  return ordered_json(nullptr);
}

// Binds in stages, by what each group needs. The first eight commands use the store alone and are
// bound in any case, the discard needs the database, and the export needs the settings as well.
// With a database but no settings, only finalize_pdf_preview stays unbound.
void wire_preview_commands(CommandDispatcher& dispatcher, const SharedState& state) {
  dispatcher.bind("list_pdf_preview_sessions",
                  [](const CommandCall&) { return list_pdf_preview_sessions(); });
  dispatcher.bind("get_pdf_preview_page", [](const CommandCall& call) {
    return get_pdf_preview_page(call.args.text("sessionId"), call.args.unsigned_int("pageIndex"));
  });
  dispatcher.bind("save_pdf_preview_page", [](const CommandCall& call) -> CommandResult {
    auto request = save_page_request_from_command(call.args.record("request"));
    if (!request) {
      return std::unexpected(call.args.invalid("request", request.error()));
    }
    return save_pdf_preview_page(std::move(*request));
  });
  dispatcher.bind("update_pdf_preview_settings", [](const CommandCall& call) -> CommandResult {
    auto request = settings_request_from_command(call.args.record("request"));
    if (!request) {
      return std::unexpected(call.args.invalid("request", request.error()));
    }
    return update_pdf_preview_settings(std::move(*request));
  });
  dispatcher.bind("search_pdf_preview", [](const CommandCall& call) {
    return search_pdf_preview(call.args.text("sessionId"), call.args.text("query"));
  });
  dispatcher.bind("save_pdf_preview_draft", [](const CommandCall& call) {
    return save_pdf_preview_draft(call.args.text("sessionId"));
  });
  dispatcher.bind("discard_pdf_preview_working", [](const CommandCall& call) {
    return discard_pdf_preview_working(call.args.text("sessionId"));
  });
  dispatcher.bind("find_pdf_preview_page", [](const CommandCall& call) {
    return find_pdf_preview_page(
        call.args.text("sessionId"),
        static_cast<std::uint32_t>(call.args.unsigned_int("sourcePageNumber")));
  });

  auto database = state.get<storage::DatabaseManager>();
  auto settings = state.get<infrastructure::UserSettingsState>();
  if (!database) {
    return;
  }
  // The handler holds its own shared pointer, so the database lives at least as long as the
  // binding.
  dispatcher.bind("discard_pdf_preview", [database](const CommandCall& call) {
    return discard_pdf_preview(call.args.text("sessionId"), *database);
  });
  if (!settings) {
    return;
  }
  dispatcher.bind(
      "finalize_pdf_preview", [database, settings](const CommandCall& call) -> CommandResult {
        auto request = finalize_request_from_command(call.args.record("request"));
        if (!request) {
          return std::unexpected(call.args.invalid("request", request.error()));
        }
        // The reveal callback keeps this copy of the pointer, so it does not depend on the call
        // object and the window's handle stays alive while the export runs.
        std::shared_ptr<AppHandle> app = call.app;
        const FinalizePreviewServices services{
            .database = database,
            .settings = settings,
            .reveal_file =
                [app](const infrastructure::UserSettings& copy, const std::filesystem::path& epub) {
                  maybe_reveal_file(*app, copy, epub);
                },
            .observe = {},
        };
        return finalize_pdf_preview(*request, services);
      });
}

}  // namespace tessarine::app

/*
 * Builds the short description of a session from one of two sources and turns it into JSON. A
 * manifest is copied field by field, with the cover read from disk on request; a checkpoint has no
 * pages yet, so its page count comes from the chosen range and its status from the files still
 * present. Both paths suggest a folder for choosing a cover, falling back on the folder of the
 * source PDF. File problems in these helpers leave a field empty or change the status instead of
 * throwing.
 */
#include "pdf/preview/session_summary.hpp"

#include <system_error>

#include "infrastructure/json_or_null.hpp"
#include "infrastructure/text/unicode.hpp"
#include "pdf/preview/page_access.hpp"
#include "pdf/preview/session_files.hpp"

namespace tessarine::pdf::preview {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

bool is_picture_name(const fs::path& name) {
  const std::string lower = lower_extension(name);
  return lower == "jpg" || lower == "jpeg" || lower == "png" || lower == "webp";
}

// Looks at the folder's direct entries and stops at the first picture. A folder that is missing or
// cannot be read counts as having none.
bool holds_picture(const fs::path& folder) {
  std::error_code error;
  // A link in place of the folder, or of a picture in it, is not followed.
  if (!fs::is_directory(fs::symlink_status(folder, error))) {
    return false;
  }
  fs::directory_iterator entries(folder, error);
  if (error) {
    return false;
  }
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error) {
      return false;
    }
    // Kept apart from the iteration's error: an entry whose type cannot be read is skipped and the
    // search goes on.
    std::error_code type_error;
    if (fs::is_regular_file(entries->symlink_status(type_error)) &&
        is_picture_name(entries->path().filename())) {
      return true;
    }
  }
  return false;
}

// "/books/a.pdf" gives "/books" if that folder exists; a bare "a.pdf" has no parent and gives
// nothing. The PDF itself need not exist any more.
std::optional<std::string> source_folder(const std::string& source_pdf_path) {
  const fs::path parent = fs::path(source_pdf_path).parent_path();
  std::error_code error;
  if (parent.empty() || !fs::is_directory(parent, error)) {
    return std::nullopt;
  }
  return parent.string();
}

}  // namespace

ordered_json to_json(const PreviewSessionSummary& summary) {
  // ordered_json keeps insertion order, so moving a line below changes the order of keys in the
  // answer.
  ordered_json out;
  out["session_id"] = summary.session_id;
  out["history_id"] = summary.history_id;
  out["title"] = summary.title;
  out["author"] = infrastructure::json_or_null(summary.author);
  out["page_count"] = summary.page_count;
  out["first_source_page"] = summary.first_source_page;
  out["updated_at"] = summary.updated_at;
  out["status"] = to_json(summary.status);
  out["chapters"] = to_json_array(summary.chapters);
  out["style"] = to_json(summary.style);
  out["cover_data_url"] = infrastructure::json_or_null(summary.cover_data_url);
  out["cover_default_directory"] = infrastructure::json_or_null(summary.cover_default_directory);
  return out;
}

infrastructure::Result<PreviewSessionSummary> summary_from_manifest(
    const PreviewSessionManifest& manifest, bool include_cover) {
  // Only this form checks the session id, since it has to find the directory itself. Cover and
  // images then share that directory, whereas callers of summary_from_manifest_at may pass a
  // snapshot's folder for the cover and the session's for the images.
  auto dir = validated_session_dir(manifest.session_id);
  if (!dir) {
    return infrastructure::fail(std::move(dir.error()));
  }
  return summary_from_manifest_at(manifest, include_cover, *dir, *dir);
}

PreviewSessionSummary summary_from_manifest_at(const PreviewSessionManifest& manifest,
                                               bool include_cover, const fs::path& cover_base,
                                               const fs::path& images_base) {
  PreviewSessionSummary summary;
  // Without include_cover the file is not touched, which spares a list of sessions from loading a
  // picture for each one.
  if (include_cover && manifest.cover_file) {
    if (const auto path = safe_relative_resource(cover_base, *manifest.cover_file)) {
      if (auto url = file_data_url(*path)) {
        summary.cover_data_url = std::move(*url);
      }
    }
  }
  const fs::path images = images_base / "images";
  // Pictures of the book itself come first. An images folder without any falls back to the PDF's
  // folder, and if that is gone too the field stays null.
  summary.cover_default_directory = holds_picture(images)
                                        ? std::optional<std::string>(images.string())
                                        : source_folder(manifest.source_pdf_path);
  summary.session_id = manifest.session_id;
  summary.history_id = manifest.history_id;
  summary.title = manifest.title;
  summary.author = manifest.author;
  summary.page_count = manifest.page_count;
  summary.first_source_page = manifest.start_page;
  summary.updated_at = manifest.updated_at;
  summary.status = manifest.status;
  summary.chapters = manifest.chapters;
  summary.style = manifest.style;
  return summary;
}

// The page count is inclusive: pages 10 to 12 give 12 - 10 + 1 = 3. Chapters, style and cover data
// keep their defaults, as nothing has been prepared to fill them.
PreviewSessionSummary summary_from_checkpoint(const PreparingPreviewCheckpoint& checkpoint) {
  const PendingConversion& pending = checkpoint.pending;
  PreviewSessionSummary summary;
  summary.session_id = pending.conversion_id;
  summary.history_id = checkpoint.history_id;
  summary.title = pending.ebook_title;
  summary.author = pending.ebook_author;
  // Counted in 32 bits like the page numbers it comes from.
  summary.page_count = static_cast<std::uint32_t>(pending.end_page - pending.start_page + 1u);
  summary.first_source_page = pending.start_page;
  summary.updated_at = checkpoint.updated_at;
  summary.status = PreviewStatus::Preparing;
  // Only a checkpoint with raw_ocr set is tested for its page copy. An error while looking also
  // gives false, so an unreadable copy is reported like a lost one.
  if (checkpoint.raw_ocr) {
    std::error_code error;
    if (!fs::is_regular_file(pending.temp_path / kSelectedPagesFileName, error)) {
      summary.status = PreviewStatus::Corrupt;
    }
  }
  // A failed recovery would fail the same way at every start; the user retries by opening it.
  if (has_recovery_failure(pending.temp_path)) {
    summary.status = PreviewStatus::Corrupt;
  }
  summary.cover_default_directory = source_folder(pending.source_pdf_path);
  return summary;
}

}  // namespace tessarine::pdf::preview

// Export of an edited preview: the working copy assembled into one document, shown as Markdown in
// `content.md` in the session directory, and built by the EPUB builder into "<title>.epub".
// The manifest's status holds the session meanwhile: "finalizing" while the book is built,
// "exported" once it is written, until the command layer has recorded it and committed the
// working copy (snapshots.hpp). Blocking file work and the whole book build: run it on a task.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/markdown/events.hpp"
#include "infrastructure/error.hpp"
#include "pdf/preview/records.hpp"
#include "pdf/preview/session_lock.hpp"
#include "pdf/preview/snapshots.hpp"

namespace tessarine::pdf::preview {

struct FinalizedPreview {
  std::string file_path;  // as the EPUB builder answered it
  std::string filename;
  PreviewSessionManifest manifest;  // as saved at the end ("exported")
  // Keep it until the book is recorded and committed: a discard of the session waits for it.
  ExportMark mark;
};

// The chapter title as heading text: trimmed, Markdown and HTML punctuation backslash-escaped,
// line feeds turned into spaces, so the title shows as written and never as markup.
std::string escape_chapter_title(std::string_view title);

// The book's custom style sheet for the session's typography.
std::string preview_style_sheet(const PreviewStyleOptions& style);

// The assembled book. `markdown` is the document `content.md` shows: an untitled marker heading,
// then the pages that are not excluded, with a chapter heading before every block a chapter
// points at. `events` is what the book is built from: each heading as its line parses, each
// block's HTML as one raw HTML event, so the HTML reaches its chapter as it is and is never read
// as Markdown (where a blank line inside would end it). Ranges point into `markdown`.
struct PreviewDocument {
  std::string markdown;
  std::vector<markdown::Event> events;
};

// Each block's HTML is sanitised until stable (a page file may come from anything but the
// program) and its images lose the editor's marks as the editor's export form drops them, saved
// or not; a block left blank counts as blank. Errors: the sanitiser's; BadRequest "Preview image
// data was not normalized before export" (an attribute value holding an inline image), "Keep at
// least one page of content before exporting".
infrastructure::Result<PreviewDocument> assemble_preview_document(
    std::vector<PreviewPage> pages, const std::vector<PreviewChapter>& chapters);

// The files that the session's earlier exports wrote, found by the session's history id (as the
// history and the library record them); none when nothing is known.
using ExportedFilesLookup =
    std::function<std::vector<std::filesystem::path>(std::string_view history_id)>;

// Exports a "ready" session into `output_directory` (blank or absent: the download folder) as
// "<title>.epub". The book replaces no file but its own earlier export (one `exported_files`
// names, under that name or a numbered one): when another file has the name, it takes the first
// free one of "<title> (2).epub", "<title> (3).epub", ….
// Steps told to `observe`: "export started", "content written", "book written", "export saved".
// Errors: BadRequest "Preview session is not ready to export"; the validators' errors; the
// assembly's; FileOperation "Failed to write preview content: {}"; the builder's. A failure
// before the book is written leaves the session "ready"; a failed final save leaves the book
// written and the session "finalizing".
infrastructure::Result<FinalizedPreview> finalize_preview(
    std::string_view session_id, const std::optional<std::string>& output_directory,
    const ExportedFilesLookup& exported_files, const SnapshotStepObserver& observe = {});

}  // namespace tessarine::pdf::preview

// A preview session's directory and the files in it: the session id check that keeps every
// path inside the sessions root, the manifest and page files, and the tree copy the snapshots
// use. No state, no locks: each call reads or writes the files alone. Blocking file work.
// Errors are AppErrors with the texts given beside each function.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "infrastructure/error.hpp"
#include "pdf/prepare_upload.hpp"
#include "pdf/preview/records.hpp"

namespace tessarine::pdf::preview {

inline constexpr const char* kManifestFileName = "session.json";
inline constexpr const char* kPagesDirName = "pages";
inline constexpr const char* kCoverDirName = "cover";
// The snapshots of the working copy (snapshots.hpp).
inline constexpr const char* kCommittedDirName = "committed";
inline constexpr const char* kDraftDirName = "draft";
// Step 1 keeps the page-range copy it uploaded in the session directory, under the same name.
using pdf::kSelectedPagesFileName;
inline constexpr const char* kResolvedContentFileName = "resolved_content.md";

// True for the RFC 4122 text forms: 32 hex digits, 8-4-4-4-12 with hyphens, that form in
// braces, or behind "urn:uuid:"; hex digits in either case. Such a text holds no path
// separator and no dot, so it always names one entry directly inside the root.
bool is_session_id(std::string_view id) noexcept;

// The sessions root joined with the id as given. Does not look at the disk.
// Errors: BadRequest "Invalid preview session ID".
infrastructure::Result<std::filesystem::path> validated_session_dir(std::string_view session_id);

// <session>/pages/page_{index:05}.json and <session>/pending_conversion.json.
infrastructure::Result<std::filesystem::path> page_path(std::string_view session_id,
                                                        std::uint64_t page_index);
infrastructure::Result<std::filesystem::path> checkpoint_path(std::string_view session_id);

// Reads session.json. Errors: FileOperation "Failed to read preview session: {}", and those
// of parse_manifest.
infrastructure::Result<PreviewSessionManifest> load_manifest(std::string_view session_id);
// Errors: Parse "Invalid preview session: {}"; Processing "Unsupported preview session
// version {}", "Preview session identity mismatch" (the id must match byte for byte).
infrastructure::Result<PreviewSessionManifest> parse_manifest(std::string_view text,
                                                              std::string_view session_id);
// Writes session.json of the manifest's own session (created when missing). Writes the fields
// as given: stamps neither `updated_at` nor `status`.
infrastructure::Result<void> save_manifest(const PreviewSessionManifest& manifest);

// The page file of `page_index`; the index inside the file is not compared.
// Errors: FileOperation "Failed to read preview page: {}"; Parse "Invalid preview page: {}".
infrastructure::Result<PreviewPage> load_page_canonical(std::string_view session_id,
                                                        std::uint64_t page_index);
// Writes the page under its own `page_index`.
infrastructure::Result<void> save_page_canonical(std::string_view session_id,
                                                 const PreviewPage& page);

// Files inside one session directory (`session_dir`, the sessions root joined with an id). No
// link inside the session is followed, for the directories on the way as for the file itself,
// and only regular files are read, never blocking (infrastructure/contained_files.hpp).
std::expected<std::string, std::error_code> read_session_file(
    const std::filesystem::path& session_dir, const std::filesystem::path& relative);
// The entry's own type; not_found also when a directory on the way is a link.
std::filesystem::file_type session_entry_type(const std::filesystem::path& session_dir,
                                              const std::filesystem::path& relative);
infrastructure::Result<void> write_session_json(const std::filesystem::path& session_dir,
                                                const std::filesystem::path& relative,
                                                const nlohmann::ordered_json& value);

// A copy of the book inside a session: the working copy (`tree` empty), a snapshot (`committed`,
// `draft`) or a snapshot's staging directory, each with its session.json and pages/.
struct SessionTree {
  PreviewSessionManifest manifest;
  std::vector<PreviewPage> pages;  // page files 0 to page_count - 1
};

// The tree's session.json, read and checked as load_manifest does.
infrastructure::Result<PreviewSessionManifest> load_tree_manifest(
    std::string_view session_id, const std::filesystem::path& tree);

// Page `page_index` of the tree, as load_page_canonical reads the working copy's.
infrastructure::Result<PreviewPage> load_tree_page(std::string_view session_id,
                                                   const std::filesystem::path& tree,
                                                   std::uint64_t page_index);

// Fails when the tree's pages/ directory holds fewer entries than `count`, so that no absurd
// count is reserved or walked, or more page files than `count`, pages the manifest no longer
// lists. Errors: Parse "Invalid preview session: {}".
infrastructure::Result<void> check_page_count(std::string_view session_id,
                                              const std::filesystem::path& tree,
                                              std::uint64_t count);

// Removes from the tree's pages/ every page file but those of pages 0 to `count` - 1 under the
// names the store writes them by: what a run that made more pages left behind, so that the count
// about to be written is the one the directory holds (check_page_count). A link goes as itself.
// Errors: FileOperation "Failed to remove preview pages: {}".
infrastructure::Result<void> remove_page_files_beyond(std::string_view session_id,
                                                      const std::filesystem::path& tree,
                                                      std::uint64_t count);

// Pages 0 to `count` - 1 of the tree. A count that disagrees with its pages/ directory
// (check_page_count) fails before anything is reserved or read. Errors: Parse "Invalid preview
// session: {}" for such a count; those of load_page_canonical.
infrastructure::Result<std::vector<PreviewPage>> load_tree_pages(std::string_view session_id,
                                                                 const std::filesystem::path& tree,
                                                                 std::uint64_t count);

// Copies regular files (content and permission bits) and directories, recursively; symbolic
// links and other entries are skipped. Creates `destination`; the first error ends the copy
// and what was copied stays. Errors: FileOperation "Failed to create preview snapshot: {}",
// "Failed to read preview state: {}", "Failed to inspect preview state: {}", "Failed to
// inspect preview file: {}", "Failed to copy preview file: {}".
infrastructure::Result<void> copy_directory(const std::filesystem::path& source,
                                            const std::filesystem::path& destination);

// The file name's extension without its dot, ASCII-lower-cased; empty when there is none or it
// is not valid UTF-8 (such an extension matches no known image type).
std::string lower_extension(const std::filesystem::path& path);

// Current time in Unix seconds (UTC).
std::int64_t unix_now();

}  // namespace tessarine::pdf::preview

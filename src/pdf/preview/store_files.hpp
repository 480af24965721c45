// Where preview sessions live and the durable JSON writer the preview store rests on.
// No state, no locks: each call works on the files alone. Blocking file work.
#pragma once

#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include "infrastructure/error.hpp"

namespace tessarine::pdf::preview {

// The root of all preview sessions, worked out on every call and never created here:
// <data dir>/Halvenor/Tessarine, else ~/.tessarine, else the current directory, else ".";
// then "preview_sessions".
std::filesystem::path preview_sessions_dir();

// Writes `value` as pretty JSON (two-space indentation, no final line break) to `path`:
// creates the parent directories, writes a new ".tmpXXXXXX" file (mode 0600) beside the
// target, flushes it to disk, renames it over the target and flushes the directory. A failure
// leaves the previous file in place and no temporary file behind.
// Errors: FileOperation "Invalid preview output path", "Failed to create preview directory: {}",
// "Failed to create preview temp file: {}", "Failed to sync preview data: {}", "Failed to
// persist preview data: {}"; Internal "Failed to serialize preview data: {}".
infrastructure::Result<void> write_json_atomic(const std::filesystem::path& path,
                                               const nlohmann::ordered_json& value);
// A temporary file of those writers, as a process that ended during a write leaves it.
bool is_store_temporary_file(std::string_view name);

// Writes `bytes` to `path` the same way, durably too (resolved Markdown, a manifest put back
// from a snapshot). Errors: as above, with FileOperation "Failed to write preview data: {}"
// for a failed write.
infrastructure::Result<void> write_bytes_atomic(const std::filesystem::path& path,
                                                std::string_view bytes);

// The same writer for a file inside a session: `relative` is reached from `top` (the sessions
// root) without following any link below it, and its missing directories are made.
infrastructure::Result<void> write_json_atomic_below(const std::filesystem::path& top,
                                                     const std::filesystem::path& relative,
                                                     const nlohmann::ordered_json& value);

}  // namespace tessarine::pdf::preview

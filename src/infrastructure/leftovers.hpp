// Temporary files and directories that a killed process left behind. Names that carry the owning
// process id ("<prefix><pid>-<rest>") let a later process tell a leftover from the work of one
// that still runs. Everything here is best effort: what cannot be removed is skipped silently.
// Callable from any thread; blocks on file-system calls.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tessarine::infrastructure {

// "<prefix><pid of this process>-": the start of a name whose owner can be read back.
std::string owned_name_prefix(std::string_view prefix);

// The owner's id and the rest of a name "<prefix><pid>-<rest>"; nothing for any other name.
std::optional<std::pair<pid_t, std::string_view>> owned_name_parts(std::string_view name,
                                                                   std::string_view prefix);

// False only when no process with this id exists (one of another user counts as alive).
bool process_is_alive(pid_t pid);

// Removes the entries of `directory` that belong to the current user, are named
// "<prefix><pid>-<rest>" with a pid whose process has ended, and for which `is_ours(rest, type)`
// holds; `type` is the entry's own type (a symbolic link is not followed).
void remove_leftovers_of_ended_processes(
    const std::filesystem::path& directory, std::string_view prefix,
    const std::function<bool(std::string_view rest, std::filesystem::file_type type)>& is_ours);

// Removes the temporary files that an interrupted replacement of settings.json, config.toml or
// .device_id left in the product directory, once they are a minute old (a younger one may be the
// write of another running instance).
void remove_stale_temporary_files(const std::filesystem::path& product_directory);

// True for a run of `count` ASCII letters and digits, as mkstemp and mkdtemp fill in.
bool is_random_suffix(std::string_view text, std::size_t count = 6);

}  // namespace tessarine::infrastructure

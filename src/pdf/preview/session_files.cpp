/*
 * Turns session ids into paths below the sessions root and reads, writes, counts, removes and
 * copies the files there. Functions that take an id pass it through validated_session_dir before
 * they build a path, then reach the file relative to the sessions root. Manifests and pages are
 * addressed by a tree, a relative path inside the session whose empty value means the working
 * copy, so one set of readers serves the working copy and the snapshots. A manifest's page count
 * has to agree with the pages directory, which check_page_count tests and remove_page_files_beyond
 * prepares.
 */
#include "pdf/preview/session_files.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "infrastructure/atomic_file.hpp"
#include "infrastructure/contained_files.hpp"
#include "infrastructure/text/unicode.hpp"
#include "infrastructure/text/utf8_check.hpp"
#include "infrastructure/text/uuid.hpp"
#include "pdf/preview/checkpoint.hpp"
#include "pdf/preview/store_files.hpp"

namespace tessarine::pdf::preview {
namespace {

namespace fs = std::filesystem;
using infrastructure::AppError;
using infrastructure::fail;
using infrastructure::Result;

bool is_hex(char c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Folds just A to Z, independent of the locale, so "URN:UUID:" equals "urn:uuid:" while bytes
// outside ASCII must match exactly.
bool ascii_iequals(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) {
      return false;
    }
  }
  return true;
}

// Five digits are a minimum width, not a limit: index 7 gives page_00007.json and 123456 gives
// page_123456.json. An empty tree adds nothing in front of the pages directory.
fs::path page_relative_path(const fs::path& tree, std::uint64_t page_index) {
  return tree / kPagesDirName / fmt::format("page_{:05}.json", page_index);
}

Result<PreviewSessionManifest> read_tree_manifest(std::string_view session_id,
                                                  const fs::path& tree) {
  auto dir = validated_session_dir(session_id);
  if (!dir) {
    return fail(std::move(dir.error()));
  }
  auto text = read_session_file(*dir, tree / kManifestFileName);
  if (!text) {
    return fail(AppError::file_operation(
        fmt::format("Failed to read preview session: {}", text.error().message())));
  }
  return parse_manifest(*text, session_id);
}

// A page file's name as the store writes it: "page_", five or more digits, ".json".
bool is_page_file_name(std::string_view name) noexcept {
  constexpr std::string_view kPrefix = "page_";
  constexpr std::string_view kSuffix = ".json";
  // At least 15 characters, so prefix, five digits and suffix cannot overlap and the length
  // computed for the digits below cannot wrap below zero.
  if (name.size() < kPrefix.size() + 5 + kSuffix.size() || !name.starts_with(kPrefix) ||
      !name.ends_with(kSuffix)) {
    return false;
  }
  const std::string_view digits =
      name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// True for the name the store writes page `index` by, for an index below `count`.
bool is_listed_page_file(std::string_view name, std::uint64_t count) {
  // The name must have passed is_page_file_name first, because the prefix is stepped over without
  // a check. Parsing stops at the dot of the suffix, and a number too large for 64 bits counts as
  // not listed.
  std::uint64_t index = 0;
  const char* digits = name.data() + 5;  // after "page_"
  const auto [end, error] = std::from_chars(digits, name.data() + name.size(), index);
  // Formatting the index again rejects other spellings of it: page_000002.json parses to 2, but
  // the store writes page_00002.json, so the longer name is not a listed page.
  return error == std::errc() && index < count &&
         page_relative_path({}, index).filename() == fs::path(name);
}

struct DirectoryEntries {
  std::uint64_t entries = 0;     // other than "." and ".."
  std::uint64_t page_files = 0;  // of them, named as page files
};

// The entries of a directory inside the session; none when it cannot be read.
DirectoryEntries count_entries(const fs::path& session_dir, const fs::path& relative) {
  auto directory = infrastructure::open_directory_below(session_dir.parent_path(),
                                                        session_dir.filename() / relative);
  // An unreadable directory counts as empty, which makes check_page_count fail for a count above
  // zero and pass for zero.
  if (!directory) {
    return {};
  }
  auto names = infrastructure::entry_names_in(directory->get());
  if (!names) {
    return {};
  }
  DirectoryEntries counted{.entries = names->size()};
  counted.page_files = static_cast<std::uint64_t>(
      std::count_if(names->begin(), names->end(),
                    [](const std::string& name) { return is_page_file_name(name); }));
  return counted;
}

}  // namespace

bool is_session_id(std::string_view id) noexcept {
  if (id.size() == 32) {
    for (char c : id) {
      if (!is_hex(c)) {
        return false;
      }
    }
    return true;
  }
  // 36 characters of hyphenated UUID plus two braces.
  if (id.size() == 38) {
    return id.front() == '{' && id.back() == '}' && infrastructure::is_uuid(id.substr(1, 36));
  }
  // The nine characters of "urn:uuid:" plus the 36 of the hyphenated form.
  if (id.size() == 45) {
    return ascii_iequals(id.substr(0, 9), "urn:uuid:") && infrastructure::is_uuid(id.substr(9));
  }
  return infrastructure::is_uuid(id);
}

Result<fs::path> validated_session_dir(std::string_view session_id) {
  if (!is_session_id(session_id)) {
    return fail(AppError::bad_request("Invalid preview session ID"));
  }
  // The id is joined without normalising it, so the hyphenated and the plain form of one UUID give
  // different paths. Callers have to keep using the spelling the session was created with.
  return preview_sessions_dir() / fs::path(std::string(session_id));
}

Result<fs::path> page_path(std::string_view session_id, std::uint64_t page_index) {
  auto dir = validated_session_dir(session_id);
  if (!dir) {
    return fail(std::move(dir.error()));
  }
  return *dir / kPagesDirName / fmt::format("page_{:05}.json", page_index);
}

Result<fs::path> checkpoint_path(std::string_view session_id) {
  auto dir = validated_session_dir(session_id);
  if (!dir) {
    return fail(std::move(dir.error()));
  }
  return *dir / kCheckpointFileName;
}

Result<PreviewSessionManifest> load_manifest(std::string_view session_id) {
  return read_tree_manifest(session_id, {});
}

Result<PreviewSessionManifest> parse_manifest(std::string_view text, std::string_view session_id) {
  auto manifest = manifest_from_text(text);
  if (!manifest) {
    return fail(AppError::parse(fmt::format("Invalid preview session: {}", manifest.error())));
  }
  // The version is tested before the identity, so a manifest of another schema is reported as
  // unsupported even when its id differs too.
  if (manifest->schema_version != kManifestSchemaVersion) {
    return fail(AppError::processing(
        fmt::format("Unsupported preview session version {}", manifest->schema_version)));
  }
  if (manifest->session_id != session_id) {
    return fail(AppError::processing("Preview session identity mismatch"));
  }
  return std::move(*manifest);
}

Result<void> save_manifest(const PreviewSessionManifest& manifest) {
  // The directory comes from the manifest's own id, so the identity check in parse_manifest holds
  // when the file is loaded again under that id.
  auto dir = validated_session_dir(manifest.session_id);
  if (!dir) {
    return fail(std::move(dir.error()));
  }
  return write_session_json(*dir, kManifestFileName, to_json(manifest));
}

Result<PreviewPage> load_page_canonical(std::string_view session_id, std::uint64_t page_index) {
  return load_tree_page(session_id, {}, page_index);
}

Result<void> save_page_canonical(std::string_view session_id, const PreviewPage& page) {
  auto dir = validated_session_dir(session_id);
  if (!dir) {
    return fail(std::move(dir.error()));
  }
  return write_session_json(*dir, page_relative_path({}, page.page_index), to_json(page));
}

std::expected<std::string, std::error_code> read_session_file(const fs::path& session_dir,
                                                              const fs::path& relative) {
  // The base is the sessions root and not the session directory, so the session's own entry is
  // part of the path resolved below it. For root/ID and pages/page_00003.json the relative part is
  // ID/pages/page_00003.json. session_dir must not end in a separator, or filename() would be
  // empty.
  return infrastructure::read_file_below(session_dir.parent_path(),
                                         session_dir.filename() / relative);
}

fs::file_type session_entry_type(const fs::path& session_dir, const fs::path& relative) {
  return infrastructure::entry_type_below(session_dir.parent_path(),
                                          session_dir.filename() / relative);
}

Result<void> write_session_json(const fs::path& session_dir, const fs::path& relative,
                                const nlohmann::ordered_json& value) {
  return write_json_atomic_below(session_dir.parent_path(), session_dir.filename() / relative,
                                 value);
}

Result<std::vector<PreviewPage>> load_tree_pages(std::string_view session_id, const fs::path& tree,
                                                 std::uint64_t count) {
  auto dir = validated_session_dir(session_id);
  if (!dir) {
    return fail(std::move(dir.error()));
  }
  if (auto counted = check_page_count(session_id, tree, count); !counted) {
    return fail(std::move(counted.error()));
  }
  std::vector<PreviewPage> pages;
  pages.reserve(count);
  for (std::uint64_t index = 0; index < count; ++index) {
    auto page = load_tree_page(session_id, tree, index);
    // The count check does not prove that each index exists: page_00000.json and page_00002.json
    // pass for a count of 2, and reading page 1 then fails here. The pages loaded so far are
    // dropped.
    if (!page) {
      return fail(std::move(page.error()));
    }
    pages.push_back(std::move(*page));
  }
  return pages;
}

Result<PreviewSessionManifest> load_tree_manifest(std::string_view session_id,
                                                  const fs::path& tree) {
  return read_tree_manifest(session_id, tree);
}

Result<PreviewPage> load_tree_page(std::string_view session_id, const fs::path& tree,
                                   std::uint64_t page_index) {
  auto dir = validated_session_dir(session_id);
  if (!dir) {
    return fail(std::move(dir.error()));
  }
  auto text = read_session_file(*dir, page_relative_path(tree, page_index));
  if (!text) {
    return fail(AppError::file_operation(
        fmt::format("Failed to read preview page: {}", text.error().message())));
  }
  auto page = page_from_text(*text);
  if (!page) {
    return fail(AppError::parse(fmt::format("Invalid preview page: {}", page.error())));
  }
  return std::move(*page);
}

Result<void> check_page_count(std::string_view session_id, const fs::path& tree,
                              std::uint64_t count) {
  auto dir = validated_session_dir(session_id);
  if (!dir) {
    return fail(std::move(dir.error()));
  }
  // More page files than the count: the manifest no longer lists pages of the book, and a copy
  // opened, saved or exported by it would drop them.
  const DirectoryEntries on_disk = count_entries(*dir, tree / kPagesDirName);
  // The lower bound uses all entries, the upper one just page files, so a stray file does not make
  // a good count fail. With three page files and one other entry, counts 3 and 4 pass here, 5
  // exceeds the entries and 2 is below the page files.
  if (count > on_disk.entries || on_disk.page_files > count) {
    return fail(AppError::parse(
        fmt::format("Invalid preview session: it lists {} pages, but {} page files are on disk",
                    count, count > on_disk.entries ? on_disk.entries : on_disk.page_files)));
  }
  return {};
}

Result<void> remove_page_files_beyond(std::string_view session_id, const fs::path& tree,
                                      std::uint64_t count) {
  auto dir = validated_session_dir(session_id);
  if (!dir) {
    return fail(std::move(dir.error()));
  }
  const auto failed = [](const std::error_code& error) -> Result<void> {
    return fail(AppError::file_operation(
        fmt::format("Failed to remove preview pages: {}", error.message())));
  };
  // One open handle serves both the listing and the removals, so the names are resolved in the
  // very directory they were read from, even if its path changes meanwhile.
  auto pages = infrastructure::open_directory_below(dir->parent_path(),
                                                    dir->filename() / tree / kPagesDirName);
  if (!pages) {
    return failed(pages.error());
  }
  auto names = infrastructure::entry_names_in(pages->get());
  if (!names) {
    return failed(names.error());
  }
  for (const std::string& name : *names) {
    // Names that do not look like page files are left alone. For a count of 3, page_00002.json
    // stays, while page_00003.json and page_000002.json go.
    if (!is_page_file_name(name) || is_listed_page_file(name, count)) {
      continue;
    }
    // A file that vanished since the listing is as good as removed. Any other failure ends the
    // run, and the files removed until then stay removed.
    if (::unlinkat(pages->get(), name.c_str(), 0) != 0 && errno != ENOENT) {
      return failed(std::error_code(errno, std::generic_category()));
    }
  }
  return {};
}

Result<void> copy_directory(const fs::path& source, const fs::path& destination) {
  std::error_code error;
  // An existing destination is no error, and files in it that the source lacks are kept. A caller
  // that needs an exact copy has to start from an empty or missing destination.
  fs::create_directories(destination, error);
  if (error) {
    return fail(AppError::file_operation(
        fmt::format("Failed to create preview snapshot: {}", error.message())));
  }
  // A link in place of the source is not followed: nothing outside the session is copied in.
  if (fs::is_symlink(fs::symlink_status(source, error))) {
    // Stored as an error so that the directory is not opened and the shared failure below reports
    // it.
    error = std::make_error_code(std::errc::too_many_symbolic_link_levels);
  }
  fs::directory_iterator entries;
  if (!error) {
    entries = fs::directory_iterator(source, error);
  }
  if (error) {
    return fail(
        AppError::file_operation(fmt::format("Failed to read preview state: {}", error.message())));
  }
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error) {
      break;
    }
    const fs::directory_entry& entry = *entries;
    // Looks at the entry itself, not at what it points to, so a link is neither a regular file nor
    // a directory here and falls through both branches.
    const fs::file_status status = entry.symlink_status(error);
    if (error) {
      return fail(AppError::file_operation(
          fmt::format("Failed to inspect preview file: {}", error.message())));
    }
    const fs::path target = destination / entry.path().filename();
    if (fs::is_regular_file(status)) {
      fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing, error);
      if (error) {
        return fail(AppError::file_operation(
            fmt::format("Failed to copy preview file: {}", error.message())));
      }
    } else if (fs::is_directory(status)) {
      // The recursive call creates the target directory itself, so empty directories are copied
      // too, and it checks its source for a link again.
      if (auto copied = copy_directory(entry.path(), target); !copied) {
        return copied;
      }
    }
  }
  // A failed increment turns the iterator into the end iterator, so the loop can finish as if
  // complete. Without this check a partly read directory would pass for a full copy.
  if (error) {
    return fail(AppError::file_operation(
        fmt::format("Failed to inspect preview state: {}", error.message())));
  }
  return {};
}

std::string lower_extension(const fs::path& path) {
  const std::string extension = path.extension().string();
  // The extension includes its dot, so a length below 2 means none at all or a name ending in a
  // dot. "Scan.JPEG" gives "jpeg"; ".png" gives nothing, since a leading dot starts a name and not
  // an extension.
  if (extension.size() < 2 || !infrastructure::is_valid_utf8(extension)) {
    return {};
  }
  return infrastructure::ascii_lower(std::string_view(extension).substr(1));
}

std::int64_t unix_now() {
  // Wall-clock time cut to whole seconds: two calls within one second can return the same value,
  // and a clock set back makes later values smaller.
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace tessarine::pdf::preview

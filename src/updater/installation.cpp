/*
 * Installs a downloaded release beside the running one and switches to it by replacing a symbolic
 * link. The layout is a root folder with one folder per version and the link `current` naming one
 * of them; find_installation derives it from the program's path, and the other functions work on
 * its result. install_archive unpacks into a staging folder in the root, checks it, renames it to
 * the version and only then moves the link, undoing its steps when one fails. Temporary names
 * share one prefix, by which remove_stale_update_files finds what an interrupted run left behind.
 */
#include "updater/installation.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "infrastructure/atomic_file.hpp"
#include "infrastructure/leftovers.hpp"
#include "infrastructure/text/debug_quote.hpp"

namespace tessarine::updater {
namespace {

namespace fs = std::filesystem;
using infrastructure::debug_quoted;

// zip_discard closes the archive without writing anything back, which suits one opened for
// reading.
struct ZipClose {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileClose {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// Sole owner of a descriptor; a negative value means there is none to close.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Leaves -1 behind, so the destructor does not close a descriptor that the caller now handles.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Removes a directory tree when the install did not keep it.
class RemoveOnExit {
 public:
  explicit RemoveOnExit(fs::path path) : path_(std::move(path)) {}
  ~RemoveOnExit() {
    if (!path_.empty()) {
      // The error_code form keeps a failed removal from throwing out of a destructor.
      std::error_code ignored;
      fs::remove_all(path_, ignored);
    }
  }
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;
  // An empty path is the sign that there is nothing to remove.
  void keep() { path_.clear(); }

 private:
  fs::path path_;
};

std::unexpected<std::string> invalid_archive(std::string_view detail) {
  return std::unexpected(fmt::format("The update archive is not valid: {}", detail));
}

// `error` is an errno value. Callers that clean up first must save it beforehand, as the clean-up
// calls may change it.
std::unexpected<std::string> install_failed(std::string_view step, int error) {
  return std::unexpected(
      fmt::format("The update could not be installed ({}): {}", step, std::strerror(error)));
}

// The kinds passed here must match the list in remove_stale_update_files, or leftovers of a new
// kind stay in the root.
std::string work_name(std::string_view kind) {
  return infrastructure::owned_name_prefix(kWorkPrefix) + std::string(kind);
}

// A relative path of plain names: no empty, "." or ".." part, no backslash. A trailing "/"
// (a directory entry) is allowed.
bool safe_entry_name(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos)
    return false;
  // Only one slash is taken off: "lib/" becomes "lib" and passes, while "lib//" becomes "lib/" and
  // fails on its empty last part.
  if (name.ends_with('/'))
    name.remove_suffix(1);
  while (true) {
    // Without a further slash, substr takes all that remains, so the last part is tested like the
    // others before the loop ends. For "a/../b" the second round sees ".." and refuses the name.
    const auto slash = name.find('/');
    const std::string_view part = name.substr(0, slash);
    if (part.empty() || part == "." || part == "..")
      return false;
    if (slash == std::string_view::npos)
      return true;
    name.remove_prefix(slash + 1);
  }
}

// Writes one file entry below the staging folder. A failure leaves the partial file where it is;
// the caller's guard removes the whole folder.
std::expected<void, std::string> unpack_entry(zip_t* archive, zip_uint64_t index,
                                              const zip_stat_t& stat, const fs::path& target,
                                              bool executable) {
  std::error_code error;
  fs::create_directories(target.parent_path(), error);
  if (error)
    return install_failed("creating a folder", error.value());
  // O_EXCL refuses a path that already exists. The staging folder starts out empty, so a collision
  // means that the archive itself produced the path before. The process's umask still applies to
  // the mode.
  FileDescriptor out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            executable ? 0755 : 0644));
  if (out.get() < 0) {
    if (errno == EEXIST)
      return invalid_archive(fmt::format("{} appears twice", debug_quoted(stat.name)));
    return install_failed("writing a file", errno);
  }
  std::unique_ptr<zip_file_t, ZipFileClose> in(zip_fopen_index(archive, index, 0));
  if (!in)
    return invalid_archive(zip_strerror(archive));
  std::vector<char> buffer(1 << 16);
  zip_uint64_t written = 0;
  for (;;) {
    // The last read also checks the entry's CRC.
    const zip_int64_t got = zip_fread(in.get(), buffer.data(), buffer.size());
    if (got < 0)
      return invalid_archive(zip_file_strerror(in.get()));
    if (got == 0)
      break;
    written += static_cast<zip_uint64_t>(got);
    // Checked before writing, so the file never grows past its declared size, the figure that
    // unpack counted against the limit.
    if (written > stat.size)
      return invalid_archive(fmt::format("{} is longer than declared", debug_quoted(stat.name)));
    // write may take fewer bytes than offered. If 65536 were read and 40000 taken, the next round
    // offers the remaining 25536 from offset 40000.
    for (zip_int64_t done = 0; done < got;) {
      const ssize_t put = ::write(out.get(), buffer.data() + done, static_cast<size_t>(got - done));
      if (put < 0) {
        if (errno == EINTR)
          continue;
        return install_failed("writing a file", errno);
      }
      done += put;
    }
  }
  if (written != stat.size)
    return invalid_archive(fmt::format("{} is shorter than declared", debug_quoted(stat.name)));
  // The switch to this version must not come before its files are on disk.
  if (::fsync(out.get()) != 0)
    return install_failed("writing a file", errno);
  // Closed by hand because close can still report a write error, which the destructor would drop.
  // Releasing first rules out a second close, even if this one fails.
  if (::close(out.release()) != 0)
    return install_failed("writing a file", errno);
  return {};
}

// Goes through the entries in archive order and stops at the first one refused. What was unpacked
// until then stays in `into` for the caller to remove.
std::expected<void, std::string> unpack(const fs::path& archive_path, const fs::path& into,
                                        std::uint64_t max_unpacked_size) {
  int open_error = 0;
  std::unique_ptr<zip_t, ZipClose> archive(
      zip_open(archive_path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &open_error));
  if (!archive) {
    // With no archive object to ask, the reason exists only as a code and needs a zip_error_t to
    // become text.
    zip_error_t error;
    zip_error_init_with_code(&error, open_error);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return invalid_archive(text);
  }
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  std::uint64_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t stat;
    zip_stat_init(&stat);
    // An entry without a known size is refused, since both the limit below and the length checks
    // in unpack_entry rely on it.
    if (zip_stat_index(archive.get(), index, 0, &stat) != 0 || stat.name == nullptr ||
        (stat.valid & ZIP_STAT_SIZE) == 0) {
      return invalid_archive(zip_strerror(archive.get()));
    }
    const std::string_view name = stat.name;
    if (!safe_entry_name(name))
      return invalid_archive(fmt::format("the entry {} is not allowed", debug_quoted(name)));
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(archive.get(), index, 0, &system, &attributes);
    // For entries made on Unix the upper 16 bits hold the file mode: 0x81ED0000 gives 0x81ED,
    // octal 100755, a regular executable file. Other systems give 0, so their entries count as
    // neither links nor executables.
    const mode_t mode = system == ZIP_OPSYS_UNIX ? static_cast<mode_t>(attributes >> 16) : 0;
    if (S_ISLNK(mode))
      return invalid_archive(fmt::format("the link {} is not allowed", debug_quoted(name)));
    if (name.ends_with('/')) {
      std::error_code error;
      fs::create_directories(into / name, error);
      if (error)
        return install_failed("creating a folder", error.value());
      continue;
    }
    total += stat.size;
    // The second test catches a sum that wraps around. With a limit of 100, 60 bytes counted and
    // an entry declaring 2^64 - 10, the total becomes 50 and would pass alone.
    if (total > max_unpacked_size || stat.size > max_unpacked_size)
      return invalid_archive("it unpacks to more than an update may hold");
    if (auto unpacked = unpack_entry(archive.get(), index, stat, into / name, (mode & 0111) != 0);
        !unpacked) {
      return unpacked;
    }
  }
  return {};
}

// The link target of `current`, resolved against the root.
std::optional<fs::path> current_target(const fs::path& root) {
  std::error_code error;
  const fs::path link = root / kCurrentLink;
  // symlink_status looks at the link itself. A plain folder called `current` or a missing one
  // gives no target, and so does a link that leads nowhere, through canonical below.
  if (!fs::is_symlink(fs::symlink_status(link, error)))
    return std::nullopt;
  fs::path resolved = fs::canonical(link, error);
  if (error)
    return std::nullopt;
  return resolved;
}

}  // namespace

std::expected<Installation, std::string> find_installation(const fs::path& program) {
  const std::string not_versioned =
      "This copy of Tessarine cannot update itself: it does not run from a versioned "
      "installation (a folder named after its version, which the link \"current\" beside it "
      "points to). Install the new version by hand instead.";
  std::error_code error;
  // Resolving links first means that a start through `current` leads to the real version folder.
  // For /opt/app/1.4.0/prog, the version folder is /opt/app/1.4.0 and the root /opt/app.
  const fs::path resolved = fs::canonical(program, error);
  if (error || !resolved.has_parent_path())
    return std::unexpected(not_versioned);
  Installation installation;
  installation.version_dir = resolved.parent_path();
  installation.root = installation.version_dir.parent_path();
  installation.program_name = resolved.filename().string();
  const auto current = current_target(installation.root);
  // The two are equal only when the program lies directly in the file system's root, whose parent
  // is itself. Both sides of the last comparison are canonical paths, so comparing them as paths
  // is enough.
  if (installation.root == installation.version_dir || !current ||
      *current != installation.version_dir) {
    return std::unexpected(not_versioned);
  }
  if (::access(installation.root.c_str(), W_OK) != 0) {
    return std::unexpected(fmt::format(
        "This copy of Tessarine cannot update itself: its installation folder {} is not "
        "writable. Install the new version by hand instead.",
        debug_quoted(installation.root.string())));
  }
  return installation;
}

void remove_stale_update_files(const Installation& installation) {
  infrastructure::remove_leftovers_of_ended_processes(
      installation.root, kWorkPrefix, [](std::string_view rest, fs::file_type) {
        // These are the kinds that work_name is called with; other names are left alone.
        return rest.starts_with("stage-") || rest.starts_with("download-") ||
               rest.starts_with("replaced-") || rest.starts_with("link-");
      });
}

// Deletes the folders of versions older than the running one and returns the names of those that
// are gone. A folder that cannot be removed is left out of the result and does not stop the
// others.
std::vector<std::string> remove_replaced_versions(const Installation& installation,
                                                  const ReleaseVersion& running) {
  std::vector<std::string> removed;
  const auto current = current_target(installation.root);
  // Without a valid link there is no telling which version is in use, so nothing is deleted.
  if (!current)
    return removed;
  std::error_code error;
  // If the root cannot be opened, the iterator equals the end and the loop body never runs.
  for (const auto& entry : fs::directory_iterator(installation.root, error)) {
    const std::string name = entry.path().filename().string();
    const auto version = parse_release_version(name);
    std::error_code type_error;
    // With 2.1.0 running, 2.0.0 qualifies while 2.1.0 and 2.2.0 stay. is_directory follows links,
    // hence the separate test for them. The current and the running version's folders are kept
    // whatever their names say.
    if (!version || compare_versions(*version, running) != std::strong_ordering::less ||
        !entry.is_directory(type_error) || entry.is_symlink(type_error) ||
        entry.path() == *current || entry.path() == installation.version_dir) {
      continue;
    }
    std::error_code remove_error;
    fs::remove_all(entry.path(), remove_error);
    if (!remove_error)
      removed.push_back(name);
  }
  return removed;
}

fs::path download_path(const Installation& installation) {
  // The counter gives each call in this process its own name, also across threads. Only the name
  // is made here, not the file.
  static std::atomic<unsigned> next{0};
  return installation.root / (work_name("download-") + std::to_string(next++) + ".zip");
}

std::expected<void, std::string> install_archive(const Installation& installation,
                                                 const fs::path& archive, std::string_view version,
                                                 std::uint64_t max_unpacked_size) {
  const fs::path& root = installation.root;
  // The version becomes both a folder name and the link's text, so it must be a single path part.
  // Refusing a leading dot also covers "." and "..".
  if (version.empty() || version.find('/') != std::string_view::npos || version.front() == '.' ||
      version == kCurrentLink) {
    return std::unexpected(
        fmt::format("The version {} cannot name a folder", debug_quoted(version)));
  }
  // Staging lies in the root because rename cannot move a folder to another file system. mkdtemp
  // replaces the X characters in this string, and the folder it makes is open to the owner alone
  // until the chmod below.
  std::string staging_pattern = (root / (work_name("stage-") + "XXXXXX")).string();
  if (::mkdtemp(staging_pattern.data()) == nullptr)
    return install_failed("creating a folder", errno);
  const fs::path staging = staging_pattern;
  // From here each early return removes the staging folder, until keep() is called.
  RemoveOnExit staging_guard(staging);
  ::chmod(staging.c_str(), 0755);

  if (auto unpacked = unpack(archive, staging, max_unpacked_size); !unpacked)
    return unpacked;
  struct stat program {};
  const fs::path program_path = staging / installation.program_name;
  // lstat does not follow links, so the program must itself be a regular file. An archive without
  // Unix modes fails here, as unpack then marks no file executable.
  if (::lstat(program_path.c_str(), &program) != 0 || !S_ISREG(program.st_mode) ||
      (program.st_mode & S_IXUSR) == 0) {
    return invalid_archive(
        fmt::format("it holds no program {}", debug_quoted(installation.program_name)));
  }
  infrastructure::sync_directory(staging);

  // A folder of this version that is not current (an earlier attempt, a copy by hand) is put
  // aside and restored if the switch fails.
  const fs::path target = root / std::string(version);
  // When `current` has no valid target the optional is empty and equals no path, so the
  // installation goes on.
  if (current_target(root) == target) {
    return std::unexpected(
        fmt::format("The version {} is already the current one", debug_quoted(version)));
  }
  std::error_code error;
  fs::path aside;
  if (fs::exists(fs::symlink_status(target, error))) {
    aside = root / (work_name("replaced-") + std::string(version));
    if (::rename(target.c_str(), aside.c_str()) != 0)
      return install_failed("moving the old folder aside", errno);
  }
  const auto restore_aside = [&] {
    if (!aside.empty())
      ::rename(aside.c_str(), target.c_str());
  };
  if (::rename(staging.c_str(), target.c_str()) != 0) {
    // Saved before restore_aside, whose rename may change errno.
    const int rename_error = errno;
    restore_aside();
    return install_failed("moving the new version into place", rename_error);
  }
  staging_guard.keep();
  // Until `current` names it, the new folder is ours to take back.
  const auto undo_target = [&] {
    std::error_code ignored;
    // The new folder must go first: rename does not replace a folder that has content, so the old
    // one could not return to its name.
    fs::remove_all(target, ignored);
    restore_aside();
  };

  // symlink cannot replace an existing name, so the link is made under a temporary one. Its text
  // is the bare version, relative to the root, and therefore holds even if the root is moved.
  const fs::path new_link = root / (work_name("link-") + std::string(version));
  ::unlink(new_link.c_str());
  if (::symlink(std::string(version).c_str(), new_link.c_str()) != 0) {
    const int link_error = errno;
    undo_target();
    return install_failed("creating the link", link_error);
  }
  infrastructure::sync_directory(root);
  // rename(2) replaces the old link in one step: `current` names one version at every moment.
  if (::rename(new_link.c_str(), (root / kCurrentLink).c_str()) != 0) {
    const int switch_error = errno;
    ::unlink(new_link.c_str());
    undo_target();
    return install_failed("switching to the new version", switch_error);
  }
  infrastructure::sync_directory(root);
  // The old folder is needed until the switch has succeeded. A failure to delete it does not fail
  // the installation.
  if (!aside.empty())
    fs::remove_all(aside, error);
  return {};
}

}  // namespace tessarine::updater

/*
 * Resolves paths below a top directory through open descriptors instead of full path names, so a
 * directory renamed or swapped for a link midway does not redirect a later step. A relative path
 * is split into plain names, the top is opened, and directories are opened one from the other down
 * to the parent of the last name; the final stat, write or unlink then names its entry relative to
 * that parent. Reading first tries one kernel call for the whole path and falls back to the walk.
 * Failures travel as error codes, or through errno where a function answers bool.
 */
#include "infrastructure/contained_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessarine::infrastructure {
namespace fs = std::filesystem;

namespace {

// Reads errno, so it has to run straight after the failed call, before another call such as close
// can overwrite it.
std::error_code last_error() {
  return {errno, std::system_category()};
}

// Each name of `relative`; "." parts are skipped. A ".." or a root would climb out: refused.
std::expected<std::vector<std::string>, std::error_code> parts_of(const fs::path& relative) {
  std::vector<std::string> parts;
  for (const fs::path& part : relative) {
    // A trailing slash yields an empty last part, so "a/./b/" gives the names "a" and "b".
    if (part.empty() || part == ".") {
      continue;
    }
    if (part == ".." || part.has_root_directory() || part.has_root_name()) {
      return std::unexpected(std::make_error_code(std::errc::permission_denied));
    }
    parts.push_back(part.string());
  }
  return parts;
}

// Walks the directory names of `parts` from `directory`, never through a link.
std::expected<UniqueFd, std::error_code> walk(UniqueFd directory,
                                              const std::vector<std::string>& parts,
                                              std::size_t count, bool create) {
  // Opens the first `count` names, each relative to the one before: with {"a", "b", "c"} and a
  // count of 2 the result is the descriptor of a/b. A count of 0 hands back `directory` itself.
  for (std::size_t i = 0; i < count; ++i) {
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int next = ::openat(directory.get(), parts[i].c_str(), kFlags);
    if (next < 0 && errno == ENOENT && create) {
      // EEXIST means that someone else made the entry since the openat above. The second openat
      // then decides whether it is a real directory, because O_DIRECTORY and O_NOFOLLOW refuse a
      // file or a link.
      if (::mkdirat(directory.get(), parts[i].c_str(), 0777) != 0 && errno != EEXIST) {
        return std::unexpected(last_error());
      }
      next = ::openat(directory.get(), parts[i].c_str(), kFlags);
    }
    if (next < 0) {
      return std::unexpected(last_error());
    }
    // The assignment closes the parent, which is no longer needed once the child is open, so a
    // deep path holds few descriptors at a time.
    directory = UniqueFd(next);
  }
  return directory;
}

std::expected<UniqueFd, std::error_code> open_top(const fs::path& top, bool create) {
  if (create) {
    std::error_code error;
    fs::create_directories(top, error);
    if (error) {
      return std::unexpected(error);
    }
  }
  // Without O_NOFOLLOW, unlike in walk: the top may itself be reached through a link. open fails
  // on an empty path, hence the ".".
  const int fd = ::open(top.empty() ? "." : top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return std::unexpected(last_error());
  }
  return UniqueFd(fd);
}

// Opens `parts` below `top` in one call that refuses every link on the way and in the last name,
// the kernel resolving the whole path (the walk below costs a call per directory). Answers
// ENOSYS where the kernel or a sandbox lacks the call, so the caller can walk instead.
std::expected<UniqueFd, std::error_code> open_beneath(const UniqueFd& top,
                                                      const std::vector<std::string>& parts,
                                                      int flags) {
  std::string path;
  for (const std::string& part : parts) {
    if (!path.empty()) {
      path += '/';
    }
    path += part;
  }
  // Zeroed because the kernel rejects a non-zero mode when no file is being created.
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  // O_NOFOLLOW guards the last name alone; RESOLVE_NO_SYMLINKS extends the refusal to the
  // directories before it.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, top.get(), path.c_str(), &how, sizeof how);
  if (fd < 0) {
    // A sandbox may refuse an unknown call with EPERM; a racing rename may ask for a retry.
    if (errno == EPERM || errno == EAGAIN) {
      errno = ENOSYS;
    }
    return std::unexpected(last_error());
  }
  return UniqueFd(static_cast<int>(fd));
}

// The top, opened, and the names of a file's path below it (at least one).
struct Below {
  UniqueFd top;
  std::vector<std::string> parts;
};

std::expected<Below, std::error_code> open_below(const fs::path& top, const fs::path& relative,
                                                 bool create) {
  // The path is checked before the top is opened, so a refused path creates no directory even with
  // `create`.
  auto parts = parts_of(relative);
  if (!parts) {
    return std::unexpected(parts.error());
  }
  // A path such as "" or "." names the top itself, which has no last name to act on.
  // walk_to_parent relies on this check when it subtracts one from the number of names.
  if (parts->empty()) {
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  auto root = open_top(top, create);
  if (!root) {
    return std::unexpected(root.error());
  }
  return Below{std::move(*root), std::move(*parts)};
}

// The directory holding the last name of `below`, and that name.
struct Parent {
  UniqueFd directory;
  std::string name;
};

std::expected<Parent, std::error_code> walk_to_parent(Below below, bool create) {
  // Stops one name short: for {"a", "b", "page"} it opens a/b and leaves "page" to the caller.
  auto directory = walk(std::move(below.top), below.parts, below.parts.size() - 1, create);
  if (!directory) {
    return std::unexpected(directory.error());
  }
  return Parent{std::move(*directory), std::move(below.parts.back())};
}

std::expected<Parent, std::error_code> open_parent(const fs::path& top, const fs::path& relative,
                                                   bool create) {
  auto below = open_below(top, relative, create);
  if (!below) {
    return std::unexpected(below.error());
  }
  return walk_to_parent(std::move(*below), create);
}

// Removes the directory `name` in `directory_fd` with its contents; opened without following a
// link that took its place meanwhile. False with errno set.
bool remove_subdirectory(int directory_fd, const std::string& name) {
  const UniqueFd child(
      ::openat(directory_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // Recurses with remove_directory_contents, one open descriptor per level. The directory must be
  // empty before AT_REMOVEDIR can take it away.
  if (child.get() < 0 || !remove_directory_contents(child.get())) {
    return false;
  }
  return ::unlinkat(directory_fd, name.c_str(), AT_REMOVEDIR) == 0;
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Without this test a self-assignment would close the descriptor and then keep its stale number.
  if (this != &other) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

std::expected<UniqueFd, std::error_code> open_regular_file(const fs::path& path) {
  // O_NONBLOCK lets the open of a FIFO return without waiting for a writer, and O_NOCTTY keeps a
  // terminal from becoming the controlling one. Links are followed here, unlike in the functions
  // that work below a top.
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) {
    return std::unexpected(last_error());
  }
  struct stat info {};
  // Asks the open descriptor, not the path, so the answer holds for the very file that will be
  // read even if the path is replaced meanwhile.
  if (::fstat(file.get(), &info) != 0) {
    return std::unexpected(last_error());
  }
  if (S_ISDIR(info.st_mode)) {
    return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  }
  if (!S_ISREG(info.st_mode)) {
    return std::unexpected(make_error_code(FileReadError::not_a_regular_file));
  }
  return file;
}

std::expected<UniqueFd, std::error_code> open_directory_below(const fs::path& top,
                                                              const fs::path& relative,
                                                              bool create) {
  auto parts = parts_of(relative);
  if (!parts) {
    return std::unexpected(parts.error());
  }
  auto root = open_top(top, create);
  if (!root) {
    return std::unexpected(root.error());
  }
  // Walks all the names, the last included; with no names the top's own descriptor comes back.
  return walk(std::move(*root), *parts, parts->size(), create);
}

std::expected<std::string, std::error_code> read_file_below(const fs::path& top,
                                                            const fs::path& relative,
                                                            std::size_t max_bytes) {
  constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  auto below = open_below(top, relative, false);
  if (!below) {
    return std::unexpected(below.error());
  }
  // Pages are read by the hundred in an export: one call per file where the kernel allows it.
  if (auto file = open_beneath(below->top, below->parts, kFlags)) {
    return read_regular_file(file->get(), max_bytes);
  } else if (file.error() != std::errc::function_not_supported) {
    // Other errors, such as a missing file or a link on the way, are final; only ENOSYS leads to
    // the walk.
    return std::unexpected(file.error());
  }
  // `below` is still whole here, since open_beneath only borrowed it; the walk now consumes it.
  auto parent = walk_to_parent(std::move(*below), false);
  if (!parent) {
    return std::unexpected(parent.error());
  }
  const UniqueFd file(::openat(parent->directory.get(), parent->name.c_str(), kFlags));
  if (file.get() < 0) {
    return std::unexpected(last_error());
  }
  return read_regular_file(file.get(), max_bytes);
}

fs::file_type entry_type_below(const fs::path& top, const fs::path& relative) {
  auto parent = open_parent(top, relative, false);
  // A refused path, an empty one and a directory that may not be opened also end as not_found, so
  // that answer alone does not prove the entry is missing.
  if (!parent) {
    return fs::file_type::not_found;
  }
  struct stat info {};
  if (::fstatat(parent->directory.get(), parent->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return fs::file_type::not_found;
  }
  switch (info.st_mode & S_IFMT) {
    case S_IFREG:
      return fs::file_type::regular;
    case S_IFDIR:
      return fs::file_type::directory;
    case S_IFLNK:
      return fs::file_type::symlink;
    case S_IFIFO:
      return fs::file_type::fifo;
    case S_IFSOCK:
      return fs::file_type::socket;
    case S_IFBLK:
      return fs::file_type::block;
    case S_IFCHR:
      return fs::file_type::character;
    default:
      return fs::file_type::unknown;
  }
}

std::expected<void, AtomicWriteError> write_file_atomic_below(const fs::path& top,
                                                              const fs::path& relative,
                                                              std::string_view contents,
                                                              AtomicWriteOptions options) {
  // Directories made on the way stay in place if a later step fails. `parent` is declared before
  // the writer and so outlives it, which keeps the directory's descriptor open through the commit.
  auto parent = open_parent(top, relative, true);
  if (!parent) {
    return std::unexpected(AtomicWriteError{AtomicWriteStep::CreateTemp, parent.error(), relative});
  }
  auto writer =
      AtomicFileWriter::create_in(parent->directory.get(), parent->name, std::move(options));
  if (!writer) {
    return std::unexpected(std::move(writer.error()));
  }
  if (auto written = writer->write(contents); !written) {
    return written;
  }
  return writer->commit();
}

std::expected<std::vector<std::string>, std::error_code> entry_names_in(int directory_fd) {
  // Opening "." gives a new file description with an offset of its own; a dup would share the
  // caller's offset and move it.
  const int listing_fd = ::openat(directory_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing_fd < 0) {
    return std::unexpected(last_error());
  }
  DIR* listing = ::fdopendir(listing_fd);
  // On success the stream owns the descriptor and closedir closes it; on failure it must be closed
  // here, after errno has been saved.
  if (listing == nullptr) {
    const std::error_code error = last_error();
    ::close(listing_fd);
    return std::unexpected(error);
  }
  std::vector<std::string> names;
  for (;;) {
    errno = 0;  // readdir tells the end from a failure only by errno
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) {
      break;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      // Copied, because the entry's storage may be reused by the next readdir and is gone after
      // closedir.
      names.emplace_back(name);
    }
  }
  // Taken before closedir can change errno. At a normal end errno is still 0, which makes an error
  // code that tests false.
  const std::error_code error = last_error();
  ::closedir(listing);
  if (error) {
    return std::unexpected(error);
  }
  return names;
}

bool remove_directory_contents(int directory_fd) {
  // The names are collected before the first removal, so the listing is not disturbed by entries
  // vanishing under it.
  auto names = entry_names_in(directory_fd);
  if (!names) {
    errno = names.error().value();
    return false;
  }
  int failure = 0;
  for (const std::string& name : *names) {
    if (::unlinkat(directory_fd, name.c_str(), 0) == 0) {
      continue;
    }
    int error = errno;
    // A directory (EISDIR on Linux, EPERM elsewhere).
    if (error == EISDIR || error == EPERM) {
      if (remove_subdirectory(directory_fd, name)) {
        continue;
      }
      error = errno;
    }
    // An entry that is already gone counts as removed. Other errors are remembered while the loop
    // goes on, and the last one is reported.
    if (error != ENOENT) {
      failure = error;
    }
  }
  errno = failure;
  return failure == 0;
}

bool remove_file_below(const fs::path& top, const fs::path& relative) {
  auto parent = open_parent(top, relative, false);
  if (!parent) {
    errno = parent.error().value();
    return false;
  }
  return ::unlinkat(parent->directory.get(), parent->name.c_str(), 0) == 0;
}

}  // namespace tessarine::infrastructure

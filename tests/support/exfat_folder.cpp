/*
 * Builds a scratch exFAT file system with the system's own tools: an image file is formatted,
 * attached to a loop device and mounted through FUSE. mount() checks for root and /dev/fuse first,
 * then takes one step after another and turns the first failure into an error text. Once the loop
 * device exists an ExfatFolder owns it, so a later failure cleans up through the destructor.
 */
#include "support/exfat_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "infrastructure/text/unicode.hpp"
#include "support/process.hpp"

namespace tessarine::testing {

namespace {

namespace fs = std::filesystem;

// The same four directories, in the same order, that find_program() searches.
const std::vector<std::string> kEnvironment = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};

std::optional<fs::path> find_program(std::string_view name) {
  for (const char* directory : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
    const fs::path candidate = fs::path(directory) / name;
    if (::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

std::string failure(std::string_view step, const ProcessResult& result) {
  return fmt::format("{} ended with status {}: {}{}", step, result.exit_status, result.out,
                     result.err);
}

// A program that is not found becomes an ordinary result with status 127, as a shell reports it,
// so callers need to check exit_status only.
ProcessResult run(std::string_view program, const std::vector<std::string>& args) {
  const auto found = find_program(program);
  if (!found) {
    ProcessResult missing;
    missing.exit_status = 127;
    missing.err = fmt::format("{} is not installed", program);
    return missing;
  }
  return run_process(*found, args, kEnvironment, "/");
}

// A folder on the same device as its parent was not mounted over.
bool is_mount_point(const fs::path& folder) {
  // A stat() that fails for either path counts as not mounted.
  struct stat inside {};
  struct stat parent {};
  return ::stat(folder.c_str(), &inside) == 0 &&
         ::stat(folder.parent_path().c_str(), &parent) == 0 && inside.st_dev != parent.st_dev;
}

}  // namespace

std::expected<std::unique_ptr<ExfatFolder>, std::string> ExfatFolder::mount(
    const fs::path& image, const fs::path& folder) {
  if (::geteuid() != 0) {
    return std::unexpected("mounting needs root");
  }
  const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fuse < 0) {
    return std::unexpected(fmt::format("/dev/fuse: {}", std::generic_category().message(errno)));
  }
  ::close(fuse);

  std::error_code error;
  fs::create_directories(folder, error);
  if (!error) {
    // O_TRUNC drops what an earlier image held, so the resize below leaves 32 << 20 = 33,554,432
    // zero bytes for mkfs.exfat.
    const int file = ::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file >= 0) {
      ::close(file);
    }
    fs::resize_file(image, std::uintmax_t{32} << 20, error);
  }
  if (error) {
    return std::unexpected(fmt::format("{}: {}", image.string(), error.message()));
  }
  if (const auto made = run("mkfs.exfat", {image.string()}); made.exit_status != 0) {
    return std::unexpected(failure("mkfs.exfat", made));
  }
  // --show prints the name of the device that --find picked; the line end is trimmed off below.
  const auto attached = run("losetup", {"--find", "--show", image.string()});
  if (attached.exit_status != 0) {
    return std::unexpected(failure("losetup", attached));
  }
  // Owns the loop device from here on, and the mount once it is there.
  std::unique_ptr<ExfatFolder> exfat(
      new ExfatFolder(std::string(infrastructure::trim(attached.out)), fs::path()));
  // On failure the returned error destroys `exfat` while its folder_ is still empty, so the
  // destructor skips umount and only detaches the device.
  if (const auto mounted = run("mount.exfat-fuse", {exfat->device_.string(), folder.string()});
      mounted.exit_status != 0) {
    return std::unexpected(failure("mount.exfat-fuse", mounted));
  }
  if (!is_mount_point(folder)) {
    return std::unexpected(fmt::format("{} is not a mount point after mounting", folder.string()));
  }
  // Set only after the mount is confirmed, because a non-empty folder_ is what makes the
  // destructor unmount.
  exfat->folder_ = folder;
  return exfat;
}

ExfatFolder::~ExfatFolder() {
  if (!folder_.empty() && run("umount", {folder_.string()}).exit_status != 0) {
    // Detached at least, so that removing the test's folder does not reach into the image.
    (void)run("umount", {"--lazy", folder_.string()});
  }
  // A device the file system still holds is freed once it lets go.
  (void)run("losetup", {"--detach", device_.string()});
}

}  // namespace tessarine::testing

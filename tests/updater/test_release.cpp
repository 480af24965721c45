/*
 * Builds what the updater tests install and what they install it over, and lists a folder tree as
 * text for comparison. The archive entries and the installed program share one script body that
 * differs only in its version, so file contents tell which release is in place. Archives go
 * through a temporary file, since libzip writes to a path here, and come back as bytes for a fake
 * server to send or a signer to sign.
 */
#include "updater/test_release.hpp"

#include <zip.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "support/temp_dir.hpp"

namespace tessarine::testing {

namespace fs = std::filesystem;

std::string make_archive(const std::vector<ArchiveEntry>& entries) {
  const TempDir dir;
  const fs::path path = dir / "archive.zip";
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr)
    throw std::runtime_error("zip_open failed");
  for (const auto& entry : entries) {
    zip_int64_t index = 0;
    if (entry.name.ends_with('/')) {
      index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // The final 0 leaves the buffer with the caller. libzip reads it only in zip_close, so
      // `entries` must stay unchanged until then.
      zip_source_t* source = zip_source_buffer(archive, entry.data.data(), entry.data.size(), 0);
      index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    }
    // ZIP keeps the Unix mode in the upper 16 bits of the external attributes: 0100755 is 0x81ED
    // and is stored as 0x81ED0000.
    if (index < 0 || zip_file_set_external_attributes(
                         archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                         static_cast<zip_uint32_t>(entry.mode) << 16) != 0) {
      throw std::runtime_error(zip_strerror(archive));
    }
  }
  // This call writes the archive, so the file can be read only after it.
  if (zip_close(archive) != 0)
    throw std::runtime_error("zip_close failed");
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<ArchiveEntry> release_entries(const std::string& version) {
  return {{"tessarine", "#!/bin/sh\necho " + version + "\n", 0100755},
          {"resources/", "", 040755},
          {"resources/notes.txt", "version " + version + "\n", 0100644}};
}

fs::path make_installation(const fs::path& root, const std::string& version) {
  const fs::path program = root / version / "tessarine";
  write_text_file(program, "#!/bin/sh\necho " + version + "\n");
  fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  // The link target is relative, just the version's folder name, so tests can compare it with
  // "1.0.0".
  fs::create_directory_symlink(version, root / "current");
  return program;
}

std::vector<std::string> snapshot_tree(const fs::path& root) {
  std::vector<std::string> entries;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string name = fs::relative(it->path(), root).string();
    // Links are tested first because is_regular_file follows them and would list the target's
    // contents instead.
    if (it->is_symlink()) {
      entries.push_back(name + " -> " + fs::read_symlink(it->path()).string());
      it.disable_recursion_pending();
    } else if (it->is_regular_file()) {
      entries.push_back(name + ": " + read_text_file(it->path()));
    } else {
      entries.push_back(name + "/");
    }
  }
  // Directory iteration has no fixed order, so without sorting two equal trees could compare as
  // different.
  std::sort(entries.begin(), entries.end());
  return entries;
}

}  // namespace tessarine::testing

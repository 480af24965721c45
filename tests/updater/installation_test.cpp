// Installing a verified archive beside the running version and switching `current` to it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include "support/temp_dir.hpp"
#include "updater/installation.hpp"
#include "updater/test_release.hpp"

namespace tessarine::updater {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveEntry;
using testing::TempDir;

// 1 MiB, 1048576 bytes. The "too large" case below relies on it: its extra entry alone fills the
// limit, so the release's own files push the total over.
constexpr std::uint64_t kLimit = 1 << 20;

// The archive lands in `dir` itself, next to the "app" folder the tests install into, so it never
// shows up in a snapshot of that folder. A second call with the same directory overwrites the
// first archive.
fs::path write_archive(const TempDir& dir, const std::vector<ArchiveEntry>& entries) {
  const fs::path path = dir / "download.zip";
  testing::write_text_file(path, testing::make_archive(entries));
  return path;
}

TEST(InstallationTest, FindsOnlyAVersionedInstallationThatIsCurrent) {
  const TempDir dir;
  const fs::path program = testing::make_installation(dir.path());
  const auto found = find_installation(program);
  ASSERT_TRUE(found.has_value()) << found.error();
  // The root comes back with links resolved, so the expected path has to be made canonical too:
  // the temporary directory may itself be reached through a link.
  EXPECT_EQ(found->root, fs::canonical(dir.path()));
  EXPECT_EQ(found->program_name, "tessarine");
  // Started through the link, the program still finds it.
  EXPECT_TRUE(find_installation(dir / "current" / "tessarine").has_value());

  // Each candidate below lacks one thing: `plain` has no `current` at all, in `elsewhere` it names
  // 0.9.0 while the program sits in 1.0.0, in `not_a_link` it is a real directory, and the last
  // program does not exist.
  const TempDir plain;
  testing::write_text_file(plain / "build" / "tessarine", "x");
  const TempDir elsewhere;
  testing::make_installation(elsewhere.path(), "0.9.0");
  testing::write_text_file(elsewhere / "1.0.0" / "tessarine", "x");
  const TempDir not_a_link;
  testing::write_text_file(not_a_link / "1.0.0" / "tessarine", "x");
  fs::create_directory(not_a_link / "current");
  for (const fs::path& candidate :
       {plain / "build" / "tessarine", elsewhere / "1.0.0" / "tessarine",
        not_a_link / "1.0.0" / "tessarine", dir / "missing" / "tessarine"}) {
    const auto refused = find_installation(candidate);
    ASSERT_FALSE(refused.has_value()) << candidate;
    EXPECT_TRUE(refused.error().starts_with("This copy of Tessarine cannot update itself"))
        << refused.error();
  }
}

TEST(InstallationTest, UnpacksBesideTheRunningVersionAndSwitchesCurrent) {
  const TempDir dir;
  // `program` points into the 1.0.0 folder and not through `current`, so reading it after the
  // switch still reaches the old version.
  const fs::path program = testing::make_installation(dir / "app");
  const auto installation = find_installation(program).value();
  const fs::path archive = write_archive(dir, testing::release_entries("1.1.0"));

  ASSERT_TRUE(install_archive(installation, archive, "1.1.0", kLimit).has_value());
  EXPECT_EQ(fs::read_symlink(dir / "app" / "current"), "1.1.0");
  EXPECT_EQ(testing::read_text_file(dir / "app" / "current" / "tessarine"),
            "#!/bin/sh\necho 1.1.0\n");
  // The mask drops the file type bits from st_mode and leaves the permissions: 0755 keeps the
  // program executable, 0644 is for plain data.
  struct stat info {};
  ASSERT_EQ(::stat((dir / "app" / "1.1.0" / "tessarine").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  ASSERT_EQ(::stat((dir / "app" / "1.1.0" / "resources" / "notes.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  // The running version stays as it was, and no work files are left.
  EXPECT_EQ(testing::read_text_file(program), "#!/bin/sh\necho 1.0.0\n");
  for (const auto& entry : fs::directory_iterator(dir / "app"))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".update-")) << entry.path();
}

TEST(InstallationTest, AFolderOfTheSameVersionIsReplaced) {
  const TempDir dir;
  const auto installation = find_installation(testing::make_installation(dir / "app")).value();
  // `current` names 1.0.0 here, so the 1.1.0 folder is free to be replaced. Unpacking over it
  // instead would leave stale.txt among the new files.
  testing::write_text_file(dir / "app" / "1.1.0" / "stale.txt", "from an earlier attempt");
  const fs::path archive = write_archive(dir, testing::release_entries("1.1.0"));
  ASSERT_TRUE(install_archive(installation, archive, "1.1.0", kLimit).has_value());
  EXPECT_FALSE(fs::exists(dir / "app" / "1.1.0" / "stale.txt"));
  EXPECT_EQ(fs::read_symlink(dir / "app" / "current"), "1.1.0");
}

TEST(InstallationTest, RefusedArchivesChangeNothing) {
  const auto release = testing::release_entries("1.1.0");
  // Adds one entry to a copy of an otherwise good release, so a refusal can only come from that
  // entry. The two cases without a program list their entries in full instead.
  auto with = [&](ArchiveEntry extra) {
    auto entries = release;
    entries.push_back(std::move(extra));
    return entries;
  };
  struct Case {
    const char* name;
    std::vector<ArchiveEntry> entries;
    std::string error;
  };
  // The third field of an entry is its Unix mode: 0120777 marks a symbolic link whose content is
  // the target, and 0100644 a regular file without execute bits. "resources/../../escaped" steps
  // into resources, back to the top and then above it, so checking only how a name begins would
  // let it through.
  const Case cases[] = {
      {"climbs out", with({"../escaped", "x"}),
       "The update archive is not valid: the entry \"../escaped\" is not allowed"},
      {"climbs out inside", with({"resources/../../escaped", "x"}),
       "The update archive is not valid: the entry \"resources/../../escaped\" is not allowed"},
      {"absolute", with({"/tmp/escaped", "x"}),
       "The update archive is not valid: the entry \"/tmp/escaped\" is not allowed"},
      {"link", with({"resources/passwd", "/etc/passwd", 0120777}),
       "The update archive is not valid: the link \"resources/passwd\" is not allowed"},
      {"no program",
       {{"resources/notes.txt", "x"}},
       "The update archive is not valid: it holds no program \"tessarine\""},
      {"program not executable",
       {{"tessarine", "x", 0100644}},
       "The update archive is not valid: it holds no program \"tessarine\""},
      {"too large", with({"big.bin", std::string(kLimit, 'b')}),
       "The update archive is not valid: it unpacks to more than an update may hold"},
  };
  for (const auto& [name, entries, error] : cases) {
    // A fresh installation for each case, so whatever one archive leaves behind cannot affect the
    // next.
    const TempDir dir;
    const auto installation = find_installation(testing::make_installation(dir / "app")).value();
    // Comparing the whole tree also catches leftover work files and half-unpacked folders, which a
    // look at `current` alone would miss.
    const auto before = testing::snapshot_tree(dir / "app");
    const auto installed =
        install_archive(installation, write_archive(dir, entries), "1.1.0", kLimit);
    ASSERT_FALSE(installed.has_value()) << name;
    EXPECT_EQ(installed.error(), error) << name;
    EXPECT_EQ(testing::snapshot_tree(dir / "app"), before) << name;
  }

  const TempDir dir;
  const auto installation = find_installation(testing::make_installation(dir / "app")).value();
  // Begins with the letters a zip file begins with, but holds no archive. Only the start of the
  // message is compared.
  testing::write_text_file(dir / "not-a-zip", "PK but not really");
  EXPECT_TRUE(install_archive(installation, dir / "not-a-zip", "1.1.0", kLimit)
                  .error()
                  .starts_with("The update archive is not valid: "));
  // The archive is good here, so the refusal comes from the version: a folder called "current"
  // would collide with the link of that name.
  EXPECT_FALSE(
      install_archive(installation, write_archive(dir, release), "current", kLimit).has_value());
  EXPECT_EQ(fs::read_symlink(dir / "app" / "current"), "1.0.0");
  // The folder `current` names is never put aside, not even for a fresh copy of its version.
  const auto before = testing::snapshot_tree(dir / "app");
  EXPECT_EQ(install_archive(installation, write_archive(dir, testing::release_entries("1.0.0")),
                            "1.0.0", kLimit)
                .error(),
            "The version \"1.0.0\" is already the current one");
  EXPECT_EQ(testing::snapshot_tree(dir / "app"), before);
}

// With 1.2.0 running, a folder goes only if its name reads as a version, that version is older, it
// is a real directory and `current` does not name it. 1.3.0 stays because it is newer, while the
// pre-release 1.0.0-beta.1 counts as older and goes.
TEST(InstallationTest, AtStartOnlyOlderVersionFoldersAreRemoved) {
  const TempDir dir;
  const fs::path root = dir / "app";
  const auto installation = find_installation(testing::make_installation(root, "1.2.0")).value();
  for (const char* version : {"0.9.0", "1.0.0-beta.1", "1.1.0", "1.3.0"})
    testing::write_text_file(root / version / "tessarine", version);
  // Three entries that must survive for different reasons: a file with a version's name, a folder
  // whose name is no version, and a link named 0.7.0. Following that link while deleting would
  // empty a folder outside the installation.
  testing::write_text_file(root / "0.8.0", "a file named like a version");
  testing::write_text_file(root / "notes" / "keep.txt", "not a version");
  testing::write_text_file(dir / "outside" / "keep.txt", "behind a link");
  fs::create_directory_symlink(dir / "outside", root / "0.7.0");
  const ReleaseVersion running = parse_release_version("1.2.0").value();

  auto removed = remove_replaced_versions(installation, running);
  // Directory iteration has no fixed order, so both lists are sorted before they are compared.
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<std::string>{"0.9.0", "1.0.0-beta.1", "1.1.0"}));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(root))
    left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left,
            (std::vector<std::string>{"0.7.0", "0.8.0", "1.2.0", "1.3.0", "current", "notes"}));
  EXPECT_TRUE(fs::exists(dir / "outside" / "keep.txt"));

  // Should `current` name an older folder than the running one, that folder stays too.
  testing::write_text_file(root / "1.0.0" / "tessarine", "1.0.0");
  // The first call already removed the other older folders, so 1.0.0 is the only one left that
  // could go, and an empty result means it was spared. `installation` was found before the link
  // changed, so `current` has to be read again at each call.
  fs::remove(root / "current");
  fs::create_directory_symlink("1.0.0", root / "current");
  EXPECT_TRUE(remove_replaced_versions(installation, running).empty());
  EXPECT_TRUE(fs::exists(root / "1.0.0" / "tessarine"));
}

}  // namespace
}  // namespace tessarine::updater

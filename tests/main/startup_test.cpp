/*
 * Checks what happens between launch and a running program. The first tests call single start-up
 * steps in this process; the others run the real binary against a private data, home and working
 * directory and judge it by exit status, standard error and the files left behind. They fix an
 * order: the data directory is claimed first, then the configuration is found or created, and only
 * then do a database, settings or a log appear. The last test fills the sessions folder by hand
 * and restarts the program to see what is swept.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "infrastructure/config.hpp"
#include "infrastructure/paths.hpp"
#include "infrastructure/text/uuid.hpp"
#include "main/startup.hpp"
#include "pdf/preview/abandoned_preparation.hpp"
#include "storage/database.hpp"
#include "support/child_process.hpp"
#include "support/claim_holder.hpp"
#include "support/fresh_data_home.hpp"
#include "support/process.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tessarine::startup {
namespace {
namespace fs = std::filesystem;
using testing::read_text_file;
using testing::TempDir;
using testing::write_text_file;

TEST(StartupTest, WebviewDefaultsKeepValuesThatArePresent) {
  ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "0", 1);
  ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "", 1);
  // An empty value counts as present: "" must stay "" and not become "1", so the step has to ask
  // whether a variable exists, not whether it has text.
  webview_environment_step();
  EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "0");
  EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE"), "");

  ::unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
  ::unsetenv("WEBKIT_DISABLE_COMPOSITING_MODE");
  webview_environment_step();
  EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "1");
  EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE"), "1");
}

TEST(StartupTest, LogSettingsTakeTheConfiguredLevelAndBothTargets) {
  infrastructure::config::AppConfig config;
  // Upper case is accepted for the level. An unknown word such as "verbose" below does not fail
  // but falls back to Info.
  config.logging.level = "WARN";
  auto settings = log_settings_for(config);
  EXPECT_EQ(settings.level, infrastructure::LogLevel::Warn);
  EXPECT_TRUE(settings.to_stdout);
  EXPECT_EQ(settings.file, infrastructure::log_file_path());
  config.logging.level = "verbose";
  EXPECT_EQ(log_settings_for(config).level, infrastructure::LogLevel::Info);
}

TEST(StartupTest, LeftoversOfEndedRunsAreRemovedAndEverythingElseStays) {
  testing::FreshDataHome home;
  TempDir system_temp;
  testing::ScopedEnv env;
  // The page-range copies are looked for in the system's temporary directory, so TMPDIR has to
  // point at the test's own before the step runs.
  env.set("TMPDIR", system_temp.path().string());
  const std::string dead = std::to_string(testing::ended_process_id());
  // This test's own process id is certain to belong to a running process while the step looks at
  // it.
  const std::string alive = std::to_string(::getpid());
  enum class Kind { File, Directory };
  struct Case {
    fs::path path;
    Kind kind;
    bool recent;  // just written: may be the write of another running instance
    bool removed;
  };
  const fs::path product = home.product_dir();
  const fs::path temp = system_temp.path();
  // A name matches only with exactly six characters at its end: ".tmpAb12Cd" goes, while
  // ".tmpnotes" has five, ".tmpAb12Cd7" has seven and the page folder ending in "-Ab12" has four.
  // The kind must fit as well, so a directory named like a temporary file stays, and so does a
  // file named like a page folder. A page folder without a process id stays because nothing tells
  // whether its owner has ended.
  const std::vector<Case> cases{
      // A killed replacement of settings.json left its copy (with the encrypted key).
      {product / ".tmpAb12Cd", Kind::File, false, true},
      {product / ".tmp.device_id.x1Y2z3", Kind::File, false, true},
      {product / ".tmpconfig.toml.QQ11ww", Kind::File, false, true},
      {product / ".tmpZz99Yy", Kind::File, true, false},
      {product / ".tmpnotes", Kind::File, false, false},
      {product / ".tmpAb12Cd7", Kind::File, false, false},
      {product / ".tmpDd44Ee", Kind::Directory, false, false},
      {product / "settings.json.tmp", Kind::File, false, false},
      // Page-range copies: removed only when their process has ended.
      {temp / ("tessarine-pages-" + dead + "-Ab12Cd"), Kind::Directory, false, true},
      {temp / ("tessarine-pages-" + alive + "-Ab12Cd"), Kind::Directory, false, false},
      {temp / ("tessarine-pages-" + dead + "-Xy34Zw"), Kind::File, false, false},
      {temp / ("tessarine-pages-" + dead + "-Ab12"), Kind::Directory, false, false},
      {temp / "tessarine-pages-Ab12Cd", Kind::Directory, false, false},
      {temp / ("other-" + dead + "-Ab12Cd"), Kind::Directory, false, false},
  };
  for (const auto& c : cases) {
    if (c.kind == Kind::Directory) {
      // The file inside makes the directory non-empty, so removing it has to be recursive.
      write_text_file(c.path / "selected-pages.pdf", "%PDF-1.7");
    } else {
      write_text_file(c.path, "{\"mistral_api_key_encrypted\": {}}");
    }
    if (!c.recent) {
      // Sets the age back one hour so that the entry no longer looks like a write in progress.
      // This must follow the writing, because creating a file updates its own time and that of the
      // directory it is in.
      fs::last_write_time(c.path, fs::file_time_type::clock::now() - std::chrono::hours(1));
    }
  }
  leftovers_step();
  for (const auto& c : cases) {
    // symlink_status looks at the entry itself and does not follow a link.
    EXPECT_EQ(fs::exists(fs::symlink_status(c.path)), !c.removed) << c.path;
  }
}

// The real program, started with its own data directory and working directory.
class ProgramFixture : public ::testing::Test {
 protected:
  // Members are constructed before this body runs, so root can be used here although it is
  // declared last.
  ProgramFixture() {
    fs::create_directories(data());
    fs::create_directories(home());
    fs::create_directories(cwd());
  }

  fs::path data() const { return root.path() / "data"; }
  fs::path home() const { return root.path() / "home"; }
  fs::path cwd() const { return root.path() / "cwd"; }
  fs::path target() const { return infrastructure::config::config_target_path(data()); }

  // The list is the environment the program starts with. A caller that leaves out XDG_DATA_HOME
  // and HOME gets a program that cannot determine its data directory.
  testing::ProcessResult run(std::vector<std::string> environment) {
    environment.push_back("PATH=/usr/bin:/bin");
    return testing::run_process(fs::path(TESSARINE_BINARY_DIR) / "tessarine", {}, environment,
                                cwd());
  }
  testing::ProcessResult run_with_data_dir() {
    return run({"XDG_DATA_HOME=" + data().string(), "HOME=" + home().string()});
  }

  // Every file or directory below `dir`, relative to it.
  static std::vector<std::string> tree(const fs::path& dir) {
    std::vector<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      entries.push_back(fs::relative(entry.path(), dir).string());
    }
    // Directory iteration has no defined order, so the names are sorted to be comparable with a
    // written-out list.
    std::sort(entries.begin(), entries.end());
    return entries;
  }

  TempDir root;
};

TEST_F(ProgramFixture, FirstStartWritesTheDefaultConfiguration) {
  auto result = run_with_data_dir();
  // Only a death by signal counts as a failure here; the exit status is left unchecked, and the
  // files and messages below carry the test.
  ASSERT_EQ(result.signal, 0) << result.err;

  auto config = infrastructure::config::parse_config(read_text_file(target()));
  ASSERT_TRUE(config.has_value()) << config.error().message;
  EXPECT_EQ(read_text_file(target()), infrastructure::config::default_config_text());
  // The target path must be the very first line on standard error, before the search of the
  // working directory is reported.
  EXPECT_TRUE(result.err.starts_with("🎯 Target config path: " + target().string() + "\n"))
      << result.err;
  EXPECT_NE(result.err.find("🔍 Checking CWD: " + (cwd() / "config.toml").string() + "\n"),
            std::string::npos);
  EXPECT_NE(result.err.find("✅ Default config file generated successfully\n"), std::string::npos);
  EXPECT_EQ(result.err.find("Failed to initialize"), std::string::npos) << result.err;
}

// As in `tessarine | head -c 10` once head has exited: writes fail, the process lives on.
TEST_F(ProgramFixture, AClosedStandardOutputDoesNotKillTheProcess) {
  run_with_data_dir();  // the first start writes the configuration
  // Gives the exit status to compare with. Both this run and the piped one find an existing
  // configuration, so they differ only in their standard output.
  auto captured = run_with_data_dir();
  auto piped = testing::run_process(
      fs::path(TESSARINE_BINARY_DIR) / "tessarine", {},
      {"XDG_DATA_HOME=" + data().string(), "HOME=" + home().string(), "PATH=/usr/bin:/bin"}, cwd(),
      testing::StandardOutput::ClosedPipe);
  // By default a write to a closed pipe raises SIGPIPE, which would end the process and show up
  // here as a non-zero signal.
  EXPECT_EQ(piped.signal, 0) << piped.err;
  EXPECT_EQ(piped.exit_status, captured.exit_status) << piped.err;
}

TEST_F(ProgramFixture, FirstStartCopiesTheConfigurationFromTheWorkingDirectory) {
  // The added comment line makes the text differ from the default while its settings stay the
  // same, so equality below proves a copy and not a newly generated file.
  std::string custom =
      "# deployment\n" + std::string(infrastructure::config::default_config_text());
  write_text_file(cwd() / "config.toml", custom);
  auto result = run_with_data_dir();
  ASSERT_EQ(result.signal, 0) << result.err;
  EXPECT_EQ(read_text_file(target()), custom);
  EXPECT_NE(result.err.find("✅ Config file copied successfully\n"), std::string::npos);
}

TEST_F(ProgramFixture, AMissingKeyStopsStartUpBeforeAnythingElseIsCreated) {
  std::string text(infrastructure::config::default_config_text());
  // If the default text ever loses this line, find returns npos and erase throws
  // std::out_of_range, so the test fails and does not run with a complete configuration.
  text.erase(text.find("file_download_timeout = 120\n"),
             std::string("file_download_timeout = 120\n").size());
  write_text_file(target(), text);

  auto result = run_with_data_dir();
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_TRUE(result.err.ends_with(
      "Failed to initialize config: missing key `file_download_timeout` in section [timeouts]\n"))
      << result.err;
  // The lock and the socket are present because the directory is claimed before the configuration
  // is read; they remain after the exit.
  EXPECT_EQ(tree(data()),
            (std::vector<std::string>{
                "Halvenor", "Halvenor/Tessarine", "Halvenor/Tessarine/config.toml",
                "Halvenor/Tessarine/instance.lock", "Halvenor/Tessarine/instance.sock"}))
      << "no database, settings or log file";
  EXPECT_TRUE(tree(home()).empty());
  // The incomplete file is neither repaired nor replaced with the default.
  EXPECT_EQ(read_text_file(target()), text);
  EXPECT_TRUE(result.out.empty()) << result.out;
}

TEST_F(ProgramFixture, AnUnreadableConfigurationStopsStartUp) {
  // A directory at the path of config.toml makes the reading fail. The listing below still
  // contains that path and nothing new beside it.
  fs::create_directories(target());
  auto result = run_with_data_dir();
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_NE(result.err.find("Failed to initialize config: "), std::string::npos) << result.err;
  EXPECT_EQ(tree(data()),
            (std::vector<std::string>{
                "Halvenor", "Halvenor/Tessarine", "Halvenor/Tessarine/config.toml",
                "Halvenor/Tessarine/instance.lock", "Halvenor/Tessarine/instance.sock"}));
}

// One launch against a claimed directory. err is the whole expected standard error, so an empty
// text means that the launch ends silently.
struct HeldDirectoryCase {
  const char* name;
  bool holder_answers;
  int exit_status;
  std::string err;
};

// Another program runs on the data directory: this launch asks it for its window and ends,
// before anything of its own is written (not even the configuration of a first start).
TEST_F(ProgramFixture, ALaunchOnADataDirectoryInUseEndsAndTouchesNothing) {
  // An answer from the holder makes the launch a success with status 0 and no output. Without one
  // the launch says that the program is already running and ends with status 1.
  const HeldDirectoryCase cases[] = {
      {"the running program answers", true, 0, ""},
      {"the running program does not answer", false, 1, std::string(kAlreadyRunningText) + "\n"},
  };
  const fs::path product = data() / "Halvenor" / "Tessarine";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The claim is held by this test process. It passes to the serving holder if there is one;
    // otherwise it stays here, held but with nobody to answer. Both variables end with the loop
    // pass, so the next case can claim the same directory.
    auto claim = testing::take_claim(product);
    std::unique_ptr<testing::ServingHolder> holder;
    if (c.holder_answers) {
      holder = std::make_unique<testing::ServingHolder>(std::move(claim));
    }

    auto result = run_with_data_dir();
    EXPECT_EQ(result.exit_status, c.exit_status) << result.err;
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
    // Counts the requests that reached the holder: exactly one launch must ask exactly once.
    EXPECT_EQ(holder ? holder->brought_forward() : 0, c.holder_answers ? 1 : 0);
    // No config.toml is listed, so the launch ended before the step that creates the default
    // configuration.
    EXPECT_EQ(tree(data()), (std::vector<std::string>{"Halvenor", "Halvenor/Tessarine",
                                                      "Halvenor/Tessarine/instance.lock",
                                                      "Halvenor/Tessarine/instance.sock"}));
    EXPECT_TRUE(tree(home()).empty());
  }
}

TEST_F(ProgramFixture, WithoutADataDirectoryTheConfigurationIsNotFound) {
  // With an empty list the program gets PATH and nothing else. No target path can be worked out,
  // so the copy is skipped and the lookup that follows fails.
  auto result = run({});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err,
            "⚠️  Cannot determine data directory, skipping config copy\n"
            "Failed to initialize config: Configuration file not found in data directory\n");
}

// A restart sweeps the sessions root. The working folders of conversions that no longer run go,
// whatever their history rows say, and a preparation's row still "processing" is marked failed.
// Sessions that can be resumed or edited, a folder a running conversion holds, links, and
// folders holding anything else stay. With keep_temp_files on every folder stays.
TEST_F(ProgramFixture, ARestartSweepsTheWorkingFoldersNothingCanUse) {
  constexpr const char* kEndedText = "The conversion ended before the OCR reading was saved";
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "keep_temp_files on" : "keep_temp_files off");
    // The second pass must not see folders or rows from the first, so it begins with an empty data
    // directory.
    fs::remove_all(data());
    fs::create_directories(data());
    ASSERT_EQ(run_with_data_dir().signal, 0);  // configuration and database
    std::string config_text = read_text_file(target());
    const std::string off = "keep_temp_files = false";
    // Without this check a missing line would make find return npos, and replace would throw. With
    // keep off, the text is replaced by itself.
    ASSERT_NE(config_text.find(off), std::string::npos);
    config_text.replace(config_text.find(off), off.size(), keep ? "keep_temp_files = true" : off);
    write_text_file(target(), config_text);

    const fs::path product = target().parent_path();
    // This local root hides the fixture's root from here on; data(), home() and cwd() still use
    // the fixture's.
    const fs::path root = product / "preview_sessions";
    auto opened = storage::DatabaseManager::open_at(product / "tessarine.db");
    ASSERT_TRUE(opened) << opened.error().display();
    storage::DatabaseManager& database = **opened;
    // The id of the new history row becomes the folder's name, which is what ties the two
    // together. The check is an EXPECT because an ASSERT cannot be used in a function that returns
    // a value.
    const auto row = [&](const char* status, std::optional<std::string> error = std::nullopt) {
      auto id = database.add_conversion_history("Book", "pdf", std::nullopt, std::nullopt,
                                                std::nullopt, status, std::move(error));
      EXPECT_TRUE(id);
      return id ? *id : std::string();
    };
    const TempDir outside;
    write_text_file(outside.path() / "keep.png", "outside the sessions root");
    write_text_file(outside.path() / "working" / "ocr_response.json", "{}");

    struct Case {
      const char* name;
      std::string id;                  // the folder's name, and its history row if it has one
      std::vector<std::string> files;  // what the folder holds; a name ending in "/" is a folder
      bool swept;                      // goes with keep_temp_files off
      // The default lets cases without a history row leave out this last value.
      std::string status_after = {};   // its history row afterwards; empty: none
    };
    // A few cases differ from a swept one in a single respect. The running conversion has ordinary
    // leftovers and survives only because it is held, "notes" survives only by its name, and
    // notes.txt alone saves the folder it is in. Cases 0, 3, 4 and 10 are used by position further
    // down, so add new ones at the end.
    std::vector<Case> cases = {
        {"direct conversion that built its book",
         infrastructure::new_uuid_v4(),
         {"ocr_response.json", "content.md", "images/page-0000-img-0000.png",
          "math_images/formula_0.png", "formulas.json"},
         true},
        {"direct conversion that failed or was cancelled", infrastructure::new_uuid_v4(), {}, true},
        {"direct conversion killed while writing its reading",
         infrastructure::new_uuid_v4(),
         {".tmpAb12Cd"},
         true},
        {"preparation killed before its reading was saved",
         row("processing"),
         {"selected-pages.pdf"},
         true,
         "failed"},
        {"preparation that failed before its reading was saved",
         row("failed", "API Error: down"),
         {"selected-pages.pdf", ".tmpQq11Ww"},
         true,
         "failed"},
        {"preparation with its raw checkpoint",
         row("processing"),
         {"selected-pages.pdf", "pending_conversion.json", "images/"},
         false,
         "processing"},
        {"prepared session",
         row("preview"),
         {"session.json", "pages/page_00000.json", "committed/session.json", "images/"},
         false,
         "preview"},
        {"session left with its committed snapshot only",
         row("preview"),
         {"committed/session.json", "committed/pages/page_00000.json"},
         false,
         "preview"},
        {"session left with its draft only",
         infrastructure::new_uuid_v4(),
         {"draft/session.json"},
         false},
        {"session whose recovery failed",
         row("preview_preparing"),
         {"recovery_error.txt", "resolved_content.md", "images/"},
         false,
         "preview_preparing"},
        {"direct conversion still running",
         infrastructure::new_uuid_v4(),
         {"ocr_response.json", "images/"},
         false},
        {"folder holding a file of the user's",
         infrastructure::new_uuid_v4(),
         {"content.md", "notes.txt"},
         false},
        {"folder whose name is no session id", "notes", {"ocr_response.json"}, false},
    };
    for (const Case& c : cases) {
      // Created before the loop over its files, so that a case with no files still has an empty
      // folder to sweep.
      fs::create_directories(root / c.id);
      for (const std::string& file : c.files) {
        if (file.ends_with('/')) {
          fs::create_directories(root / c.id / file);
        } else {
          write_text_file(root / c.id / file, "x");
        }
      }
    }
    // A link planted inside a leftover is removed, never followed; a link in the root is not a
    // folder of the program's.
    const std::string linked_inside = cases[0].id;
    fs::create_symlink(outside.path() / "keep.png", root / linked_inside / "images" / "link.png");
    fs::create_symlink(outside.path(), root / linked_inside / "math_images" / "outside");
    const std::string linked_root = infrastructure::new_uuid_v4();
    fs::create_symlink(outside.path() / "working", root / linked_root);
    // Held by this process for the whole restart. It needs a name, because an unnamed object would
    // be destroyed at once and the folder would then count as a leftover.
    const pdf::preview::FolderHold running(root / cases[10].id);

    auto restarted = run_with_data_dir();
    ASSERT_EQ(restarted.signal, 0) << restarted.err;

    auto rows = database.get_conversion_history(std::nullopt);
    ASSERT_TRUE(rows);
    std::map<std::string, storage::ConversionHistory> by_id;
    for (const auto& history : *rows) {
      by_id[history.id] = history;
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // With keep_temp_files on nothing is gone, so every folder must still contain each of its
      // files.
      const bool gone = c.swept && !keep;
      EXPECT_EQ(fs::exists(fs::symlink_status(root / c.id)), !gone);
      if (!gone) {
        for (const std::string& file : c.files) {
          EXPECT_TRUE(fs::exists(fs::symlink_status(root / c.id / file))) << file;
        }
      }
      // A direct conversion has no history row, and the sweep must not create one.
      if (c.status_after.empty()) {
        EXPECT_FALSE(by_id.contains(c.id));
        continue;
      }
      ASSERT_TRUE(by_id.contains(c.id));
      // Checked in both passes: the row of a preparation cut short becomes "failed" even when
      // keep_temp_files leaves its folder in place.
      EXPECT_EQ(by_id[c.id].status, c.status_after);
    }
    // Only the row that was still "processing" receives the new text; the one that had already
    // failed keeps its own error.
    EXPECT_EQ(by_id[cases[3].id].error_message, std::optional<std::string>(kEndedText));
    EXPECT_EQ(by_id[cases[4].id].error_message, std::optional<std::string>("API Error: down"));
    // The files behind the links must be intact after the sweep has removed the folder that held
    // two of those links.
    EXPECT_EQ(read_text_file(outside.path() / "keep.png"), "outside the sessions root");
    EXPECT_TRUE(fs::is_symlink(root / linked_root));
    EXPECT_EQ(read_text_file(outside.path() / "working" / "ocr_response.json"), "{}");
  }
}

}  // namespace
}  // namespace tessarine::startup

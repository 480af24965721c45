/*
 * These tests run configuration start-up inside a temporary directory tree. The environment record
 * supplies the places to look in and a sink for diagnostic lines, which the fixture collects for
 * comparison. provide_config_file keeps an existing target, else copies the first source it finds,
 * else writes the default text. parse_config turns text into a record or an error that names the
 * section and key, and init_config runs the whole path and stores the record in a cell that can be
 * set once. Many parsing cases start from the default text and change one place, so that a single
 * error is expected.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "infrastructure/config.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace tessarine::infrastructure::config {
namespace {
namespace fs = std::filesystem;
using testing::read_text_file;
using testing::TempDir;
using testing::write_text_file;

// A data directory, a working directory and a program file inside one temporary tree:
//   root/data, root/cwd, root/app/bin/tessarine (so the grandparent is root).
class ConfigFixture : public ::testing::Test {
 protected:
  // Only data and cwd are created. The program file is just a path whose parent directories yield
  // candidates, so app/bin does not exist until a test writes into it.
  ConfigFixture() {
    fs::create_directories(root.path() / "data");
    fs::create_directories(cwd());
    env.data_dir = root.path() / "data";
    env.current_dir = cwd();
    env.executable_path = root.path() / "app" / "bin" / "tessarine";
    // Each line is copied into a string, since the view need not outlive the call. The lambda
    // holds this, so the environment must not be used after the fixture is gone.
    env.diagnostic = [this](std::string_view line) { lines.emplace_back(line); };
  }

  fs::path cwd() const { return root.path() / "cwd"; }
  fs::path exe_dir() const { return root.path() / "app" / "bin"; }
  // The place below data comes from config_target_path. AnUncreatableDirectoryIsReported spells
  // out the subdirectory itself and has to change along with it.
  fs::path target() const { return config_target_path(root.path() / "data"); }

  // Cuts from the first match of needle through the newline, so needle must match at the start of
  // a line or the text before it stays behind.
  std::string text_without_line(std::string_view needle) const {
    std::string text(default_config_text());
    // A function that returns a value cannot use ASSERT_NE, so a missing needle is recorded here
    // and erase then throws std::out_of_range.
    auto start = text.find(needle);
    EXPECT_NE(start, std::string::npos) << needle;
    auto end = text.find('\n', start);
    text.erase(start, end - start + 1);
    return text;
  }

  // Replaces from the first match up to but not including the newline, so the start of a line is
  // enough as needle: "level" turns the whole of level = "info" into the replacement.
  std::string text_with_line_replaced(std::string_view needle, std::string_view replacement) const {
    std::string text(default_config_text());
    auto start = text.find(needle);
    EXPECT_NE(start, std::string::npos) << needle;
    auto end = text.find('\n', start);
    text.replace(start, end - start, replacement);
    return text;
  }

  std::expected<AppConfig, ConfigError> load_text(const std::string& text) {
    write_text_file(target(), text);
    return load_config_file(env);
  }

  TempDir root;
  ConfigEnvironment env;
  std::vector<std::string> lines;
};

TEST_F(ConfigFixture, FirstStartWritesTheDefaultAndReportsEachStepInOrder) {
  ConfigCell cell;
  ASSERT_TRUE(init_config(env, cell).has_value());

  const std::string r = root.path().string();
  // The whole list is compared, so wording and order both count. Candidates are gathered first and
  // tested afterwards: two come from the working directory and three from the program path, which
  // makes 5. The program in root/app/bin has root as grandparent, and the ".." before Resources
  // stays in the path as built.
  const std::vector<std::string> expected = {
      "🎯 Target config path: " + target().string(),
      "🔍 Config file not found at target location, searching for source...",
      "📁 Creating parent directory: " + target().parent_path().string(),
      "🔍 Checking CWD: " + r + "/cwd/config.toml",
      "🔍 Checking src-shell: " + r + "/cwd/src-shell/config.toml",
      "🔍 Executable path: " + r + "/app/bin/tessarine",
      "🔍 Exe directory: " + r + "/app/bin",
      "🔍 Parent directory: " + r + "/app",
      "🔍 Checking grandparent: " + r + "/config.toml",
      "🔍 Checking exe dir: " + r + "/app/bin/config.toml",
      "🔍 Checking Resources: " + r + "/app/bin/../Resources/config.toml",
      "🔍 Total paths to check: 5",
      "🔍 Testing path: " + r + "/cwd/config.toml - exists: false",
      "🔍 Testing path: " + r + "/cwd/src-shell/config.toml - exists: false",
      "🔍 Testing path: " + r + "/config.toml - exists: false",
      "🔍 Testing path: " + r + "/app/bin/config.toml - exists: false",
      "🔍 Testing path: " + r + "/app/bin/../Resources/config.toml - exists: false",
      "❌ No source config file found in any location",
      "🔨 No source config file found, generating default configuration...",
      "✅ Default config file generated successfully",
  };
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(read_text_file(target()), default_config_text());
  // The final newline matters to the loops in this file that split the default text into lines.
  EXPECT_TRUE(default_config_text().ends_with("download_expires_seconds = 3600\n"));

  const AppConfig& config = cell.get();
  EXPECT_TRUE(config.epub.include_toc);
  EXPECT_EQ(config.epub.toc_depth, 1);
  EXPECT_EQ(config.storage.temp_dir, "temp");
  EXPECT_EQ(config.logging.level, "info");
  EXPECT_EQ(config.timeouts.http_request_timeout, 300u);
  EXPECT_EQ(config.timeouts.url_fetch_timeout, 30u);
  EXPECT_EQ(config.timeouts.file_upload_timeout, 120u);
  EXPECT_EQ(config.timeouts.file_download_timeout, 120u);
  EXPECT_FALSE(config.debug.keep_temp_files);
  EXPECT_EQ(config.auth.landing_root, "https://www.halvenor.app");
  EXPECT_EQ(config.pdf.ocr_bridge_url, "https://ocr.halvenor.app");
  EXPECT_TRUE(config.pdf.include_images);
  EXPECT_EQ(config.pdf.post_processor.llm_api_endpoint,
            "https://ocr.halvenor.app/api/pdf/post-process");
  EXPECT_EQ(config.pdf.post_processor.max_tokens, 4096u);
  // 0.1 has no exact binary form, so the comparison allows a few units in the last place.
  EXPECT_FLOAT_EQ(config.pdf.post_processor.temperature, 0.1f);
  EXPECT_TRUE(config.pdf.post_processor.enable_content_cleaning);
  EXPECT_TRUE(config.pdf.post_processor.enable_heading_correction);
  EXPECT_EQ(config.presigned_url.upload_expires_seconds, 3600u);
  EXPECT_EQ(config.presigned_url.download_expires_seconds, 3600u);
}

TEST_F(ConfigFixture, DefaultTextHasNineSectionsAndNineteenKeysWithoutComments) {
  std::string text(default_config_text());
  std::vector<std::string> headers;
  int keys = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    std::string line = text.substr(start, end - start);
    // Relies on the text ending in a newline. Without one, end would be npos, npos + 1 would wrap
    // to 0 and the scan would start over without end.
    start = end + 1;
    EXPECT_FALSE(line.starts_with("#")) << line;
    if (line.starts_with("[")) {
      headers.push_back(line);
    } else if (line.find(" = ") != std::string::npos) {
      ++keys;
    } else {
      // A line that is neither a header nor a key must be blank, so stray text in the default
      // fails here.
      EXPECT_TRUE(line.empty()) << line;
    }
  }
  EXPECT_EQ(headers, (std::vector<std::string>{"[epub]", "[storage]", "[logging]", "[timeouts]",
                                               "[debug]", "[auth]", "[pdf]", "[pdf.post_processor]",
                                               "[presigned_url]"}));
  EXPECT_EQ(keys, 19);
  // The direct keys of [pdf] must come before the nested header, because in TOML a key belongs to
  // the nearest header above it.
  EXPECT_NE(text.find("[pdf]\nocr_bridge_url = \"https://ocr.halvenor.app\"\ninclude_images = "
                      "true\n\n[pdf.post_processor]\n"),
            std::string::npos);
}

// Each case creates some of the five candidates; the first existing one in the fixed order
// is copied and no later candidate is tested.
TEST_F(ConfigFixture, CopiesTheFirstExistingCandidateInOrder) {
  struct Case {
    std::vector<std::string> present;  // relative to root
    std::string expected_source;
    // The winner's position in the search order, because the search tests one path per line and
    // stops at the first that exists.
    std::size_t testing_lines;
    std::string shown;  // the source as the diagnostic line shows it, relative to root
  };
  // In the first four cases a later candidate exists too, so a wrong order would copy the wrong
  // file. In the third case the root file is third in the order and app/bin/config.toml must lose
  // to it, after 3 testing lines.
  const std::vector<Case> cases = {
      {{"cwd/config.toml", "cwd/src-shell/config.toml", "config.toml"},
       "cwd/config.toml",
       1,
       "cwd/config.toml"},
      {{"cwd/src-shell/config.toml", "config.toml"},
       "cwd/src-shell/config.toml",
       2,
       "cwd/src-shell/config.toml"},
      {{"config.toml", "app/bin/config.toml"}, "config.toml", 3, "config.toml"},
      {{"app/bin/config.toml", "app/Resources/config.toml"},
       "app/bin/config.toml",
       4,
       "app/bin/config.toml"},
      {{"app/Resources/config.toml"},
       "app/Resources/config.toml",
       5,
       "app/bin/../Resources/config.toml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected_source);
    for (const auto& file : c.present) {
      // Each file begins with a comment naming its own path, so the content of the target shows
      // which candidate was copied.
      write_text_file(root.path() / file,
                      "# copied from " + file + "\n" + std::string(default_config_text()));
    }
    // The fixture is shared by the cases of this loop, so lines from the previous case would
    // distort the count.
    lines.clear();
    ASSERT_TRUE(provide_config_file(env).has_value());

    EXPECT_EQ(read_text_file(target()),
              "# copied from " + c.expected_source + "\n" + std::string(default_config_text()));
    std::size_t testing = 0;
    for (const auto& line : lines) {
      // starts_with gives a bool, which adds 1 for each matching line.
      testing += line.starts_with("🔍 Testing path: ");
    }
    EXPECT_EQ(testing, c.testing_lines);
    // Keeps the index size() - 3 below from wrapping around when fewer lines were reported.
    ASSERT_GE(lines.size(), 3u);
    const std::string shown = (root.path() / c.shown).string();
    EXPECT_EQ(lines[lines.size() - 3], "✅ Found source config file at: " + shown);
    EXPECT_EQ(lines[lines.size() - 2],
              "📋 Copying config from " + shown + " to " + target().string());
    EXPECT_EQ(lines.back(), "✅ Config file copied successfully");

    // Only the files go; their directories stay. The last case needs that, since
    // app/bin/../Resources resolves only while app/bin exists, and the earlier cases created it.
    for (const auto& file : c.present) {
      fs::remove(root.path() / file);
    }
    // A target left behind would make the next case stop at "already exists" without searching.
    fs::remove(target());
  }
}

TEST_F(ConfigFixture, AnExistingTargetIsNeverReplaced) {
  write_text_file(cwd() / "config.toml", std::string(default_config_text()));
  // Even an empty file counts as existing, so the valid source in the working directory is not
  // copied over it. Parsing then fails at the first section, and the cell stays unset.
  write_text_file(target(), "");
  ConfigCell cell;
  auto result = init_config(env, cell);

  EXPECT_EQ(lines, (std::vector<std::string>{
                       "🎯 Target config path: " + target().string(),
                       "✅ Config file already exists at: " + target().string(),
                   }));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "missing section [epub]");
  EXPECT_EQ(read_text_file(target()), "");
  EXPECT_FALSE(cell.is_set());
}

TEST_F(ConfigFixture, EveryMissingKeyIsNamedInTheError) {
  std::string text(default_config_text());
  int checked = 0;
  std::string section;
  for (std::size_t start = 0; start < text.size();) {
    auto end = text.find('\n', start);
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.starts_with("[")) {
      // Drops the two brackets: "[epub]" becomes "epub", the form that is put back between
      // brackets in the expected message.
      section = line.substr(1, line.size() - 2);
      continue;
    }
    auto eq = line.find(" = ");
    if (eq == std::string::npos) {
      continue;
    }
    std::string key = line.substr(0, eq);
    // The whole line serves as needle, so the match starts at the key and exactly that line
    // disappears.
    auto result = parse_config(text_without_line(line));
    ASSERT_FALSE(result.has_value()) << key;
    EXPECT_EQ(result.error().message, "missing key `" + key + "` in section [" + section + "]");
    ++checked;
  }
  // Shows that the loop really reached the keys; a scan that skipped them would otherwise pass
  // without checking anything.
  EXPECT_EQ(checked, 19);
}

TEST_F(ConfigFixture, MistypedOrOutOfRangeValuesAreNamed) {
  struct Case {
    std::string_view line;
    std::string_view replacement;
    std::string_view expected;
  };
  // A wrong TOML type gives "invalid type" and names what was found, while an integer outside the
  // range gives "invalid value" with the number. 256 is one above the 8-bit maximum of 255, and -1
  // is below the unsigned minimum of 0. A fraction such as 1.5 is refused for an integer key, not
  // rounded.
  const Case cases[] = {
      {"toc_depth = 1", "toc_depth = \"1\"",
       "invalid type for key `toc_depth` in section [epub]: expected an unsigned 8-bit integer, "
       "found a string"},
      {"toc_depth = 1", "toc_depth = 256",
       "invalid value 256 for key `toc_depth` in section [epub]: expected an unsigned 8-bit "
       "integer"},
      {"max_tokens = 4096", "max_tokens = -1",
       "invalid value -1 for key `max_tokens` in section [pdf.post_processor]: expected an "
       "unsigned 32-bit integer"},
      {"include_toc = true", "include_toc = 1",
       "invalid type for key `include_toc` in section [epub]: expected a boolean, found an "
       "integer"},
      {"level = \"info\"", "level = 3",
       "invalid type for key `level` in section [logging]: expected a string, found an integer"},
      {"temperature = 0.1", "temperature = \"warm\"",
       "invalid type for key `temperature` in section [pdf.post_processor]: expected a "
       "floating-point number, found a string"},
      {"http_request_timeout = 300", "http_request_timeout = 1.5",
       "invalid type for key `http_request_timeout` in section [timeouts]: expected an unsigned "
       "64-bit integer, found a floating-point number"},
  };
  for (const auto& c : cases) {
    auto result = parse_config(text_with_line_replaced(c.line, c.replacement));
    ASSERT_FALSE(result.has_value()) << c.replacement;
    EXPECT_EQ(result.error().message, c.expected);
  }

  std::string nested(default_config_text());
  // Renaming the nested table frees its name. Otherwise the key inserted next would define
  // post_processor twice, which is a TOML error of its own.
  nested.replace(nested.find("[pdf.post_processor]"), std::string("[pdf.post_processor]").size(),
                 "[pdf_post]");
  // "[pdf]\n" has 6 characters, so the new key lands at the start of the line right after the
  // header.
  nested.insert(nested.find("[pdf]\n") + 6, "post_processor = 1\n");
  auto not_a_table = parse_config(nested);
  ASSERT_FALSE(not_a_table.has_value());
  EXPECT_EQ(not_a_table.error().message,
            "invalid type for key `post_processor` in section [pdf]: expected a table, found an "
            "integer");

  std::string text(default_config_text());
  text.replace(text.find("[pdf.post_processor]"), std::string("[pdf.post_processor]").size(),
               "[pdf.other]");
  // [pdf.other] still defines pdf, so the missing nested table is reported as a missing key of
  // [pdf] and not as a missing section.
  auto missing_table = parse_config(text);
  ASSERT_FALSE(missing_table.has_value());
  EXPECT_EQ(missing_table.error().message, "missing key `post_processor` in section [pdf]");

  // A top-level key has to stand before the first header, hence the prefix. The [logging] header
  // is removed because the name may be defined only once; its level key then falls into [storage]
  // as an unknown key.
  auto section_not_table = parse_config("logging = \"info\"\n" + text_without_line("[logging]"));
  ASSERT_FALSE(section_not_table.has_value());
  EXPECT_EQ(section_not_table.error().message,
            "invalid type for section [logging]: expected a table, found a string");
}

TEST_F(ConfigFixture, InvalidTomlNamesThePosition) {
  // A bare yes is not a TOML value. It stands on the second line, which the message must name; the
  // column is left open.
  auto result = parse_config("[epub]\ninclude_toc = yes\n");
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().message.starts_with("TOML parse error at line 2, column "))
      << result.error().message;
}

TEST_F(ConfigFixture, UnknownKeysSectionsAndAnIntegerTemperatureAreAccepted) {
  // An integer is accepted for a floating-point key, although the reverse is an error.
  std::string text = text_with_line_replaced("temperature = 0.1", "temperature = 1");
  text += "\n[extra]\nanything = [1, 2]\n";
  // The insertion point is the start of the url_fetch_timeout line, so the unknown key becomes a
  // line of its own inside [timeouts].
  text.insert(text.find("url_fetch_timeout"), "connect_timeout = 5\n");
  auto result = parse_config(text);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_FLOAT_EQ(result->pdf.post_processor.temperature, 1.0f);

  // Trailing slashes are kept as written; every user strips them itself.
  auto slashes =
      parse_config(text_with_line_replaced("landing_root", "landing_root = \"https://h.test//\""));
  ASSERT_TRUE(slashes.has_value());
  EXPECT_EQ(slashes->auth.landing_root, "https://h.test//");
}

TEST_F(ConfigFixture, ADirectoryInPlaceOfTheFileFailsWithoutBeingTouched) {
  // The existence check accepts a directory, so no copy is tried and the failure comes only when
  // the target is read.
  fs::create_directories(target());
  ConfigCell cell;
  auto result = init_config(env, cell);
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().message.find("Is a directory"), std::string::npos)
      << result.error().message;
  EXPECT_TRUE(fs::is_directory(target()));
  EXPECT_EQ(lines.back(), "✅ Config file already exists at: " + target().string());
}

TEST_F(ConfigFixture, AFifoOrAnOversizeFileFailsInsteadOfHanging) {
  // Before, start-up waited for ever on a FIFO, without a word: each case runs under a watchdog.
  auto init_error = [this] {
    // Success becomes a fixed word, so each outcome is one string to compare with the expected
    // message.
    ConfigCell cell;
    auto result = init_config(env, cell);
    return result ? std::string("initialized") : result.error().message;
  };
  fs::create_directories(target().parent_path());
  // Opening a FIFO for reading normally blocks until a writer appears, and none does here. The
  // file type must therefore be noticed without such a wait.
  ASSERT_EQ(::mkfifo(target().c_str(), 0600), 0);
  EXPECT_EQ(testing::run_in_bounded_child(init_error),
            "Cannot read " + target().string() + ": Not a regular file");

  fs::remove(target());
  // 2 << 20 is 2,097,152 newlines, or 2 MiB, after the valid default text. Blank lines are valid
  // TOML, so only the size can cause the refusal.
  write_text_file(target(), std::string(default_config_text()) + std::string(2 << 20, '\n'));
  EXPECT_EQ(testing::run_in_bounded_child(init_error),
            "Cannot read " + target().string() + ": File too large");

  fs::remove(target());
  // The target is absent now and the FIFO sits at the first source candidate, so the refusal comes
  // from the copy step instead of the read.
  ASSERT_EQ(::mkfifo((cwd() / "config.toml").c_str(), 0600), 0);
  EXPECT_EQ(testing::run_in_bounded_child(init_error),
            "Failed to copy config file: Not a regular file");
  // symlink_status does not follow links, so even a dangling link left at the target would count
  // as existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(target())));
}

TEST_F(ConfigFixture, WithoutADataDirectoryTheFileIsNotFound) {
  // Without this directory there is no target path, so start-up reports one line and gives up
  // before searching for a source or writing the default.
  env.data_dir.reset();
  ConfigCell cell;
  auto result = init_config(env, cell);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "Configuration file not found in data directory");
  EXPECT_EQ(lines, std::vector<std::string>{
                       "⚠️  Cannot determine data directory, skipping config copy"});
}

TEST_F(ConfigFixture, MissingPlacesAddNoCandidates) {
  env.current_dir.reset();
  env.executable_path.reset();
  ASSERT_TRUE(provide_config_file(env).has_value());
  EXPECT_EQ(lines[3], "❌ Cannot get current working directory");
  EXPECT_EQ(lines[4], "❌ Cannot get executable path");
  EXPECT_EQ(lines[5], "🔍 Total paths to check: 0");
  EXPECT_EQ(read_text_file(target()), default_config_text());
}

TEST_F(ConfigFixture, AProgramAtTheRootStopsTheParentWalk) {
  env.current_dir.reset();
  // The program's directory is "/", which has nothing above it, so no parent or grandparent line
  // appears and 2 candidates remain.
  env.executable_path = "/tessarine";
  // The target exists afterwards whatever happens; only the candidate lines matter.
  (void)provide_config_file(env);
  ASSERT_GE(lines.size(), 9u);
  // Four lines come before these: the target, the missing file, the new directory and the missing
  // working directory.
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 4, lines.begin() + 9),
            (std::vector<std::string>{
                "🔍 Executable path: /tessarine",
                "🔍 Exe directory: /",
                "🔍 Checking exe dir: /config.toml",
                "🔍 Checking Resources: /../Resources/config.toml",
                "🔍 Total paths to check: 2",
            }));
}

TEST_F(ConfigFixture, AFailedCopyLeavesNoPartialTarget) {
  // A directory named config.toml exists as a source but cannot be read as a file.
  fs::create_directories(cwd() / "config.toml");
  auto result = provide_config_file(env);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "Failed to copy config file: Is a directory");
  EXPECT_FALSE(fs::exists(fs::symlink_status(target())));
  // The parent directory was created before the copy failed, and it must be empty: neither a
  // partial target nor a temporary file may remain.
  EXPECT_TRUE(fs::is_empty(target().parent_path()));
}

TEST_F(ConfigFixture, AnUncreatableDirectoryIsReported) {
  // An ordinary file takes the name of the directory that should hold the target, so that
  // directory cannot be created.
  write_text_file(root.path() / "data" / "Halvenor", "a file where a directory belongs");
  auto result = provide_config_file(env);
  ASSERT_FALSE(result.has_value());
  // Only the prefix is compared, which leaves the wording of the cause open.
  EXPECT_TRUE(result.error().message.starts_with("Cannot create config directory: "))
      << result.error().message;
}

TEST(ConfigCellTest, IsSetOnceAndKeepsTheFirstRecord) {
  ConfigCell cell;
  EXPECT_FALSE(cell.is_set());
  AppConfig first;
  first.auth.landing_root = "first";
  AppConfig second;
  second.auth.landing_root = "second";
  // The two records differ in one field, so the last check shows that the refused set did not
  // overwrite the first.
  EXPECT_TRUE(cell.set(first));
  EXPECT_FALSE(cell.set(second));
  EXPECT_EQ(cell.get().auth.landing_root, "first");
}

TEST_F(ConfigFixture, ASecondInitFailsAndKeepsTheEarlierRecord) {
  ConfigCell cell;
  ASSERT_TRUE(init_config(env, cell).has_value());
  // The target already exists, so the second call keeps and reads this valid text. It fails only
  // at storing the record, and the level is still "info" from the first call, not "trace".
  write_text_file(target(), text_with_line_replaced("level", "level = \"trace\""));
  auto again = init_config(env, cell);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message, "Failed to set global config");
  EXPECT_EQ(cell.get().logging.level, "info");
}

TEST(ConfigCellDeathTest, ReadingAnUnsetCellStops) {
  // In this style the death test runs the test program anew for the child instead of continuing
  // from a plain fork, which is more reliable when other threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ConfigCell cell;
  // The child must die with this text on its standard error; an exit without the message would not
  // pass.
  EXPECT_DEATH((void)cell.get(), "Config not initialized");
}

}  // namespace
}  // namespace tessarine::infrastructure::config

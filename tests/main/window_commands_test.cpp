/*
 * Checks how windows are raised and navigated and how files are revealed, first by calling the
 * functions on a FakeAppHandle and then by name through a CommandDispatcher filled by
 * wire_commands. The fake records focus, timer delays, emitted events and revealed paths, and
 * fails an operation once fail() has named it. Its timers fire when run_timers is called, so a
 * test can look at a window before and after the delayed reset. The dispatchers run their tasks at
 * once on the calling thread, so a reply is already filled in when dispatch returns.
 */
#include "main/window_commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "infrastructure/concurrency.hpp"
#include "infrastructure/logging.hpp"
#include "infrastructure/settings.hpp"
#include "main/command_dispatcher.hpp"
#include "main/command_wiring.hpp"
#include "main/shared_state.hpp"
#include "support/database_fixture.hpp"
#include "support/fake_app_handle.hpp"
#include "support/temp_dir.hpp"

namespace tessarine::app {
namespace {

using testing::FakeAppHandle;

class WindowCommandsTest : public ::testing::Test {
 protected:
  WindowCommandsTest() {
    app_.add_window("main");
    app_.add_window("preferences");
  }
  FakeAppHandle app_;
};

TEST_F(WindowCommandsTest, RaisesTheCallingWindowAndClearsOnTopAfter100ms) {
  EXPECT_EQ(bring_window_to_front(app_, "preferences"), "Window brought to front successfully");
  const auto preferences = app_.window("preferences");
  EXPECT_TRUE(preferences->always_on_top);
  EXPECT_TRUE(preferences->focused);
  EXPECT_FALSE(app_.window("main")->always_on_top);
  EXPECT_FALSE(app_.window("main")->focused);

  // The delay is just noted, not waited for; the window stays on top until the timers are run by
  // hand.
  EXPECT_EQ(app_.timer_delays(), std::vector{std::chrono::milliseconds(100)});
  app_.run_timers();
  EXPECT_FALSE(app_.window("preferences")->always_on_top);
}

struct FailureCase {
  const char* operation;
  const char* text;
  bool reset_scheduled;
};

// The cases pin the order of steps: on-top is set first, the reset is scheduled next, and show and
// focus follow. A failing on-top call therefore leaves no timer, while a later failure leaves one
// per command, two in all. If the reset were scheduled last, a failed focus would leave the window
// pinned above the others. The event is emitted only after a raise that worked.
TEST_F(WindowCommandsTest, FailuresAnswerTheirTextsAndNeverLeaveTheWindowOnTop) {
  const FailureCase cases[] = {
      {"always_on_top", "Failed to set always on top: boom", false},
      {"focus", "Failed to focus window: boom", true},
      {"show", "Failed to show window: boom", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    FakeAppHandle app;
    app.add_window("main");
    app.fail(c.operation, "boom");
    EXPECT_EQ(bring_window_to_front(app, "main").error(), c.text);
    EXPECT_EQ(bring_window_to_front_and_navigate(app, "main", "about").error(), c.text);
    EXPECT_TRUE(app.emitted().empty());
    EXPECT_EQ(app.timer_delays().size(), c.reset_scheduled ? 2u : 0u);
    app.run_timers();
    EXPECT_FALSE(app.window("main")->always_on_top);
  }
}

// The reset runs after the command has answered, so there is no caller left to tell. The flag
// still being set shows that the reset really failed.
TEST_F(WindowCommandsTest, AResetThatFailsIsIgnored) {
  app_.fail("always_on_top_off", "gone");
  EXPECT_TRUE(bring_window_to_front(app_, "main").has_value());
  app_.run_timers();
  EXPECT_TRUE(app_.window("main")->always_on_top);
}

TEST_F(WindowCommandsTest, NavigateEmitsThePageToEveryWindow) {
  EXPECT_EQ(bring_window_to_front_and_navigate(app_, "main", "about"),
            "Window brought to front and navigated to page: about");
  ASSERT_EQ(app_.emitted().size(), 1u);
  EXPECT_EQ(app_.emitted()[0].event, "navigate_to_page");
  EXPECT_EQ(app_.emitted()[0].payload, "about");

  // The event is the last step, so the window has already been raised when this error is answered.
  app_.fail("emit", "no windows");
  EXPECT_EQ(bring_window_to_front_and_navigate(app_, "main", "settings").error(),
            "Failed to emit navigation event: no windows");
}

TEST_F(WindowCommandsTest, AWindowThatIsGoneFailsWithTheShellsText) {
  EXPECT_EQ(bring_window_to_front(app_, "preview").error(),
            "Failed to set always on top: window not found: preview");
}

struct AnotherLaunchCase {
  std::vector<std::string> open;
  std::optional<std::string> raised;
};

// A later launch on the same data directory asks for the program's window.
TEST(AnotherLaunchTest, BringsTheMainWindowForwardOrElseAnotherOfTheProgramsWindows) {
  // Main is preferred, then preview, then preferences. The formula-renderer window is not raised
  // even when it is the sole one open.
  const AnotherLaunchCase cases[] = {
      {{"main", "preview", "preferences"}, "main"},
      {{"preview", "preferences", "formula-renderer"}, "preview"},
      {{"preferences", "formula-renderer"}, "preferences"},
      {{"formula-renderer"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.open, ",")));
    FakeAppHandle app;
    for (const auto& label : c.open) {
      app.add_window(label);
    }
    EXPECT_EQ(bring_forward_for_another_launch(app), c.raised);
    for (const auto& label : c.open) {
      // When raised is empty the comparison is false for each label, so no window may have the
      // focus.
      EXPECT_EQ(app.window(label)->focused, label == c.raised) << label;
    }
    app.run_timers();
    for (const auto& label : c.open) {
      EXPECT_FALSE(app.window(label)->always_on_top) << label;
    }
  }
}

// The answer names a window that did come forward, so a failed focus gives nothing even though
// "main" is open.
TEST(AnotherLaunchTest, AWindowThatCannotComeForwardAnswersNothing) {
  FakeAppHandle app;
  app.add_window("main");
  app.fail("focus", "gone");
  EXPECT_EQ(bring_forward_for_another_launch(app), std::nullopt);
}

// A directory and a missing path get the same text and nothing is revealed. The link and the path
// with ".." lead to one file, so its canonical path is expected twice.
TEST(RevealTest, RevealsOnlyRegularFilesInCanonicalForm) {
  testing::TempDir dir;
  testing::write_text_file(dir / "books/book.epub", "epub");
  std::filesystem::create_symlink(dir / "books/book.epub", dir / "link.epub");
  FakeAppHandle app;

  EXPECT_EQ(reveal_file_in_folder(app, (dir / "books").string()).error(), "FILE_NOT_FOUND");
  EXPECT_EQ(reveal_file_in_folder(app, (dir / "missing.epub").string()).error(), "FILE_NOT_FOUND");
  EXPECT_TRUE(app.revealed().empty());

  ASSERT_TRUE(reveal_file_in_folder(app, (dir / "link.epub").string()).has_value());
  ASSERT_TRUE(reveal_file_in_folder(app, (dir / "books/../books/book.epub").string()).has_value());
  // The expected path is made canonical too, because the temporary directory may itself lie under
  // a link.
  const auto target = std::filesystem::canonical(dir / "books/book.epub");
  EXPECT_EQ(app.revealed(), (std::vector{target, target}));

  app.fail("reveal", "no file manager");
  EXPECT_EQ(reveal_file_in_folder(app, (dir / "link.epub").string()).error(),
            "Failed to reveal output file: no file manager");
}

TEST(RevealTest, MaybeRevealFollowsTheSettingAndNeverFails) {
  testing::TempDir dir;
  testing::write_text_file(dir / "book.epub", "epub");
  FakeAppHandle app;

  infrastructure::UserSettings settings;
  settings.open_folder_after_conversion = false;
  maybe_reveal_file(app, settings, dir / "book.epub");
  EXPECT_TRUE(app.revealed().empty());

  // A plain true takes the place of the settings here. The missing file is what stops the reveal,
  // and the caller is told nothing.
  maybe_reveal_file(app, true, dir / "gone.epub");
  EXPECT_TRUE(app.revealed().empty());

  settings.open_folder_after_conversion = true;
  maybe_reveal_file(app, settings, dir / "book.epub");
  EXPECT_EQ(app.revealed().size(), 1u);
}

TEST(RevealTest, MaybeRevealLogsAFailureAsAWarningOnly) {
  testing::TempDir dir;
  infrastructure::init_logging({infrastructure::LogLevel::Trace, false, dir / "log.txt"});
  FakeAppHandle app;
  infrastructure::UserSettings settings;

  settings.open_folder_after_conversion = false;
  maybe_reveal_file(app, settings, dir / "gone.epub");
  settings.open_folder_after_conversion = true;
  maybe_reveal_file(app, settings, dir / "gone.epub");
  // Logging ends before the file is read, so that the test sees the finished log.
  infrastructure::shutdown_logging();

  const auto log = testing::read_text_file(dir / "log.txt");
  EXPECT_TRUE(log.ends_with("[tessarine][WARN] Failed to reveal output file: FILE_NOT_FOUND\n"))
      << log;
  EXPECT_EQ(log.find("FILE_NOT_FOUND"),
            log.rfind("FILE_NOT_FOUND"));  // once: the switch was off first
}

// The value is turned from ordered into plain JSON, so comparisons do not depend on key order.
// Until one of the methods is called, answer holds false and null, which matches neither a success
// nor an error text.
class RecordingReply : public CommandReply {
 public:
  void resolve(nlohmann::ordered_json value) override { answer = {true, nlohmann::json(value)}; }
  void reject(std::string error) override { answer = {false, std::move(error)}; }
  std::pair<bool, nlohmann::json> answer;
};

TEST(WiredCommands, AnswerThroughTheDispatcher) {
  auto app = std::make_shared<FakeAppHandle>();
  app->add_window("main");
  CommandDispatcher dispatcher(app, [](std::function<void()> task) { task(); });
  wire_commands(dispatcher, SharedState{},
                std::make_shared<const infrastructure::config::AppConfig>());

  // True from dispatch does not mean that the command worked; that is told by the reply, as the
  // refused reveal below shows.
  auto call = [&](const std::string& name, nlohmann::json arguments) {
    auto reply = std::make_shared<RecordingReply>();
    EXPECT_TRUE(dispatcher.dispatch({name, std::move(arguments), "main", reply}));
    return reply->answer;
  };
  EXPECT_EQ(call("get_app_version", nlohmann::json::object()),
            std::pair(true, nlohmann::json("1.0.0")));
  EXPECT_EQ(call("health_check", nlohmann::json::object()),
            std::pair(true, nlohmann::json("Desktop app is running normally")));
  EXPECT_EQ(
      call("bring_window_to_front_and_navigate", {{"page", "about"}}),
      std::pair(true, nlohmann::json("Window brought to front and navigated to page: about")));
  EXPECT_EQ(call("reveal_file_in_folder", {{"filePath", "/no/such/book.epub"}}),
            std::pair(false, nlohmann::json("FILE_NOT_FOUND")));
}

// The running program serves every command the interface may send.
TEST(WiredCommands, EveryListedCommandHasAHandler) {
  testing::TempDir dir;
  testing::DatabaseFixture database;
  SharedState state;
  state.manage(std::make_shared<infrastructure::UserSettingsState>(dir / "settings.json",
                                                                   infrastructure::UserSettings{}));
  state.manage(database.shared());
  state.manage(infrastructure::concurrency::ConcurrencyController::create());
  CommandDispatcher dispatcher(std::make_shared<FakeAppHandle>(),
                               [](std::function<void()> task) { task(); });
  wire_commands(dispatcher, state, std::make_shared<const infrastructure::config::AppConfig>());
  // Asking is_bound runs no command, so no arguments are needed. A row added to command_table
  // without a handler from wire_commands fails here.
  for (const CommandEntry& entry : command_table()) {
    EXPECT_TRUE(dispatcher.is_bound(entry.name)) << entry.name;
  }
}

// A NUL byte ends a path early at the file system ("book.epub\0x" would name "book.epub").
TEST(WiredCommands, PathsHoldingANulByteAreRefused) {
  testing::TempDir dir;
  // The file has to exist: a path cut at the NUL byte would then be found and revealed, where
  // otherwise it would merely fail as missing.
  testing::write_text_file(dir / "book.epub", "x");
  auto app = std::make_shared<FakeAppHandle>();
  app->add_window("main");
  CommandDispatcher dispatcher(app, [](std::function<void()> task) { task(); });
  SharedState state;
  state.manage(std::make_shared<infrastructure::UserSettingsState>(dir / "settings.json",
                                                                   infrastructure::UserSettings{}));
  wire_commands(dispatcher, state, std::make_shared<const infrastructure::config::AppConfig>());

  const std::string book = (dir / "book.epub").string();
  // The byte is added as a std::string because a C string literal holding it would end there when
  // appended.
  const std::string with_nul = book + std::string(1, '\0') + "x";
  const std::string quoted = nlohmann::json(with_nul).dump();
  // Defaults fill the other fields, so output_directory is the one value put in to be refused.
  // Going through text gives plain JSON whatever JSON type to_json returns.
  nlohmann::json settings =
      nlohmann::json::parse(infrastructure::to_json(infrastructure::PublicUserSettings{}).dump());
  settings["output_directory"] = with_nul;
  struct Case {
    std::string command;
    nlohmann::json arguments;
    std::string key;
  };
  const Case cases[] = {
      {"reveal_file_in_folder", {{"filePath", with_nul}}, "filePath"},
      {"get_pdf_page_count", {{"pdfPath", with_nul}}, "pdfPath"},
      {"save_user_settings", {{"settings", settings}}, "settings"},
  };
  for (const auto& c : cases) {
    auto reply = std::make_shared<RecordingReply>();
    // Refused arguments still count as a dispatched command: the error comes through the reply. It
    // names the whole argument, such as "settings", and not the field inside it.
    ASSERT_TRUE(dispatcher.dispatch({c.command, c.arguments, "main", reply}));
    EXPECT_EQ(reply->answer,
              std::pair(false, nlohmann::json(fmt::format(
                                   "invalid args `{}` for command `{}`: invalid value: string "
                                   "{}, expected a path without NUL bytes",
                                   c.key, c.command, quoted))))
        << c.command;
  }
  EXPECT_TRUE(app->revealed().empty()) << "nothing was shown";
}

}  // namespace
}  // namespace tessarine::app

/*
 * Exercises the routing of named commands with JSON arguments to bound handlers, and the one
 * answer each handled call gets. A test binds handlers, sends a message that carries a reply
 * object, then inspects the return value, which tells whether the name is a command, separately
 * from the reply, which carries success or the error text. Most tests go through a fixture that
 * runs tasks inline. The window test queues its tasks so it can see whether one was started, and
 * the last dispatcher test uses the shared task pool to check overlapping calls. Handlers must be
 * bound before the call that needs them.
 */
#include "main/command_dispatcher.hpp"

#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "support/fake_app_handle.hpp"

namespace tessarine::app {
namespace {

using nlohmann::json;

// Records the one answer of a call; waits for it when the call runs on another thread.
class RecordingReply : public CommandReply {
 public:
  // Converting to plain json drops the key order, so comparisons in the tests depend on content
  // and not on the order of fields.
  void resolve(nlohmann::ordered_json value) override {
    settle(Answer{true, json(std::move(value))});
  }
  // The error text is stored as a JSON string, so a test can compare either kind of answer through
  // the same value field.
  void reject(std::string error) override { settle(Answer{false, std::move(error)}); }

  struct Answer {
    bool ok;
    json value;  // the value, or the error text as a JSON string
  };
  // Blocks without a time limit until the first answer arrives, so a call that is never answered
  // hangs the test. Where a reply may stay unanswered, check answered() first. The answer is
  // copied out while the lock is held.
  Answer wait() {
    std::unique_lock lock(mutex_);
    settled_.wait(lock, [&] { return answer_.has_value(); });
    return *answer_;
  }
  bool answered() {
    std::lock_guard lock(mutex_);
    return answer_.has_value();
  }
  // Counts every resolve and reject, including those that came after the kept answer, so a test
  // can detect a call that was answered twice.
  int answers() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  // Both outcomes end here. The first answer is kept and later ones only raise the count, so a
  // second answer cannot hide the first. Notifying under the lock means a waiter cannot return
  // before notify_all is done.
  void settle(Answer answer) {
    std::lock_guard lock(mutex_);
    ++count_;
    if (!answer_)
      answer_ = std::move(answer);
    settled_.notify_all();
  }
  // Guards answer_ and count_, which a pool thread may write while the test thread reads them.
  std::mutex mutex_;
  std::condition_variable settled_;
  // Empty until the first answer; wait() uses this as its condition, so an answer that came before
  // the wait is not missed.
  std::optional<Answer> answer_;
  int count_ = 0;
};

// What a test keeps of one dispatch. The reply is shared because the message holds it too,
// possibly on another thread. A true handled means only that the name was recognised; the call may
// still have been rejected.
struct Call {
  std::shared_ptr<RecordingReply> reply = std::make_shared<RecordingReply>();
  bool handled = false;
};

// Googletest builds a new fixture for each test, so handlers bound in one test are not present in
// another.
class DispatcherTest : public ::testing::Test {
 protected:
  // Async commands run inline here, so answers are ready when dispatch returns.
  DispatcherTest() : dispatcher_(app_, [](std::function<void()> task) { task(); }) {}

  // The default window is one that may call commands, so tests that are not about windows get past
  // that check.
  Call dispatch(const std::string& name, json arguments, const std::string& window = "main") {
    Call call;
    call.handled =
        dispatcher_.dispatch(CommandMessage{name, std::move(arguments), window, call.reply});
    return call;
  }

  // Binds every command to a handler that answers the arguments it was given.
  void bind_echo_everywhere() {
    for (const CommandEntry& entry : command_table()) {
      dispatcher_.bind(entry.name,
                       [](const CommandCall& call) -> CommandOutcome { return call.args.raw(); });
    }
  }

  // Must stay declared before dispatcher_: members are initialised in declaration order, and the
  // dispatcher is constructed from this pointer.
  std::shared_ptr<testing::FakeAppHandle> app_ = std::make_shared<testing::FakeAppHandle>();
  CommandDispatcher dispatcher_;
};

TEST_F(DispatcherTest, KnowsEveryCommandOnceWithItsMode) {
  std::set<std::string_view> names;
  std::set<std::string_view> sync;
  for (const CommandEntry& entry : command_table()) {
    // insert reports false for a name already in the set, so a duplicate is named here rather than
    // showing up only as a wrong total.
    EXPECT_TRUE(names.insert(entry.name).second) << entry.name;
    if (entry.mode == CommandMode::Sync)
      sync.insert(entry.name);
  }
  // Adding or removing a command means changing this number, and the list below too if the command
  // is synchronous.
  EXPECT_EQ(names.size(), 43u);
  // Compared as a set, so the order here is free, but switching a command's mode in either
  // direction breaks the equality.
  const std::set<std::string_view> expected_sync = {
      "get_user_settings",      "save_user_settings",          "get_mistral_key_status",
      "remove_mistral_api_key", "list_pdf_preview_sessions",   "get_pdf_preview_page",
      "save_pdf_preview_page",  "update_pdf_preview_settings", "search_pdf_preview",
      "save_pdf_preview_draft", "discard_pdf_preview_working", "find_pdf_preview_page",
      "get_device_id",          "reveal_file_in_folder"};
  EXPECT_EQ(sync, expected_sync);
}

TEST_F(DispatcherTest, DeclinesNamesThatAreNotCommandsWithoutAnswering) {
  bind_echo_everywhere();
  // Wrong case, a trailing space, an empty name and a mere prefix are all declined: names match
  // exactly. Every real command is bound, so a loose match would run a handler and show up as an
  // answer.
  for (const std::string name : {"Get_app_version", "get_app_version ", "", "get_app", "nope"}) {
    const Call call = dispatch(name, json::object());
    EXPECT_FALSE(call.handled) << name;
    EXPECT_FALSE(call.reply->answered()) << name;
  }
}

TEST_F(DispatcherTest, KnownCommandWithoutHandlerAnswersThatItIsNotAvailable) {
  // Nothing is bound in this test. The name is in the table, so the call is still claimed and
  // rejected with a text, rather than declined like an unknown name.
  const Call call = dispatch("get_device_id", json::object());
  EXPECT_TRUE(call.handled);
  const auto answer = call.reply->wait();
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, "Command get_device_id is not available yet");
}

// One call written as JSON text, with the exact error it must produce.
struct ArgumentCase {
  const char* command;
  const char* arguments;
  const char* error;  // nullptr: the handler runs
};

TEST_F(DispatcherTest, ReadsArgumentsWithTheExactInvalidArgsTexts) {
  bind_echo_everywhere();
  // Arguments are checked in a fixed order and the first fault is reported: with sessionId 7 and
  // pageIndex "x", only sessionId is named. Unknown keys are ignored, null counts as absent for an
  // optional argument, and null in place of the whole object acts like one without keys. The
  // 32-bit limit is tested on both sides: 4294967295 passes and 4294967296 fails. A record may
  // also come as an array of its values.
  const ArgumentCase cases[] = {
      {"get_pdf_preview_page", R"({"sessionId": "s"})",
       "invalid args `pageIndex` for command `get_pdf_preview_page`: command get_pdf_preview_page "
       "missing required key pageIndex"},
      {"get_pdf_preview_page", R"({})",
       "invalid args `sessionId` for command `get_pdf_preview_page`: command get_pdf_preview_page "
       "missing required key sessionId"},
      {"get_pdf_preview_page", R"({"sessionId": "s", "pageIndex": -1})",
       "invalid args `pageIndex` for command `get_pdf_preview_page`: invalid value: integer `-1`, "
       "expected an unsigned integer"},
      {"get_pdf_preview_page", R"({"sessionId": "s", "pageIndex": "3"})",
       "invalid args `pageIndex` for command `get_pdf_preview_page`: invalid type: string \"3\", "
       "expected an unsigned integer"},
      {"get_pdf_preview_page", R"({"sessionId": "s", "pageIndex": 1.5})",
       "invalid args `pageIndex` for command `get_pdf_preview_page`: invalid type: floating point "
       "`1.5`, expected an unsigned integer"},
      {"get_pdf_preview_page", R"({"sessionId": 7, "pageIndex": "x"})",
       "invalid args `sessionId` for command `get_pdf_preview_page`: invalid type: integer `7`, "
       "expected a string"},
      {"get_pdf_preview_page", R"({"sessionId": "s", "pageIndex": 0, "extra": true})", nullptr},
      {"find_pdf_preview_page", R"({"sessionId": "s", "sourcePageNumber": 4294967295})", nullptr},
      {"find_pdf_preview_page", R"({"sessionId": "s", "sourcePageNumber": 4294967296})",
       "invalid args `sourcePageNumber` for command `find_pdf_preview_page`: invalid value: "
       "integer "
       "`4294967296`, expected a 32-bit unsigned integer"},
      {"get_pdf_history_items", R"({})", nullptr},
      {"get_pdf_history_items", R"({"limit": null})", nullptr},
      {"get_pdf_history_items", R"({"limit": -5})", nullptr},
      {"get_pdf_history_items", R"({"limit": "5"})",
       "invalid args `limit` for command `get_pdf_history_items`: invalid type: string \"5\", "
       "expected a 64-bit integer"},
      {"update_ebook_tags", R"({"ebookId": "e", "tags": ["a", 3]})",
       "invalid args `tags` for command `update_ebook_tags`: invalid type: integer `3`, expected a "
       "string"},
      {"update_ebook_notes", R"({"ebookId": "e"})", nullptr},
      {"update_ebook_favorite", R"({"ebookId": "e", "isFavorite": "yes"})",
       "invalid args `isFavorite` for command `update_ebook_favorite`: invalid type: string "
       "\"yes\", expected a boolean"},
      {"delete_ebook_from_library", R"({"ebookId": "e"})",
       "invalid args `deleteFile` for command `delete_ebook_from_library`: command "
       "delete_ebook_from_library missing required key deleteFile"},
      {"submit_contact_message", R"({"message": "hi", "website": null})", nullptr},
      {"report_app_notification_read", R"({"version": 18446744073709551615})", nullptr},
      {"save_user_settings", R"({"settings": 5})",
       "invalid args `settings` for command `save_user_settings`: invalid type: integer `5`, "
       "expected a record (an object or an array of its values)"},
      {"prepare_pdf_preview", R"({"request": ["a.pdf", "Title", null, 1, 2, false, null]})",
       nullptr},
      {"get_pdf_page_count", R"(null)",
       "invalid args `pdfPath` for command `get_pdf_page_count`: command get_pdf_page_count "
       "missing "
       "required key pdfPath"},
  };
  for (const auto& c : cases) {
    // Adds the command and its arguments to any failure below, since all cases share the same
    // assertions.
    SCOPED_TRACE(std::string(c.command) + " " + c.arguments);
    const json arguments = json::parse(c.arguments);
    const Call call = dispatch(c.command, arguments);
    // Must stop the test on failure, because a declined call leaves its reply unanswered and the
    // wait below would never return.
    ASSERT_TRUE(call.handled);
    const auto answer = call.reply->wait();
    if (c.error == nullptr) {
      EXPECT_TRUE(answer.ok) << answer.value;
      EXPECT_EQ(answer.value, arguments);  // the handler saw the arguments unchanged
    } else {
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.value, c.error);
    }
  }
}

TEST_F(DispatcherTest, OptionalArgumentsReachTheHandlerAsNoneOrTheirValue) {
  std::vector<std::optional<std::int64_t>> limits;
  dispatcher_.bind("get_pdf_history_items", [&](const CommandCall& call) -> CommandOutcome {
    // Tasks run inline, so the value is already in limits when dispatch returns.
    limits.push_back(call.args.optional_int64("limit"));
    return json::array();
  });
  for (const char* arguments : {R"({})", R"({"limit": null})", R"({"limit": 20})"}) {
    EXPECT_TRUE(dispatch("get_pdf_history_items", json::parse(arguments)).reply->wait().ok);
  }
  // A missing key and an explicit null both arrive as nullopt, distinct from any number, so the
  // handler can choose its own default.
  EXPECT_EQ(limits, (std::vector<std::optional<std::int64_t>>{std::nullopt, std::nullopt, 20}));
}

TEST_F(DispatcherTest, HandlerErrorsGoOutUnchangedAndLaterCallsAreServed) {
  // One handler fails in both possible ways, chosen by the query: by throwing, or by returning an
  // error.
  dispatcher_.bind("search_ebooks", [](const CommandCall& call) -> CommandOutcome {
    if (call.args.text("query") == "throw")
      throw std::runtime_error("library broke");
    return std::unexpected(std::string("Failed to search: Internal Error: no database"));
  });
  dispatcher_.bind("health_check", [](const CommandCall&) -> CommandOutcome { return "fine"; });

  // The nested braces build the object {"query": "x"}: nlohmann json turns a list of pairs that
  // start with a string into an object.
  auto failed = dispatch("search_ebooks", {{"query", "x"}}).reply->wait();
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value, "Failed to search: Internal Error: no database");

  const Call thrown = dispatch("search_ebooks", {{"query", "throw"}});
  EXPECT_FALSE(thrown.reply->wait().ok);
  // An exception must become exactly one rejection. Its text is deliberately left unpinned here;
  // only the failure and the count are checked.
  EXPECT_EQ(thrown.reply->answers(), 1);

  auto later = dispatch("health_check", json::object()).reply->wait();
  EXPECT_TRUE(later.ok);
  EXPECT_EQ(later.value, "fine");
}

TEST_F(DispatcherTest, WindowCommandsSeeTheCallingWindow) {
  std::string seen;
  dispatcher_.bind("bring_window_to_front", [&](const CommandCall& call) -> CommandOutcome {
    seen = call.window;
    // Becomes a JSON null, which is a successful answer and not an error.
    return nullptr;
  });
  // Uses a label other than the helper's default, so the check cannot pass on a hard-wired "main".
  EXPECT_TRUE(dispatch("bring_window_to_front", json::object(), "preferences").reply->wait().ok);
  EXPECT_EQ(seen, "preferences");
}

// Only the interface's own windows may call commands; any other window (the formula renderer
// among them) is refused before its arguments are read, a task starts or a handler runs.
TEST(DispatcherWindows, ServeCommandsOnlyToTheInterfaceWindows) {
  auto app = std::make_shared<testing::FakeAppHandle>();
  // Tasks are collected here instead of run, which makes a started task visible even if its
  // handler never gets to run.
  std::vector<std::function<void()>> tasks;
  CommandDispatcher dispatcher(
      app, [&](std::function<void()> task) { tasks.push_back(std::move(task)); });
  std::vector<std::string> ran;
  for (const CommandEntry& entry : command_table()) {
    // The name is copied into the handler so that each entry in ran tells which command ran and
    // for which window.
    dispatcher.bind(entry.name, [&ran, name = std::string(entry.name)](const CommandCall& call) {
      ran.push_back(name + " from " + call.window);
      return CommandOutcome(nullptr);
    });
  }

  // Includes near misses in case, spacing and suffix, and an empty label, so window labels must
  // match exactly.
  for (const std::string label :
       {"formula-renderer", "", "main2", "Main", " main", "preview ", "automation-1", "stranger"}) {
    for (const CommandEntry& entry : command_table()) {
      SCOPED_TRACE("`" + label + "` " + std::string(entry.name));
      auto reply = std::make_shared<RecordingReply>();
      // Arguments that cannot be read: the refusal comes first.
      ASSERT_TRUE(dispatcher.dispatch({std::string(entry.name), json::object(), label, reply}));
      // Nothing runs the queued tasks in this loop, so a refusal has to be given within dispatch
      // itself. Stopping here also keeps wait() from blocking forever.
      ASSERT_TRUE(reply->answered());
      const auto answer = reply->wait();
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.value, std::string(entry.name) + " not allowed on window " + label);
    }
    // A name that is no command stays unknown, whoever sends it.
    auto reply = std::make_shared<RecordingReply>();
    EXPECT_FALSE(dispatcher.dispatch({"nope", json::object(), label, reply}));
    EXPECT_FALSE(reply->answered());
  }
  // Checked after all refused calls, covering both the synchronous commands and those that would
  // go through a task.
  EXPECT_TRUE(tasks.empty());
  EXPECT_TRUE(ran.empty());

  for (const std::string label : {"main", "preferences", "preview"}) {
    // One synchronous command and two that are not. All get the same arguments, since keys a
    // command does not know are ignored.
    for (const char* name : {"get_device_id", "get_app_version", "delete_ebook_from_library"}) {
      auto reply = std::make_shared<RecordingReply>();
      ASSERT_TRUE(
          dispatcher.dispatch({name, {{"ebookId", "e"}, {"deleteFile", false}}, label, reply}));
      // Takes the whole queue and leaves it empty before running anything, so no task runs twice
      // and one that queues another would not disturb the loop. This must come before the wait, as
      // nothing else runs the tasks.
      for (auto& task : std::exchange(tasks, {}))
        task();
      EXPECT_TRUE(reply->wait().ok) << label << " " << name;
    }
  }
  // Exactly one run per accepted call, in dispatch order, and no entry from the windows refused
  // earlier.
  EXPECT_EQ(ran, (std::vector<std::string>{
                     "get_device_id from main", "get_app_version from main",
                     "delete_ebook_from_library from main", "get_device_id from preferences",
                     "get_app_version from preferences",
                     "delete_ebook_from_library from preferences", "get_device_id from preview",
                     "get_app_version from preview", "delete_ebook_from_library from preview"}));
}

// The first handler holds its thread until released, so this test needs a pool that can run two
// tasks at once; with a single worker the second call would never finish.
TEST(DispatcherOnTaskPool, TwoAsyncCallsInFlightAreAnsweredIndependently) {
  auto app = std::make_shared<testing::FakeAppHandle>();
  CommandDispatcher dispatcher(app);  // the shared task pool

  std::promise<void> release_first;
  std::promise<void> release_second;
  std::shared_future<void> first_gate = release_first.get_future().share();
  std::shared_future<void> second_gate = release_second.get_future().share();
  // Captures the gates by reference, so both calls must have been answered before the test leaves
  // this scope. The differing results, 12 and 345, would reveal answers delivered to the wrong
  // reply.
  dispatcher.bind("get_pdf_page_count", [&](const CommandCall& call) -> CommandOutcome {
    const auto path = call.args.text("pdfPath");
    (path == "first.pdf" ? first_gate : second_gate).wait();
    return path == "first.pdf" ? 12 : 345;
  });

  auto first = std::make_shared<RecordingReply>();
  auto second = std::make_shared<RecordingReply>();
  ASSERT_TRUE(
      dispatcher.dispatch({"get_pdf_page_count", {{"pdfPath", "first.pdf"}}, "main", first}));
  ASSERT_TRUE(
      dispatcher.dispatch({"get_pdf_page_count", {{"pdfPath", "second.pdf"}}, "main", second}));

  // The second finishes while the first is still running.
  release_second.set_value();
  const auto second_answer = second->wait();
  EXPECT_TRUE(second_answer.ok);
  EXPECT_EQ(second_answer.value, 345);
  // Holds without any timing assumption, because the first gate is not opened until the next step.
  EXPECT_FALSE(first->answered());

  release_first.set_value();
  const auto first_answer = first->wait();
  EXPECT_TRUE(first_answer.ok);
  EXPECT_EQ(first_answer.value, 12);
}

TEST(RecordAsObject, AcceptsAnArrayOfValuesInFieldOrder) {
  constexpr std::array<std::string_view, 2> kFields = {"session_id", "page"};
  // Values are paired with field names by position: "s1" becomes session_id and {"index": 0}
  // becomes page.
  EXPECT_EQ(
      record_as_object(json::array({"s1", json{{"index", 0}}}), kFields, "SavePreviewPageRequest"),
      (json{{"session_id", "s1"}, {"page", {{"index", 0}}}}));
  // An object is returned as it is, with a null field kept, so this step does not judge the field
  // values.
  const json object = {{"session_id", "s1"}, {"page", nullptr}};
  EXPECT_EQ(record_as_object(object, kFields, "SavePreviewPageRequest"), object);
  // An array must have as many values as there are fields; one value for two fields is an error,
  // not a partly filled record.
  EXPECT_EQ(record_as_object(json::array({"s1"}), kFields, "SavePreviewPageRequest").error(),
            "invalid length 1, expected struct SavePreviewPageRequest with 2 elements");
  EXPECT_EQ(record_as_object(json("s1"), kFields, "SavePreviewPageRequest").error(),
            "invalid type: string \"s1\", expected struct SavePreviewPageRequest");
}

}  // namespace
}  // namespace tessarine::app

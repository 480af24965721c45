// Preview sessions with damaged files, planted links and FIFOs, driven through the real command
// dispatcher: what was saved and acknowledged survives, damage never spreads from one copy of the
// book to another, nothing outside a session is read or written through a link inside it, and
// every session either opens or is listed as "corrupt".
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "epub_test_support.hpp"
#include "infrastructure/atomic_file.hpp"
#include "infrastructure/concurrency.hpp"
#include "infrastructure/config.hpp"
#include "infrastructure/settings.hpp"
#include "main/command_dispatcher.hpp"
#include "main/command_wiring.hpp"
#include "main/shared_state.hpp"
#include "pdf/preview/preview_fixture.hpp"
#include "pdf/preview/session_files.hpp"
#include "pdf/preview/snapshots.hpp"
#include "support/database_fixture.hpp"
#include "support/fake_app_handle.hpp"
#include "support/formula_test_support.hpp"
#include "support/temp_dir.hpp"

namespace tessarine::app {
namespace {

namespace fs = std::filesystem;
namespace preview = pdf::preview;
using nlohmann::json;
using tessarine::testing::write_text_file;

// Keeps the outcome as a pair of success flag and value, with an error stored as a JSON string.
// The optional stays empty until the command answers, which lets call() tell silence from a
// rejection.
class RecordingReply : public CommandReply {
 public:
  void resolve(nlohmann::ordered_json value) override { answer = {true, std::move(value)}; }
  void reject(std::string error) override { answer = {false, std::move(error)}; }
  std::optional<std::pair<bool, nlohmann::ordered_json>> answer;
};

// An answer as text, even when an error quotes bytes that are not UTF-8.
std::string text_of(const nlohmann::ordered_json& answer) {
  // By default dump() throws on invalid UTF-8. The damaged files here contain such bytes, and an
  // exception while a failure message is built would hide the failure itself.
  return answer.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Each test runs commands as the window would: call() dispatches by name, runs the queued work and
// returns the answer. Sessions live in `store_`, while settings and exported books go to `out_`,
// so a test can tell what lies outside a session.
class DamagedSessionTest : public ::testing::Test {
 protected:
  DamagedSessionTest() {
    infrastructure::UserSettings user_settings;
    user_settings.output_directory = (out_ / "books").string();
    state_.manage(database_.shared());
    state_.manage(infrastructure::concurrency::ConcurrencyController::create());
    state_.manage(
        std::make_shared<infrastructure::UserSettingsState>(out_ / "settings.json", user_settings));
    // The commands are wired after the database, concurrency controller and settings have been put
    // into `state_`, so what they work with is in place before the first call.
    wire_commands(dispatcher_, state_, std::make_shared<const infrastructure::config::AppConfig>());
  }

  // A session of two pages whose committed state starts page 0 with "committed"; with
  // `draft`, a draft saved with "draft"; and last a page save of "unsaved" in the working copy.
  std::string make_session(bool draft) {
    // The session takes the id of a real history row, so commands that touch both the database and
    // the session directory find a matching pair.
    auto row = database_.db().add_conversion_history("Row", "pdf", std::nullopt, std::nullopt,
                                                     std::nullopt, "preview", std::nullopt);
    EXPECT_TRUE(row);
    store_.write_session(preview::testing::pages_of({"committed", "second page"}), *row);
    // The order of the steps gives each copy its own text. The snapshot is taken while page 0 says
    // "committed", the draft is saved after the edit to "draft", and the last edit reaches only
    // the working copy. A test can then tell from page 0 alone which copy was opened.
    EXPECT_TRUE(preview::ensure_committed_snapshot(*row));
    if (draft) {
      edit(*row, "draft");
      EXPECT_TRUE(call("save_pdf_preview_draft", {{"sessionId", *row}}).first);
    }
    edit(*row, "unsaved");
    return *row;
  }

  std::pair<bool, nlohmann::ordered_json> call(const std::string& name, json arguments) {
    auto reply = std::make_shared<RecordingReply>();
    EXPECT_TRUE(dispatcher_.dispatch(CommandMessage{name, std::move(arguments), "preview", reply}));
    // A task may queue further tasks, so the loop runs until the queue is empty. Each task is
    // moved out and erased before it runs, because a push_back during the run could reallocate the
    // vector under it.
    while (!tasks_.empty()) {
      auto task = std::move(tasks_.front());
      tasks_.erase(tasks_.begin());
      task();
    }
    EXPECT_TRUE(reply->answer) << name << " never answered";
    return reply->answer.value_or(std::pair{false, nlohmann::ordered_json("no answer")});
  }

  void edit(const std::string& id, const std::string& text) {
    // Starting from the stored page keeps its other fields valid, so that only block 0 of page 0
    // changes. The save goes through the command, as an edit by the user would.
    json page = json::parse(preview::to_json(*preview::load_page_canonical(id, 0)).dump());
    page["blocks"][0] =
        json::parse(preview::to_json(preview::testing::paragraph(0, 0, text)).dump());
    const auto saved =
        call("save_pdf_preview_page", {{"request", {{"session_id", id}, {"page", page}}}});
    ASSERT_TRUE(saved.first) << text_of(saved.second);
  }

  // The status the session list gives the session; nothing when it is not listed.
  std::optional<std::string> listed_status(const std::string& id) {
    const auto [ok, sessions] = call("list_pdf_preview_sessions", json::object());
    EXPECT_TRUE(ok) << text_of(sessions);
    for (const auto& session : sessions) {
      // A session that is not in the list gives nullopt, which is different from "corrupt";
      // callers have to check for both.
      if (session["session_id"] == id) {
        return session["status"].get<std::string>();
      }
    }
    return std::nullopt;
  }

  // The text of a block as the editor shows it.
  std::string shown_text(const std::string& id, std::uint64_t page) {
    const auto [ok, answer] =
        call("get_pdf_preview_page", {{"sessionId", id}, {"pageIndex", page}});
    // A failed call returns the error in angle brackets. It matches none of the expected texts, so
    // the comparison fails and prints the reason.
    return ok ? answer["blocks"][0]["plain_text"].get<std::string>() : "<" + text_of(answer) + ">";
  }

  fs::path dir(const std::string& id) const { return store_.session_dir(id); }

  preview::testing::PreviewStoreTest store_;
  tessarine::testing::TempDir out_;
  tessarine::testing::DatabaseFixture database_;
  SharedState state_;
  std::shared_ptr<tessarine::testing::FakeAppHandle> app_ =
      std::make_shared<tessarine::testing::FakeAppHandle>();
  std::vector<std::function<void()>> tasks_;
  // Declared last because its initializer uses `app_`, and the posting function pushes into
  // `tasks_`; members are built in the order of their declaration. Posted work is only queued here
  // and runs when call() drains it.
  CommandDispatcher dispatcher_{
      app_, [this](std::function<void()> task) { tasks_.push_back(std::move(task)); }};
};

// ---- Ways to damage a file or directory -----------------------------------------------------

using Damage = std::function<void(const fs::path&)>;

void garbage(const fs::path& path) {
  write_text_file(path, "\x01\x02 this is no JSON {");
}
void emptied(const fs::path& path) {
  write_text_file(path, "");
}
// Half of a JSON object lacks its closing brace, so the file still begins like a real one but
// cannot be parsed.
void truncated(const fs::path& path) {
  const std::string text = infrastructure::read_file(path).value();
  write_text_file(path, text.substr(0, text.size() / 2));
}
void bad_utf8(const fs::path& path) {
  std::string text = infrastructure::read_file(path).value();
  // The search relies on the stored layout with a space after the colon. The two bytes go inside
  // the string value, so the JSON structure stays whole and only the encoding is wrong; neither
  // byte can occur in valid UTF-8.
  const std::string key = "\"plain_text\": \"";
  const std::size_t value = text.find(key);
  ASSERT_NE(value, std::string::npos);
  text.insert(value + key.size(), "\xff\xfe");
  write_text_file(path, text);
}
void fifo(const fs::path& path) {
  // mkfifo fails if the path exists, so the old file goes first. Opening a FIFO for reading
  // normally waits for a writer, and none ever comes here, so code that opens it like a plain file
  // would hang.
  fs::remove_all(path);
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
}
void made_a_directory(const fs::path& path) {
  fs::remove_all(path);
  // The inner directory keeps the path from being empty, so a remove that is not recursive cannot
  // clear the way for a new file.
  fs::create_directories(path / "inside");
}
void removed(const fs::path& path) {
  fs::remove_all(path);
}
// Returns a damage function bound to one count. The count is pasted in as text, so it can have any
// size, and the ASSERT makes sure that the manifest really listed two pages before the change.
Damage page_count(const std::string& count) {
  return [count](const fs::path& path) {
    std::string text = infrastructure::read_file(path).value();
    const std::size_t key = text.find("\"page_count\": 2");
    ASSERT_NE(key, std::string::npos);
    text.replace(key, std::string("\"page_count\": 2").size(), "\"page_count\": " + count);
    write_text_file(path, text);
  };
}
// One more than a signed 64-bit integer can hold, yet within the unsigned range, so it parses as a
// number and must be refused by comparing it with the page files.
const std::string kHuge = "9223372036854775808";  // 2^63
// The state an export leaves when the process ends while it builds the book.
void export_interrupted(const fs::path& path) {
  std::string text = infrastructure::read_file(path).value();
  const std::size_t key = text.find("\"status\": \"ready\"");
  ASSERT_NE(key, std::string::npos);
  text.replace(key, std::string("\"status\": \"ready\"").size(), "\"status\": \"finalizing\"");
  write_text_file(path, text);
}

// Rewrites the manifest at `path` as `change` says, in the store's own layout.
Damage manifest_changed(std::function<void(nlohmann::ordered_json&)> change) {
  return [change](const fs::path& path) {
    // ordered_json keeps the keys in their stored order, so apart from what `change` does the
    // manifest is written back as it was.
    auto manifest = nlohmann::ordered_json::parse(infrastructure::read_file(path).value());
    change(manifest);
    write_text_file(path, manifest.dump(2));
  };
}
// Appends to the chapters already in the manifest. The result is valid JSON that reads without
// trouble; only the rules for chapters can refuse it.
Damage chapters(std::vector<nlohmann::ordered_json> entries) {
  return manifest_changed([entries](nlohmann::ordered_json& manifest) {
    for (const auto& entry : entries) {
      manifest["chapters"].push_back(entry);
    }
  });
}
nlohmann::ordered_json chapter(std::uint64_t page, const std::string& block, int level = 1,
                               const std::string& title = "Chapter") {
  // The default title and level are acceptable, so a row breaks only the rule it names. Pages
  // count from 0: in a two-page session, page 1 is the last one and page 2 lies past the end.
  return {{"block_order", 0},   {"id", "5d0c2f7e-1b9a-4c3d-8e6f-0a1b2c3d4e5f"},
          {"page_index", page}, {"block_id", block},
          {"title", title},     {"level", level}};
}

// Every file below `path` with its bytes, in name order.
std::string tree_bytes(const fs::path& path) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(path)) {
    if (entry.is_regular_file()) {
      files.push_back(entry.path());
    }
  }
  // Directory iteration has no fixed order, so without sorting two equal trees could give
  // different strings. The relative path is put before each file's bytes, so a renamed, added or
  // removed file shows as well as changed content.
  std::sort(files.begin(), files.end());
  std::string bytes;
  for (const fs::path& file : files) {
    bytes +=
        file.lexically_relative(path).string() + "\n" + infrastructure::read_file(file).value();
  }
  return bytes;
}

// ---- The table -------------------------------------------------------------------------------

TEST_F(DamagedSessionTest, EverySessionOpensWithWhatWasSavedOrIsListedAsCorrupt) {
  struct Case {
    const char* name;
    bool draft;                                          // a draft was saved before the damage
    std::vector<std::pair<const char*, Damage>> damage;  // inside the session directory
    bool save_draft_after;   // the user then saves a draft of the damaged working copy
    const char* opens_with;  // page 0 once opened; nullptr: listed "corrupt"
  };
  // The expected texts follow one order: opening takes the draft if it is whole, else the
  // committed snapshot, else the working copy. With only the draft damaged, page 0 says
  // "committed"; with both snapshots damaged, it says "unsaved". With a whole snapshot the unsaved
  // edit is dropped, which is why "unsaved" appears only where no snapshot can be used.
  const Case cases[] = {
      // A damaged snapshot is never restored over the working copy.
      {"garbage committed manifest",
       false,
       {{"committed/session.json", garbage}},
       false,
       "unsaved"},
      {"empty committed manifest", false, {{"committed/session.json", emptied}}, false, "unsaved"},
      {"truncated committed page",
       false,
       {{"committed/pages/page_00000.json", truncated}},
       false,
       "unsaved"},
      {"committed pages missing", false, {{"committed/pages", removed}}, false, "unsaved"},
      {"garbage draft manifest", true, {{"draft/session.json", garbage}}, false, "committed"},
      {"draft page not UTF-8",
       true,
       {{"draft/pages/page_00000.json", bad_utf8}},
       false,
       "committed"},
      {"draft page a FIFO", true, {{"draft/pages/page_00000.json", fifo}}, false, "committed"},
      {"draft pages missing", true, {{"draft/pages", removed}}, false, "committed"},
      {"draft lists 100 pages",
       true,
       {{"draft/session.json", page_count("100")}},
       false,
       "committed"},
      {"draft lists 2^63 pages",
       true,
       {{"draft/session.json", page_count(kHuge)}},
       false,
       "committed"},
      {"both snapshots damaged",
       true,
       {{"draft/session.json", garbage}, {"committed/pages/page_00001.json", emptied}},
       false,
       "unsaved"},
      // A working copy that went missing comes back from its snapshot.
      {"working manifest deleted", false, {{"session.json", removed}}, false, "committed"},
      {"working manifest a directory", true, {{"session.json", made_a_directory}}, false, "draft"},
      {"working manifest a FIFO", false, {{"session.json", fifo}}, false, "committed"},
      // A damaged working copy never becomes a draft.
      {"empty working page", true, {{"pages/page_00000.json", emptied}}, true, "draft"},
      {"working page not JSON", false, {{"pages/page_00001.json", garbage}}, true, "committed"},
      {"working page not UTF-8", true, {{"pages/page_00000.json", bad_utf8}}, true, "draft"},
      {"working page a FIFO", true, {{"pages/page_00001.json", fifo}}, true, "draft"},
      {"working page truncated", true, {{"pages/page_00000.json", truncated}}, true, "draft"},
      {"working manifest lists 100 pages",
       true,
       {{"session.json", page_count("100")}},
       true,
       "draft"},
      {"working manifest lists 2^63 pages",
       true,
       {{"session.json", page_count(kHuge)}},
       true,
       "draft"},
      // An export that ended with the process is committed only when its working copy is whole.
      {"interrupted export, working page damaged",
       false,
       {{"session.json", export_interrupted}, {"pages/page_00000.json", garbage}},
       false,
       "committed"},
      {"interrupted export, working page a FIFO",
       true,
       {{"session.json", export_interrupted}, {"pages/page_00001.json", fifo}},
       false,
       "draft"},
      // Nothing left to open.
      {"every copy damaged",
       false,
       {{"committed/session.json", garbage}, {"pages", removed}},
       false,
       nullptr},
      {"every manifest damaged",
       false,
       {{"committed/session.json", garbage}, {"session.json", truncated}},
       false,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new session for each row, since opening repairs the working copy and would otherwise carry
    // one row's state into the next.
    const std::string id = make_session(c.draft);
    for (const auto& [entry, damage] : c.damage) {
      damage(dir(id) / entry);
    }
    // The save has to be refused before it replaces the good snapshot. Discarding then brings the
    // working copy back from that snapshot: the older draft if there was one, else the committed
    // book.
    if (c.save_draft_after) {
      const auto [saved, answer] = call("save_pdf_preview_draft", {{"sessionId", id}});
      EXPECT_FALSE(saved) << "a damaged working copy was saved as the draft";
      const auto [discarded, discard_answer] =
          call("discard_pdf_preview_working", {{"sessionId", id}});
      EXPECT_TRUE(discarded) << text_of(discard_answer);
      EXPECT_EQ(shown_text(id, 0), c.opens_with);
    }

    // The list is asked before the session is opened, because opening may repair the working copy.
    // This is the state the user sees first.
    const std::optional<std::string> status = listed_status(id);
    const auto [opened, summary] = call("get_pdf_preview_session", {{"sessionId", id}});
    if (c.opens_with == nullptr) {
      EXPECT_EQ(status, "corrupt");
      EXPECT_FALSE(opened) << text_of(summary);
      // Asked again after the failed opening: the attempt must neither remove the session from the
      // list nor change its status.
      EXPECT_EQ(listed_status(id), "corrupt");
      continue;
    }
    // The comparison below would also pass for a session that is not listed, since nullopt is
    // unequal to "corrupt", so its presence is checked first.
    EXPECT_TRUE(status.has_value());
    EXPECT_NE(status, "corrupt");
    EXPECT_TRUE(opened) << text_of(summary);
    // The answer of a failed opening is an error string without fields, so the checks on the
    // summary are skipped for it.
    if (!opened) {
      continue;
    }
    // This also holds for the interrupted exports, whose manifest said "finalizing": opening must
    // bring them back to a state that can be edited.
    EXPECT_EQ(summary["status"], "ready");
    EXPECT_EQ(shown_text(id, 0), c.opens_with);
    EXPECT_EQ(shown_text(id, 1), "second page");

    // The session is whole again: it exports, and opens again with what it had.
    const auto [exported, response] =
        call("finalize_pdf_preview", {{"request", {{"session_id", id}}}});
    EXPECT_TRUE(exported) << text_of(response);
    const auto [reopened, again] = call("get_pdf_preview_session", {{"sessionId", id}});
    EXPECT_TRUE(reopened) << text_of(again);
    // The text must outlast the export and a second opening, which shows that the export worked
    // from the copy that was opened and did not bring back the damaged one.
    EXPECT_EQ(shown_text(id, 0), c.opens_with);
    EXPECT_EQ(listed_status(id), "ready");
  }
}

// Copies of the book that read but would not open: the page count disagrees with the page files,
// or a chapter is one the editor refuses. Wherever such a copy stands it is judged as opening
// judges it: the working copy is not saved as the draft, a draft is passed over for the
// committed book, and a session with no other copy is listed as "corrupt".
TEST_F(DamagedSessionTest, ACopyThatWouldNotOpenIsNeverSavedOrRestoredAndAloneIsCorrupt) {
  struct Case {
    const char* name;
    Damage damage;  // of a manifest
    const char* refused_with;
    // The list finds it from the manifests and the page listings alone; otherwise only once an
    // opening has tried every copy.
    bool listed_corrupt_at_once = true;
  };
  // The counts 0, 1 and 3 lie on both sides of the real 2, so listing too few pages is refused
  // like listing too many. The row with block 4 is the only one not found at once: page 1 exists,
  // and only reading its file shows that the block does not. Each other fault is visible in the
  // manifest or in the directory listing.
  const Case cases[] = {
      {"no pages listed, two page files on disk", page_count("0"),
       "Parse Error: Invalid preview session: it lists 0 pages, but 2 page files are on disk"},
      {"one page listed, two page files on disk", page_count("1"),
       "Parse Error: Invalid preview session: it lists 1 pages, but 2 page files are on disk"},
      {"three pages listed, two page files on disk", page_count("3"),
       "Parse Error: Invalid preview session: it lists 3 pages, but 2 page files are on disk"},
      {"a chapter past the last page", chapters({chapter(2, "page-2-block-0")}),
       "Bad Request: Invalid chapter target"},
      {"a chapter on a block its page lacks", chapters({chapter(1, "page-1-block-4")}),
       "Bad Request: Invalid chapter target", false},
      {"a chapter without a title", chapters({chapter(0, "page-0-block-0", 1, "  ")}),
       "Bad Request: Invalid chapter target"},
      {"a chapter at level 4", chapters({chapter(1, "page-1-block-0", 4)}),
       "Bad Request: Chapter level must be between 1 and 3"},
      {"two chapters on one block",
       chapters({chapter(1, "page-1-block-0"), chapter(1, "page-1-block-0", 2)}),
       "Bad Request: A block can only be one chapter"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      SCOPED_TRACE("the working copy");
      const std::string id = make_session(true);
      // The draft is recorded before the damage. Comparing all its bytes after the refused save
      // shows that the save did not start to replace it, which the text of page 0 alone could not
      // prove.
      const std::string draft = tree_bytes(dir(id) / "draft");
      c.damage(dir(id) / "session.json");
      const auto [saved, answer] = call("save_pdf_preview_draft", {{"sessionId", id}});
      EXPECT_FALSE(saved);
      // The refusal must give the same message as an opening would, checked with the same
      // `refused_with` in the third block, so saving and opening cannot drift apart in what they
      // accept.
      EXPECT_EQ(answer, std::string(c.refused_with));
      EXPECT_EQ(tree_bytes(dir(id) / "draft"), draft);
      const auto [discarded, discard_answer] =
          call("discard_pdf_preview_working", {{"sessionId", id}});
      EXPECT_TRUE(discarded) << text_of(discard_answer);
      EXPECT_EQ(shown_text(id, 0), "draft");
      const auto [exported, response] =
          call("finalize_pdf_preview", {{"request", {{"session_id", id}}}});
      EXPECT_TRUE(exported) << text_of(response);
    }
    {
      SCOPED_TRACE("the draft");
      const std::string id = make_session(true);
      c.damage(dir(id) / "draft" / "session.json");
      // The working copy is whole, so a broken draft alone does not make the session corrupt.
      EXPECT_EQ(listed_status(id), "ready");
      const auto [discarded, discard_answer] =
          call("discard_pdf_preview_working", {{"sessionId", id}});
      EXPECT_TRUE(discarded) << text_of(discard_answer);
      // The draft is newer but would not open, so discarding has to go one copy further back.
      EXPECT_EQ(shown_text(id, 0), "committed");
      EXPECT_EQ(shown_text(id, 1), "second page");
      // After the discard, working copy and committed book are equal. This edit makes them differ
      // again, so the check after opening can tell a restored snapshot from a working copy left as
      // it was.
      edit(id, "unsaved");
      const auto [opened, summary] = call("get_pdf_preview_session", {{"sessionId", id}});
      EXPECT_TRUE(opened) << text_of(summary);
      if (opened) {
        EXPECT_EQ(summary["page_count"], 2);
      }
      EXPECT_EQ(shown_text(id, 0), "committed");
      EXPECT_EQ(shown_text(id, 1), "second page");
      const auto [exported, response] =
          call("finalize_pdf_preview", {{"request", {{"session_id", id}}}});
      EXPECT_TRUE(exported) << text_of(response);
      // After the export a new committed state may be in place, so the session is opened once more
      // to see that the damaged draft does not come back.
      EXPECT_TRUE(call("get_pdf_preview_session", {{"sessionId", id}}).first);
      EXPECT_EQ(shown_text(id, 0), "committed");
      EXPECT_EQ(listed_status(id), "ready");
    }
    {
      SCOPED_TRACE("every copy");
      const std::string id = make_session(true);
      // The same damage goes into all three manifests, so whichever copy is tried, the message is
      // the same and can be compared exactly.
      for (const char* manifest :
           {"session.json", "draft/session.json", "committed/session.json"}) {
        c.damage(dir(id) / manifest);
      }
      if (c.listed_corrupt_at_once) {
        EXPECT_EQ(listed_status(id), "corrupt");
      }
      const auto [opened, answer] = call("get_pdf_preview_session", {{"sessionId", id}});
      EXPECT_FALSE(opened);
      EXPECT_EQ(answer, std::string(c.refused_with));
      // Discarding needs a snapshot that would open. There is none, so it fails and does not put
      // one broken copy in place of another.
      EXPECT_FALSE(call("discard_pdf_preview_working", {{"sessionId", id}}).first);
      // Now it holds for every row, including the one with `listed_corrupt_at_once` false: the
      // failed opening has read the pages, and the list reflects the result.
      EXPECT_EQ(listed_status(id), "corrupt");
    }
  }
}

TEST_F(DamagedSessionTest, ASessionWhosePagesAreDamagedInEveryCopyIsListedAsCorruptOnceTried) {
  const std::string id = make_session(true);
  // The manifests stay whole and the page files keep their names, so neither the counts nor the
  // chapters give anything away. Only reading page 0 in each copy shows the damage, hence the
  // check of the status after an opening.
  for (const char* page : {"pages/page_00000.json", "draft/pages/page_00000.json",
                           "committed/pages/page_00000.json"}) {
    garbage(dir(id) / page);
  }
  const auto [opened, error] = call("get_pdf_preview_session", {{"sessionId", id}});
  ASSERT_FALSE(opened);
  // Only the beginning is compared, because what follows depends on how the page failed to parse.
  EXPECT_TRUE(error.get<std::string>().starts_with("Parse Error: Invalid preview page: "))
      << text_of(error);
  EXPECT_EQ(listed_status(id), "corrupt");
  // The page sent is a valid one, so the refusal comes from the state of the session and not from
  // the page.
  EXPECT_FALSE(
      call("save_pdf_preview_page",
           {{"request",
             {{"session_id", id},
              {"page",
               json::parse(preview::to_json(preview::testing::pages_of({"x"})[0]).dump())}}}})
          .first);
}

TEST_F(DamagedSessionTest, AnAbsurdPageCountIsRefusedBeforeAnythingIsReserved) {
  const std::string id = make_session(false);
  page_count(kHuge)(dir(id) / "session.json");
  const auto [exported, answer] = call("finalize_pdf_preview", {{"request", {{"session_id", id}}}});
  ASSERT_FALSE(exported);
  EXPECT_EQ(answer,
            "Parse Error: Invalid preview session: it lists 9223372036854775808 pages, "
            "but 2 page files are on disk");
  // The refused export must leave the status as it was. Had it been set to finalizing first, the
  // session would look like one whose export was cut short.
  EXPECT_EQ(preview::load_manifest(id)->status, preview::PreviewStatus::Ready);
  // Looking up a source page that does not exist has to end without a match, even though the
  // manifest claims 2^63 pages to look through.
  const auto [found, none] =
      call("find_pdf_preview_page", {{"sessionId", id}, {"sourcePageNumber", 99u}});
  EXPECT_FALSE(found);
}

// ---- Links and FIFOs planted inside a session -----------------------------------------------

TEST_F(DamagedSessionTest, NoLinkInsideASessionIsFollowedForReadsOrWrites) {
  const std::string id = make_session(false);
  const fs::path outside = out_ / "outside";
  const std::string picture = tessarine::testing::formula_png(20, 20);
  write_text_file(outside / "cover.png", "keep me");
  write_text_file(outside / "secret.png", picture);
  // The outside file is a copy of a valid page, so a read through the link would succeed. When the
  // page commands fail below, the reason is the link and not the content.
  write_text_file(outside / "page_00000.json",
                  infrastructure::read_file(dir(id) / "pages" / "page_00000.json").value());
  const std::string outside_page = infrastructure::read_file(outside / "page_00000.json").value();
  write_text_file(out_ / "chosen.png", picture);
  // Builds a complete settings request and merges `extra` into it, so the two calls differ only in
  // what they do to the cover.
  const auto settings = [&](json extra) {
    json request = {
        {"session_id", id},
        {"title", "Book"},
        {"chapters", json::array()},
        {"style", {{"font_family", "serif"}, {"font_size", 100}, {"line_height", 1.6}}}};
    request.update(extra);
    return call("update_pdf_preview_settings", {{"request", request}});
  };

  // `cover` leading outside: a new cover is not written through it, nor is one removed.
  fs::create_directory_symlink(outside, dir(id) / "cover");
  EXPECT_FALSE(settings({{"cover_path", (out_ / "chosen.png").string()}}).first);
  // The manifest is edited directly, since no command would store a cover behind the link.
  // Removing the cover then succeeds for the session, while the file the link leads to must keep
  // its content.
  auto manifest = *preview::load_manifest(id);
  manifest.cover_file = "cover/cover.png";
  ASSERT_TRUE(preview::save_manifest(manifest));
  EXPECT_TRUE(settings({{"remove_cover", true}}).first);
  EXPECT_EQ(infrastructure::read_file(outside / "cover.png").value(), "keep me");
  ASSERT_TRUE(call("get_pdf_preview_session", {{"sessionId", id}}).first);

  // `pages` leading outside: a page save does not write there, nor is the page read from there.
  json page = json::parse(preview::to_json(*preview::load_page_canonical(id, 0)).dump());
  // The real pages are moved aside, not deleted, so that the link can take their name. The session
  // can still be repaired, because its committed snapshot is untouched.
  fs::rename(dir(id) / "pages", dir(id) / "pages-real");
  fs::create_directory_symlink(outside, dir(id) / "pages");
  EXPECT_FALSE(
      call("save_pdf_preview_page", {{"request", {{"session_id", id}, {"page", page}}}}).first);
  EXPECT_EQ(infrastructure::read_file(outside / "page_00000.json").value(), outside_page);
  EXPECT_FALSE(call("get_pdf_preview_page", {{"sessionId", id}, {"pageIndex", 0u}}).first);
  EXPECT_FALSE(call("save_pdf_preview_draft", {{"sessionId", id}}).first);
  // Opening puts real pages back in place of the link.
  ASSERT_TRUE(call("get_pdf_preview_session", {{"sessionId", id}}).first);
  // symlink_status looks at the entry itself. A plain status call would follow a link and report a
  // directory even if the link were still there.
  EXPECT_EQ(fs::symlink_status(dir(id) / "pages").type(), fs::file_type::directory);
  EXPECT_EQ(infrastructure::read_file(outside / "page_00000.json").value(), outside_page);

  // An image linked to a file outside is neither shown nor packed into the book.
  fs::create_directories(dir(id) / "images");
  fs::create_symlink(outside / "secret.png", dir(id) / "images" / "secret.png");
  write_text_file(dir(id) / "images" / "real.png", picture);
  // The page is loaded again because opening has put the committed text back, and the copy loaded
  // earlier holds the unsaved edit.
  page = json::parse(preview::to_json(*preview::load_page_canonical(id, 0)).dump());
  const std::string html =
      R"(<p><img src="images/secret.png" alt="a" /><img src="images/real.png" alt="b" /></p>)";
  // Both forms of the block get the images: the editor shows one and the book is built from the
  // other, so each path has to turn the link down by itself.
  page["blocks"][0]["preview_html"] = html;
  page["blocks"][0]["export_html"] = html;
  ASSERT_TRUE(
      call("save_pdf_preview_page", {{"request", {{"session_id", id}, {"page", page}}}}).first);
  const auto [fetched, shown] =
      call("get_pdf_preview_page", {{"sessionId", id}, {"pageIndex", 0u}});
  ASSERT_TRUE(fetched) << text_of(shown);
  const std::string shown_html = shown["blocks"][0]["preview_html"];
  // An image that may be shown has its src replaced, so the plain path of real.png must be gone.
  // The path of secret.png staying as it was means that its content was not put into the page.
  EXPECT_NE(shown_html.find(R"(<img src="images/secret.png")"), std::string::npos) << shown_html;
  EXPECT_EQ(shown_html.find(R"(<img src="images/real.png")"), std::string::npos) << shown_html;

  const auto [exported, response] =
      call("finalize_pdf_preview", {{"request", {{"session_id", id}}}});
  ASSERT_TRUE(exported) << text_of(response);
  const fs::path book = response["file_path"].get<std::string>();
  EXPECT_FALSE(converter::epub_testing::read_zip_entry(book, "OEBPS/images/secret.png"));
  // The real picture in the book shows that images are packed at all; without this check, an
  // export that dropped every image would pass too.
  EXPECT_TRUE(converter::epub_testing::read_zip_entry(book, "OEBPS/images/real.png"));
}

TEST_F(DamagedSessionTest, AFifoInPlaceOfAnImageNeverBlocksTheExport) {
  // A read that blocked would hang here; the alarm ends the test instead.
  ::alarm(120);
  // The alarm's signal ends the process by default, so a hang becomes a failed run. It is switched
  // off at the end, as it would otherwise go off during a later test in the same process.
  const std::string id = make_session(false);
  fs::create_directories(dir(id) / "images");
  // Nothing ever opens this FIFO for writing, so an ordinary blocking open for reading would never
  // return.
  ASSERT_EQ(::mkfifo((dir(id) / "images" / "figure.png").c_str(), 0600), 0);
  json page = json::parse(preview::to_json(*preview::load_page_canonical(id, 0)).dump());
  const std::string html = R"(<p><img src="images/figure.png" alt="a" /></p>)";
  page["blocks"][0]["preview_html"] = html;
  page["blocks"][0]["export_html"] = html;
  ASSERT_TRUE(
      call("save_pdf_preview_page", {{"request", {{"session_id", id}, {"page", page}}}}).first);

  const auto [shown, page_answer] =
      call("get_pdf_preview_page", {{"sessionId", id}, {"pageIndex", 0u}});
  // The page must still be shown: an image that cannot be read costs only that image and not the
  // page around it.
  EXPECT_TRUE(shown) << text_of(page_answer);
  const auto [exported, response] =
      call("finalize_pdf_preview", {{"request", {{"session_id", id}}}});
  ASSERT_TRUE(exported) << text_of(response);
  // The export succeeds without the entry, so an unreadable image is left out of the book and does
  // not make the export fail.
  EXPECT_FALSE(converter::epub_testing::read_zip_entry(response["file_path"].get<std::string>(),
                                                       "OEBPS/images/figure.png"));
  EXPECT_EQ(listed_status(id), "ready");
  ::alarm(0);
}

}  // namespace
}  // namespace tessarine::app

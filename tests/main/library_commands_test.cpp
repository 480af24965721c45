// The library and history commands over a real database: answers, JSON forms, failure texts,
// and the history list's join with preview sessions, library rows and the disk.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "infrastructure/paths.hpp"
#include "main/library_commands.hpp"
#include "main/startup_database.hpp"
#include "support/database_fixture.hpp"

namespace tessarine::app {
namespace {

using infrastructure::AppError;
using testing::DatabaseFixture;

// One name serves optional strings and optional integers alike, since std::nullopt converts to an
// empty optional of either type.
constexpr auto kNone = std::nullopt;

// Folds success and failure into one string, so an unexpected failure shows its text in the
// comparison instead of reading an absent value.
std::string dump(const CommandResult& result) {
  return result ? result->dump() : "error: " + result.error();
}

// The reverse of dump: an unexpected success comes back as "answered ..." and so cannot equal an
// expected failure text.
std::string error_of(const CommandResult& result) {
  return result ? "answered " + result->dump() : result.error();
}

TEST(LibraryCommands, StatisticsTriple) {
  DatabaseFixture f;
  EXPECT_EQ(dump(get_conversion_statistics(f.db())), "[0,0,0]");
  // The three numbers are total, successes and failures. The "preview_preparing" row counts only
  // in the total, so these four rows give 4, 1 and 2.
  for (const char* status : {"success", "failed", "failed", "preview_preparing"}) {
    ASSERT_TRUE(f.db().add_conversion_history("x", "pdf", kNone, kNone, kNone, status, kNone));
  }
  EXPECT_EQ(dump(get_conversion_statistics(f.db())), "[4,1,2]");
}

TEST(LibraryCommands, RecordsAreWrittenWithEveryKeyInColumnOrder) {
  DatabaseFixture f;
  // Written as raw SQL so that ids and times are fixed. The VALUES lists name no columns, so they
  // depend on the tables' column order and must change with it.
  f.exec(
      "INSERT INTO conversion_history VALUES ('h1', 'Title \"q\"', 'pdf', NULL, '/o/a.epub', "
      "'a.epub', 100, 101, 'success', NULL);"
      "INSERT INTO ebooks_library VALUES ('e1', 'Book', 'pdf', '/o/a.epub', 'a.epub', NULL, 200, "
      "NULL, '[\"x\",\"y\"]', 'n', 1, 'h1');");
  // The comparison is on the dumped text, so key order matters, and an empty column must appear as
  // null rather than be left out.
  EXPECT_EQ(dump(get_conversion_history(f.db(), kNone)),
            R"([{"id":"h1","title":"Title \"q\"","conversion_type":"pdf","source_draft_id":null,)"
            R"("file_path":"/o/a.epub","filename":"a.epub","created_at":100,"completed_at":101,)"
            R"("status":"success","error_message":null}])");
  // Two columns change form on the way out: the tags, stored as JSON text, become an array, and
  // the stored 1 becomes true.
  const std::string book =
      R"([{"id":"e1","title":"Book","original_format":"pdf","file_path":"/o/a.epub",)"
      R"("filename":"a.epub","file_size":null,"created_at":200,"last_accessed":null,)"
      R"("tags":["x","y"],"notes":"n","is_favorite":true,"conversion_history_id":"h1"}])";
  EXPECT_EQ(dump(get_ebooks_library(f.db(), kNone)), book);
  // The title is "Book", so a hit for "BOOK" shows that the search ignores case.
  EXPECT_EQ(dump(search_ebooks(f.db(), "BOOK")), book);
  // Limit 0 means no rows, while a negative limit still answers the row. The ten characters
  // compared next reach just past the id, as far as h1.
  EXPECT_EQ(dump(get_ebooks_library(f.db(), 0)), "[]");
  EXPECT_EQ(dump(get_conversion_history(f.db(), -1)).substr(0, 10), R"([{"id":"h1)");
}

TEST(LibraryCommands, UpdatesAnswerTheirSuccessTexts) {
  DatabaseFixture f;
  const std::string id = *f.db().add_ebook_to_library("Book", "pdf", "/x", "x.epub", kNone);
  EXPECT_EQ(dump(update_ebook_favorite(f.db(), id, true)),
            R"("Ebook favorite status updated successfully")");
  EXPECT_EQ(dump(update_ebook_tags(f.db(), id, {"a", "b"})),
            R"("Ebook tags updated successfully")");
  EXPECT_EQ(dump(update_ebook_notes(f.db(), id, "note")), R"("Ebook notes updated successfully")");
  EXPECT_EQ(dump(update_ebook_last_accessed(f.db(), id)),
            R"("Ebook last accessed updated successfully")");
  auto book = get_ebooks_library(f.db(), kNone);
  EXPECT_EQ((*book)[0]["tags"].dump(), R"(["a","b"])");
  EXPECT_EQ((*book)[0]["notes"], "note");
  EXPECT_TRUE((*book)[0]["is_favorite"].get<bool>());
  // Only the type is checked, because the command takes no time argument and the test cannot know
  // the value written.
  EXPECT_TRUE((*book)[0]["last_accessed"].is_number_integer());

  // Empty notes are a real update: they overwrite the earlier "note" with null instead of leaving
  // it alone.
  EXPECT_EQ(dump(update_ebook_notes(f.db(), id, kNone)), R"("Ebook notes updated successfully")");
  EXPECT_TRUE((*get_ebooks_library(f.db(), kNone))[0]["notes"].is_null());
  EXPECT_EQ(dump(delete_ebook_from_library(f.db(), id, false)),
            R"("Ebook deleted from library successfully")");
}

// An update or deletion that matches no row is a failure, not a silent success, and this holds for
// empty tags and empty notes too.
TEST(LibraryCommands, UnknownIdIsNamedBehindEachPrefix) {
  DatabaseFixture f;
  const std::string id = "missing-id";
  EXPECT_EQ(error_of(update_ebook_favorite(f.db(), id, false)),
            "Failed to update favorite: Not Found: Ebook missing-id not found");
  EXPECT_EQ(error_of(update_ebook_tags(f.db(), id, {})),
            "Failed to update tags: Not Found: Ebook missing-id not found");
  EXPECT_EQ(error_of(update_ebook_notes(f.db(), id, kNone)),
            "Failed to update notes: Not Found: Ebook missing-id not found");
  EXPECT_EQ(error_of(update_ebook_last_accessed(f.db(), id)),
            "Failed to update last accessed: Not Found: Ebook missing-id not found");
  EXPECT_EQ(error_of(delete_ebook_from_library(f.db(), id, true)),
            "Failed to delete ebook: Not Found: Ebook missing-id not found");
}

TEST(LibraryCommands, DatabaseFailuresCarryTheOperationsText) {
  DatabaseFixture f;
  f.exec("DROP TABLE ebooks_library;");
  const std::string missing = "Internal Error: Database {} failed: no such table: ebooks_library";
  // Builds the expected text by putting the verb in place of the two characters "{}". With "query"
  // the middle reads "Database query failed". The prefixes hold no braces, so the first match is
  // the right one.
  auto text = [&](const char* prefix, const char* verb) {
    std::string out = prefix + missing;
    out.replace(out.find("{}"), 2, verb);
    return out;
  };
  EXPECT_EQ(error_of(get_ebooks_library(f.db(), kNone)),
            text("Failed to get ebooks library: ", "query"));
  EXPECT_EQ(error_of(search_ebooks(f.db(), "x")), text("Failed to search ebooks: ", "query"));
  EXPECT_EQ(error_of(update_ebook_favorite(f.db(), "e", true)),
            text("Failed to update favorite: ", "update"));
  EXPECT_EQ(error_of(update_ebook_tags(f.db(), "e", {"t"})),
            text("Failed to update tags: ", "update"));
  EXPECT_EQ(error_of(update_ebook_notes(f.db(), "e", "n")),
            text("Failed to update notes: ", "update"));
  EXPECT_EQ(error_of(update_ebook_last_accessed(f.db(), "e")),
            text("Failed to update last accessed: ", "update"));
  // The last argument decides which statement meets the missing table first: with true the row is
  // queried before it is deleted, with false the deletion runs at once.
  EXPECT_EQ(error_of(delete_ebook_from_library(f.db(), "e", true)),
            text("Failed to delete ebook: ", "query"));
  EXPECT_EQ(error_of(delete_ebook_from_library(f.db(), "e", false)),
            text("Failed to delete ebook: ", "delete"));
  // The history table still exists here, so the list gets past it and fails at the library rows,
  // under a prefix of its own.
  EXPECT_EQ(error_of(get_pdf_history_items(f.db(), no_preview_sessions(), kNone)),
            text("Failed to get generated books: ", "query"));

  f.exec("DROP TABLE conversion_history;");
  const std::string history_missing =
      "Internal Error: Database query failed: no such table: conversion_history";
  EXPECT_EQ(error_of(get_conversion_statistics(f.db())),
            "Failed to get statistics: " + history_missing);
  EXPECT_EQ(error_of(get_conversion_history(f.db(), 3)),
            "Failed to get conversion history: " + history_missing);
  // With both tables gone the history prefix is the one reported, which fixes the order: history
  // rows are read before library rows.
  EXPECT_EQ(error_of(get_pdf_history_items(f.db(), no_preview_sessions(), kNone)),
            "Failed to get conversion history: " + history_missing);
}

TEST(LibraryCommands, HistoryListReportsAFailedSessionListing) {
  DatabaseFixture f;
  // The first callable lists the sessions, the second says whether an id has a checkpoint. The
  // database is empty, yet the failed listing must still surface as an error and not as an empty
  // list.
  PreviewSessionSources failing{
      [] {
        return infrastructure::Result<std::vector<PreviewSessionLink>>(std::unexpected(
            AppError::file_operation("Failed to list preview sessions: Permission denied")));
      },
      [](std::string_view) { return false; }};
  EXPECT_EQ(error_of(get_pdf_history_items(f.db(), failing, kNone)),
            "Failed to get editable books: File operation error: Failed to list preview "
            "sessions: Permission denied");
}

// One history of every kind the list distinguishes, on a real database and real files.
class HistoryJoin : public ::testing::Test {
 protected:
  // Adds a history row and then sets its creation time, since the list sorts by that time and the
  // test needs a known order. A path or filename goes in through a second update.
  std::string history(const std::string& title, const std::string& status, std::int64_t created,
                      std::optional<std::string> path = kNone,
                      std::optional<std::string> filename = kNone) {
    auto id = f_.db().add_conversion_history(title, "pdf", kNone, kNone, kNone, status, kNone);
    // A non-fatal check, because the ASSERT macros return without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(id);
    if (path || filename) {
      EXPECT_TRUE(f_.db().update_conversion_history(*id, status, path, filename, kNone));
    }
    f_.set_history_created_at(*id, created);
    return *id;
  }
  // The filename is the title plus ".epub", which is where "Oldest export.epub" in the expected
  // list comes from.
  std::string book(const std::string& title, const std::string& path, const std::string& history,
                   std::int64_t created) {
    auto id = f_.db().add_ebook_to_library(title, "pdf", path, title + ".epub", history);
    EXPECT_TRUE(id);
    f_.set_ebook_created_at(*id, created);
    return *id;
  }
  // Writes a file of exactly this many bytes, so the size in the answer can be checked against the
  // disk.
  std::string file(const std::string& name, std::size_t size) {
    const auto path = f_.dir() / "out" / name;
    testing::write_text_file(path, std::string(size, 'b'));
    return path.string();
  }

  DatabaseFixture f_;
};

TEST_F(HistoryJoin, ItemsFollowTheirSessionLibraryRowCheckpointAndDisk) {
  const std::string present = file("present.epub", 40);
  // Only the path is built and no file is written, so to the list this book is missing from the
  // disk.
  const std::string deleted = (f_.dir() / "out" / "deleted.epub").string();
  const std::string from_history = file("from-history.epub", 7);

  // Edited preview with an exported book: two sessions (the least recently updated wins) and
  // two library rows (the oldest wins).
  const std::string edited = history("History title", "success", 500);
  book("Oldest export", present, edited, 510);
  book("Newer export", deleted, edited, 520);
  // A book whose file was removed from the disk, no session.
  const std::string removed = history("Removed history", "success", 400);
  book("Removed book", deleted, removed, 410);
  // An interrupted preparation: a checkpoint only; the history row's own file is used.
  const std::string resumable =
      history("Resumable", "preview_preparing", 300, from_history, "from-history.epub");
  // A failed conversion with nothing left: not listed.
  const std::string failed = history("Failed", "failed", 200);
  // A library row's path never falls back to the history row's path.
  const std::string no_fallback = history("No fallback", "success", 100, present, "h.epub");
  book("No fallback book", deleted, no_fallback, 110);
  // A library row without a history id is not joined.
  ASSERT_TRUE(f_.db().add_ebook_to_library("Loose", "pdf", present, "loose.epub", kNone));

  // Records each id the checkpoint probe is asked for, in order, across all calls that share these
  // sources.
  std::vector<std::string> probed;
  PreviewSessionSources sources{
      [&] {
        // The third session names a history id that has no row, and it must add no item to the
        // list.
        return infrastructure::Result<std::vector<PreviewSessionLink>>(
            std::vector<PreviewSessionLink>{
                {"11111111-1111-4111-8111-111111111111", edited, "Newer session title"},
                {"22222222-2222-4222-8222-222222222222", edited, "Session title"},
                {"33333333-3333-4333-8333-333333333333", "unknown-history", "Stray"},
            });
      },
      [&](std::string_view id) {
        probed.emplace_back(id);
        return id == resumable;
      }};

  auto answer = get_pdf_history_items(f_.db(), sources, kNone);
  ASSERT_TRUE(answer) << answer.error();
  // The capital words are placeholders, filled in below once the ids and paths are known. A title
  // comes from the session, else the library row, else the history row. A missing file clears the
  // path and "generated" but keeps the filename. The resumable item has no file size although its
  // file holds 7 bytes, and its session id is the history id itself.
  nlohmann::ordered_json expected = nlohmann::ordered_json::parse(R"([
    {"id":"EDITED","session_id":"22222222-2222-4222-8222-222222222222","title":"Session title",
     "created_at":500,"generated":true,"file_path":"PRESENT","filename":"Oldest export.epub",
     "file_size":40},
    {"id":"REMOVED","session_id":null,"title":"Removed book","created_at":400,"generated":false,
     "file_path":null,"filename":"Removed book.epub","file_size":null},
    {"id":"RESUMABLE","session_id":"RESUMABLE","title":"Resumable","created_at":300,
     "generated":true,"file_path":"FROM_HISTORY","filename":"from-history.epub","file_size":null},
    {"id":"NO_FALLBACK","session_id":null,"title":"No fallback book","created_at":100,
     "generated":false,"file_path":null,"filename":"No fallback book.epub","file_size":null}
  ])");
  expected[0]["id"] = edited;
  expected[0]["file_path"] = present;
  expected[1]["id"] = removed;
  expected[2]["id"] = resumable;
  expected[2]["session_id"] = resumable;
  expected[2]["file_path"] = from_history;
  expected[3]["id"] = no_fallback;
  // Both sides keep their key order, so the order of the keys is part of the check. The indent
  // puts each field on its own line in a failure message.
  EXPECT_EQ(answer->dump(1), expected.dump(1));

  // The probe is asked only for rows without a session, newest first.
  EXPECT_EQ(probed, (std::vector<std::string>{removed, resumable, failed, no_fallback}));

  struct LimitCase {
    std::optional<std::int64_t> limit;
    std::size_t size;
  };
  // Five history rows give four items, so a negative limit and a limit of 9 both answer 4, while 0
  // answers none.
  for (const LimitCase& c : {LimitCase{0, 0}, LimitCase{-1, 4}, LimitCase{2, 2}, LimitCase{9, 4}}) {
    auto limited = get_pdf_history_items(f_.db(), sources, c.limit);
    ASSERT_TRUE(limited);
    EXPECT_EQ(limited->size(), c.size);
    if (c.size > 0) {
      EXPECT_EQ((*limited)[0]["id"], edited);
    }
  }

  // Without a preview store only the rows with library rows remain.
  auto bare = get_pdf_history_items(f_.db(), no_preview_sessions(), kNone);
  ASSERT_TRUE(bare);
  // The resumable row drops out as well: without a checkpoint it has neither a session nor a
  // library row to keep it listed.
  ASSERT_EQ(bare->size(), 3u);
  // With no session to name it, the first item falls back to the title of its oldest library row.
  EXPECT_EQ((*bare)[0]["title"], "Oldest export");
  EXPECT_TRUE((*bare)[0]["session_id"].is_null());
}

TEST(HistoryJoinOrder, StableNewestFirstOverTheHistoryOrder) {
  std::vector<storage::ConversionHistory> history;
  for (auto [id, created] :
       {std::pair{"a", 5}, std::pair{"b", 7}, std::pair{"c", 5}, std::pair{"d", 9}}) {
    storage::ConversionHistory row;
    row.id = id;
    row.title = id;
    row.created_at = created;
    history.push_back(row);
  }
  // Every row counts as having a checkpoint, so none is filtered out and only order and limit
  // shape the result.
  const auto everything = [](std::string_view) { return true; };
  auto ids = [&](std::optional<std::int64_t> limit) {
    std::string out;
    for (const auto& item : join_pdf_history(history, {}, {}, everything, limit))
      out += item.id;
    return out;
  };
  // By time d is 9 and b is 7, while a and c tie at 5 and keep their input order, giving d, b, a,
  // c. An unstable sort could swap the last two.
  EXPECT_EQ(ids(kNone), "dbac");
  EXPECT_EQ(ids(-5), "dbac");
  // The limit cuts after sorting: the first three input rows alone would give "bac", without the
  // newest row d.
  EXPECT_EQ(ids(3), "dba");
  EXPECT_EQ(ids(0), "");
}

TEST(StartupDatabase, OpensTheDatabaseInTheProductDirectory) {
  ::testing::internal::CaptureStdout();
  // Runs while stdout is captured, so whatever opening prints stays out of the test output.
  auto manager = startup::open_database_at_startup();
  ::testing::internal::GetCapturedStdout();
  ASSERT_NE(manager, nullptr);
  EXPECT_TRUE(
      std::filesystem::is_regular_file(*infrastructure::product_data_dir() / "tessarine.db"));
  // A file could exist without its tables; a statistics query that succeeds shows the opened
  // database can be used.
  EXPECT_TRUE(manager->get_conversion_statistics());
}

TEST(StartupDatabaseDeathTest, FailureEndsTheProcessWithStatusOne) {
  // In this style the child process starts the test program afresh and runs this test again up to
  // the exit check, so the directory and the blocker are created in the child too.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing::TempDir dir;
  // A regular file stands where the data directory's parent should be, so no directory can be
  // created beneath it.
  const auto blocker = dir.path() / "not-a-directory";
  testing::write_text_file(blocker, "x");
  // The block runs in the child process, so the changed environment variable does not reach other
  // tests. The text is a pattern matched against stderr, and ".+" covers the part that varies.
  EXPECT_EXIT(
      {
        setenv("XDG_DATA_HOME", blocker.c_str(), 1);
        startup::open_database_at_startup();
      },
      ::testing::ExitedWithCode(1),
      "Failed to initialize database manager: Internal Error: Cannot create database "
      "directory: .+");
}

}  // namespace
}  // namespace tessarine::app

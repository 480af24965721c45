// The history and library operations on a real database: row mapping, status rules,
// not-found texts, search rules, limits and deletion with its file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "infrastructure/logging.hpp"
#include "storage/database.hpp"
#include "support/database_fixture.hpp"

namespace tessarine::storage {
namespace {

using testing::DatabaseFixture;

// Passes as an empty value for any optional parameter, and an optional compares equal to it
// exactly when it is empty.
constexpr auto kNone = std::nullopt;

// Adds a history row and returns its id. The ASSERT macros work only in functions returning void,
// so a failure is thrown and ends the test through the exception.
std::string add_history(DatabaseFixture& f, const std::string& title,
                        const std::string& status = "processing") {
  auto id = f.db().add_conversion_history(title, "pdf", kNone, kNone, kNone, status, kNone);
  if (!id) {
    throw std::runtime_error(id.error().display());
  }
  return *id;
}

// Adds a book and returns its id. Without a path it uses a made-up one: the title "Kept" gives the
// path "/nowhere/Kept" and the file name "Kept.epub". Tests that care about the file on disk pass
// their own path.
std::string add_book(DatabaseFixture& f, const std::string& title, const std::string& path = "",
                     std::optional<std::string> history_id = kNone) {
  auto id = f.db().add_ebook_to_library(title, "pdf", path.empty() ? "/nowhere/" + title : path,
                                        title + ".epub", history_id);
  if (!id) {
    throw std::runtime_error(id.error().display());
  }
  return *id;
}

// Keeps the order of the rows, so comparing the result also checks the sorting.
std::vector<std::string> titles(const std::vector<EbookLibraryItem>& books) {
  std::vector<std::string> out;
  for (const auto& book : books)
    out.push_back(book.title);
  return out;
}

TEST(ConversionHistoryRows, CompletedAtFollowsTheStatus) {
  DatabaseFixture f;
  struct Case {
    std::string status;
    bool completed;
  };
  // A row may be added in a finished state, and then it is completed at once. The status is
  // compared exactly, so "Success" with a capital does not count as finished.
  for (const Case& c : {Case{"processing", false}, Case{"success", true}, Case{"failed", true},
                        Case{"preview", false}, Case{"Success", false}}) {
    const std::string id = add_history(f, "Book", c.status);
    const auto created =
        f.scalar_int("SELECT created_at FROM conversion_history WHERE id = '" + id + "'");
    const auto completed =
        f.scalar_int("SELECT completed_at FROM conversion_history WHERE id = '" + id + "'");
    if (c.completed) {
      // A row that starts out finished carries the same time in both columns.
      EXPECT_EQ(completed, created) << c.status;
    } else {
      EXPECT_EQ(completed, kNone) << c.status;
    }
  }
}

TEST(ConversionHistoryRows, UpdateOverwritesFieldsAndResetsCompletedAt) {
  DatabaseFixture f;
  const std::string id = add_history(f, "Book");
  // Failing first fills completed_at and the error text, so that the loop below has something to
  // clear.
  ASSERT_TRUE(f.db().update_conversion_history(id, "failed", "/out/a.epub", "a.epub", "boom"));
  auto rows = f.db().get_conversion_history(kNone);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_TRUE((*rows)[0].completed_at.has_value());
  EXPECT_EQ((*rows)[0].error_message, "boom");

  for (const char* status : {"preview", "preview_discarded"}) {
    // An empty argument writes NULL and does not mean "leave as it is": the path and the error
    // text from the failed update are gone afterwards. A caller must pass again whatever it wants
    // to keep.
    ASSERT_TRUE(f.db().update_conversion_history(id, status, kNone, "b.epub", kNone));
    rows = f.db().get_conversion_history(kNone);
    const ConversionHistory& row = (*rows)[0];
    EXPECT_EQ(row.status, status);
    EXPECT_EQ(row.completed_at, kNone);
    EXPECT_EQ(row.file_path, kNone);
    EXPECT_EQ(row.filename, "b.epub");
    EXPECT_EQ(row.error_message, kNone);
    // The update takes no conversion type, so the value from the insert has to survive.
    EXPECT_EQ(row.conversion_type, "pdf");
    EXPECT_EQ(row.source_draft_id, kNone);
  }

  ASSERT_TRUE(f.db().update_conversion_history_title(id, "Renamed"));
  EXPECT_EQ(f.scalar_text("SELECT title FROM conversion_history"), "Renamed");
}

TEST(NotFound, EveryUpdateAndDeleteNamesTheMissingId) {
  DatabaseFixture f;
  const std::string kept = add_book(f, "Kept");
  // The quote and the SQL after it make sure that the id travels as a bound value. Pasted into the
  // statement, it would end the string literal early; bound, it matches no row and comes back
  // unchanged in the message.
  const std::string missing = "no-such-id'; DROP TABLE ebooks_library; --";
  const std::string book_text = "Not Found: Ebook " + missing + " not found";
  const std::string history_text = "Not Found: Conversion history " + missing + " not found";

  EXPECT_EQ(f.db().update_ebook_favorite(missing, true).error().display(), book_text);
  EXPECT_EQ(f.db().update_ebook_tags(missing, {"a"}).error().display(), book_text);
  EXPECT_EQ(f.db().update_ebook_notes(missing, "n").error().display(), book_text);
  EXPECT_EQ(f.db().update_ebook_last_accessed(missing).error().display(), book_text);
  // The text is the same whether or not the file was to be deleted too, as the next check shows.
  EXPECT_EQ(f.db().delete_ebook_from_library(missing, true).error().display(), book_text);
  EXPECT_EQ(f.db().delete_ebook_from_library(missing, false).error().display(), book_text);
  EXPECT_EQ(
      f.db().update_conversion_history(missing, "success", kNone, kNone, kNone).error().display(),
      history_text);
  EXPECT_EQ(f.db().update_conversion_history_title(missing, "x").error().display(), history_text);

  // The table still answers and its one row keeps its defaults, so none of the failed calls
  // touched another book.
  auto books = f.db().get_ebooks_library(kNone);
  ASSERT_TRUE(books);
  ASSERT_EQ(books->size(), 1u);
  const EbookLibraryItem& book = (*books)[0];
  EXPECT_EQ(book.id, kept);
  EXPECT_FALSE(book.is_favorite);
  EXPECT_TRUE(book.tags.empty());
  EXPECT_EQ(book.notes, kNone);
  EXPECT_EQ(book.last_accessed, kNone);
}

TEST(LibraryRows, NewBookDefaultsAndFileSize) {
  DatabaseFixture f;
  const auto file = f.dir() / "out" / "Real.epub";
  // The size is measured on disk when the book is added: 1234 bytes here.
  testing::write_text_file(file, std::string(1234, 'e'));
  const std::string history = add_history(f, "Real");
  const std::string real = add_book(f, "Real", file.string(), history);
  const std::string ghost = add_book(f, "Ghost", (f.dir() / "gone.epub").string());

  // A new book stores an empty JSON list, not NULL, although reading accepts both.
  EXPECT_EQ(f.scalar_text("SELECT tags FROM ebooks_library WHERE id = '" + real + "'"), "[]");
  auto books = f.db().get_ebooks_library(kNone);
  ASSERT_TRUE(books);
  for (const auto& book : *books) {
    EXPECT_EQ(book.original_format, "pdf");
    EXPECT_FALSE(book.is_favorite);
    EXPECT_EQ(book.id.size(), 36u);
    if (book.id == real) {
      EXPECT_EQ(book.file_size, 1234);
      EXPECT_EQ(book.conversion_history_id, history);
      EXPECT_EQ(book.filename, "Real.epub");
    } else {
      EXPECT_EQ(book.id, ghost);
      // A missing file leaves the size empty, which is different from 0, and does not stop the
      // book from being added.
      EXPECT_EQ(book.file_size, kNone);
      EXPECT_EQ(book.conversion_history_id, kNone);
    }
  }
}

TEST(LibraryRows, ForeignKeysAreEnforced) {
  DatabaseFixture f;
  // SQLite by default checks foreign keys only on connections where they have been switched on, so
  // this fails if the connection setup drops that step.
  auto added = f.db().add_ebook_to_library("Orphan", "pdf", "/x.epub", "x.epub", "no-such-history");
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().display(),
            "Internal Error: Database insert failed: FOREIGN KEY constraint failed");
}

TEST(LibraryRows, TagsAndFavouriteColumnsMapLeniently) {
  DatabaseFixture f;
  struct Case {
    const char* column_sql;
    std::vector<std::string> tags;
  };
  // Tags are read only from a JSON array made up of strings. Anything else gives no tags but
  // leaves the query working, and one wrong element empties the whole list: ["a",2] yields
  // nothing, not "a".
  const std::vector<Case> cases = {
      {"NULL", {}},        {"''", {}},          {"'[\"sci-fi\",\"ünï\"]'", {"sci-fi", "ünï"}},
      {"'[1,2]'", {}},     {"'null'", {}},      {"'fiction, history'", {}},
      {"'[\"a\",2]'", {}}, {"'{\"a\":1}'", {}}, {"'[]'", {}},
  };
  const std::string id = add_book(f, "Tagged");
  for (const Case& c : cases) {
    // The value is pasted in as SQL so that a case can be NULL as well as text. There is no WHERE
    // because the table holds a single book.
    f.exec(std::string("UPDATE ebooks_library SET tags = ") + c.column_sql);
    auto books = f.db().get_ebooks_library(kNone);
    ASSERT_TRUE(books) << books.error().display();
    EXPECT_EQ((*books)[0].tags, c.tags) << c.column_sql;
  }

  // NULL counts as false, and a number other than 0 as true, which the 2 shows.
  for (auto [sql, expected] : {std::pair{"NULL", false}, std::pair{"0", false},
                               std::pair{"1", true}, std::pair{"2", true}}) {
    f.exec(std::string("UPDATE ebooks_library SET is_favorite = ") + sql);
    EXPECT_EQ((*f.db().get_ebooks_library(kNone))[0].is_favorite, expected) << sql;
  }

  // The quotes inside the tag have to be escaped in the stored JSON, or the column could not be
  // read back as a list.
  ASSERT_TRUE(f.db().update_ebook_tags(id, {"a \"quoted\"", "b"}));
  EXPECT_EQ(f.scalar_text("SELECT tags FROM ebooks_library"), R"(["a \"quoted\"","b"])");
  ASSERT_TRUE(f.db().update_ebook_tags(id, {}));
  EXPECT_EQ(f.scalar_text("SELECT tags FROM ebooks_library"), "[]");
  // The byte 0xFF never occurs in valid UTF-8, so the tag cannot be written as JSON. The operation
  // has to report that as an error value.
  auto bad = f.db().update_ebook_tags(id, {std::string("\xff")});
  ASSERT_FALSE(bad);
  // Searching backwards from position 0 can match only at the start, so this checks the prefix and
  // leaves the rest of the message open.
  EXPECT_EQ(bad.error().display().rfind("Internal Error: Failed to serialize tags: ", 0), 0u);
}

TEST(LibraryRows, UpdatesSetTheirColumn) {
  DatabaseFixture f;
  const std::string id = add_book(f, "Book");
  ASSERT_TRUE(f.db().update_ebook_favorite(id, true));
  // SQLite counts a matched row as changed even when the value stays the same. A count of 0
  // therefore means that the id is missing, not that nothing was new.
  ASSERT_TRUE(f.db().update_ebook_favorite(id, true)) << "same value still counts as changed";
  ASSERT_TRUE(f.db().update_ebook_notes(id, "margin"));
  ASSERT_TRUE(f.db().update_ebook_last_accessed(id));
  auto book = (*f.db().get_ebooks_library(kNone))[0];
  EXPECT_TRUE(book.is_favorite);
  EXPECT_EQ(book.notes, "margin");
  ASSERT_TRUE(book.last_accessed.has_value());
  // Not strictly greater, since both times may fall within the same tick of the clock.
  EXPECT_GE(*book.last_accessed, book.created_at);

  // Clearing the notes stores NULL and not an empty string.
  ASSERT_TRUE(f.db().update_ebook_notes(id, kNone));
  EXPECT_EQ(f.scalar_text("SELECT notes FROM ebooks_library"), kNone);
  ASSERT_TRUE(f.db().update_ebook_favorite(id, false));
  EXPECT_EQ(f.scalar_int("SELECT is_favorite FROM ebooks_library"), 0);
}

TEST(Lists, NewestFirstAndLimits) {
  DatabaseFixture f;
  std::vector<std::string> history;
  std::vector<std::string> books;
  for (int i = 0; i < 3; ++i) {
    history.push_back(add_history(f, "H" + std::to_string(i)));
    // Rows added in quick succession could share a creation time and leave their order open, so
    // the times are set by hand to 100, 101 and 102.
    f.set_history_created_at(history.back(), 100 + i);
    books.push_back(add_book(f, "B" + std::to_string(i)));
    f.set_ebook_created_at(books.back(), 100 + i);
  }
  struct Case {
    std::optional<std::int64_t> limit;
    std::size_t size;
  };
  // No limit and -1 both return the three rows, 0 returns none, and 10 is more than there are.
  for (const Case& c : {Case{kNone, 3}, Case{0, 0}, Case{-1, 3}, Case{2, 2}, Case{10, 3}}) {
    auto h = f.db().get_conversion_history(c.limit);
    auto b = f.db().get_ebooks_library(c.limit);
    ASSERT_TRUE(h && b);
    ASSERT_EQ(h->size(), c.size);
    ASSERT_EQ(b->size(), c.size);
    if (c.size > 0) {
      EXPECT_EQ(h->front().title, "H2");
      EXPECT_EQ(b->front().title, "B2");
    }
  }
}

TEST(Search, CaseRulesWildcardsAndColumns) {
  DatabaseFixture f;
  // Adds a book with a fixed creation time, since results come newest first and the expected lists
  // depend on that order. Notes are written by a separate update, as adding a book does not take
  // them.
  const auto add = [&](const std::string& title, std::int64_t created,
                       std::optional<std::string> notes = kNone) {
    const std::string id = add_book(f, title);
    f.set_ebook_created_at(id, created);
    if (notes) {
      EXPECT_TRUE(f.db().update_ebook_notes(id, notes));
    }
  };
  add("ÉTÉ", 1);
  add("été", 2);
  add("Deep Learning", 3, "read 50% of it");
  add("Area 51", 4);
  add("plain", 5, "about Dune");

  struct Case {
    std::string query;
    std::vector<std::string> found;
  };
  // Results are listed by falling creation time. "5_" finds "51" in the title of Area 51 (time 4)
  // and "50" in the notes of Deep Learning (time 3), in that order. "é" and "É" both miss "ÉTÉ",
  // whose capitals the database leaves alone. An empty query returns the whole library.
  const std::vector<Case> cases = {
      {"é", {"été"}},  // the database lowers ASCII only
      {"É", {"été"}},  // the query is lowered in full
      {"DEEP", {"Deep Learning"}},
      {"deep", {"Deep Learning"}},
      {"50%", {"Deep Learning"}},            // "%" stays a wildcard
      {"5_", {"Area 51", "Deep Learning"}},  // "_" matches one character
      {"dune", {"plain"}},                   // notes are searched
      {"", {"plain", "Area 51", "Deep Learning", "été", "ÉTÉ"}},
      {" deep", {}},  // not trimmed
  };
  for (const Case& c : cases) {
    auto found = f.db().search_ebooks(c.query);
    ASSERT_TRUE(found) << found.error().display();
    EXPECT_EQ(titles(*found), c.found) << "query «" << c.query << "»";
  }
}

TEST(Statistics, CountsByStatus) {
  DatabaseFixture f;
  // In SQL a SUM over no rows gives NULL, so the empty table is checked on its own: the counts
  // have to be 0 and the query must not fail.
  auto empty = f.db().get_conversion_statistics();
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->total, 0);
  EXPECT_EQ(empty->success, 0);
  EXPECT_EQ(empty->failed, 0);

  for (const char* status :
       {"success", "success", "failed", "processing", "preview", "preview_discarded"}) {
    add_history(f, "x", status);
  }
  auto counted = f.db().get_conversion_statistics();
  ASSERT_TRUE(counted);
  // The processing row and the two preview rows raise only the total: 2 succeeded, 1 failed and 3
  // others make 6.
  EXPECT_EQ(counted->total, 6);
  EXPECT_EQ(counted->success, 2);
  EXPECT_EQ(counted->failed, 1);
}

TEST(Upsert, UpdatesTheOldestRowOfTheHistoryOrAddsOne) {
  DatabaseFixture f;
  const std::string history = add_history(f, "Book");
  const auto file = f.dir() / "Book.epub";
  testing::write_text_file(file, "12345");

  // No book belongs to this history yet, so a row is added and its id returned.
  auto added = f.db().upsert_ebook_for_history(history, "Book", file.string(), "Book.epub");
  ASSERT_TRUE(added) << added.error().display();
  EXPECT_EQ(f.scalar_int("SELECT file_size FROM ebooks_library"), 5);
  EXPECT_EQ(f.scalar_text("SELECT conversion_history_id FROM ebooks_library"), history);

  // A second book on the same history makes the choice of row matter. The times 10 and 20 set
  // below make the first one the oldest beyond doubt.
  const std::string newer = add_book(f, "Newer copy", "", history);
  f.set_ebook_created_at(*added, 10);
  f.set_ebook_created_at(newer, 20);
  // The file grows from 5 to 7 bytes, so the check below can tell whether the update measures it
  // again.
  testing::write_text_file(file, "1234567");
  auto updated = f.db().upsert_ebook_for_history(history, "Retitled", file.string(), "R.epub");
  ASSERT_TRUE(updated);
  // The id returned is that of the existing row, which shows that it was updated and not replaced.
  EXPECT_EQ(*updated, *added);
  EXPECT_EQ(f.scalar_text("SELECT title FROM ebooks_library WHERE id = '" + *added + "'"),
            "Retitled");
  EXPECT_EQ(f.scalar_int("SELECT file_size FROM ebooks_library WHERE id = '" + *added + "'"), 7);
  EXPECT_EQ(f.scalar_text("SELECT title FROM ebooks_library WHERE id = '" + newer + "'"),
            "Newer copy");
}

// Gives each deletion test its own database and a log file inside the database's directory, so a
// test can check what was logged as well as what was deleted. GoogleTest runs TearDown before it
// destroys the members, so logging is shut down while f_ still exists.
class Deletion : public ::testing::Test {
 protected:
  void SetUp() override {
    log_path_ = f_.dir() / "log" / "test.log";
    infrastructure::init_logging({infrastructure::LogLevel::Info, false, log_path_});
  }
  void TearDown() override { infrastructure::shutdown_logging(); }
  // Returns "" when there is no log file, so a search for a warning then finds nothing instead of
  // failing on the read.
  std::string log() {
    return std::filesystem::exists(log_path_) ? testing::read_text_file(log_path_) : "";
  }
  std::size_t count() { return f_.db().get_ebooks_library(kNone)->size(); }

  DatabaseFixture f_;
  std::filesystem::path log_path_;
};

TEST_F(Deletion, KeepsOrRemovesThePresentFile) {
  const auto file = f_.dir() / "book.epub";
  testing::write_text_file(file, "epub");
  const std::string kept = add_book(f_, "Kept", file.string());
  // With false the row goes and the file stays, which is why the next book can point to the same
  // file.
  ASSERT_TRUE(f_.db().delete_ebook_from_library(kept, false));
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(count(), 0u);

  const std::string removed = add_book(f_, "Removed", file.string());
  ASSERT_TRUE(f_.db().delete_ebook_from_library(removed, true));
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(count(), 0u);
  // The log is searched for the warning because the result is a success either way and would not
  // show a failed removal.
  EXPECT_EQ(log().find("Failed to delete ebook file"), std::string::npos);
}

TEST_F(Deletion, MissingFileIsPassedOverSilently) {
  const std::string id = add_book(f_, "Gone", (f_.dir() / "gone.epub").string());
  // The file is already gone, which is what the caller asked for, so this counts as success and
  // leaves no warning.
  ASSERT_TRUE(f_.db().delete_ebook_from_library(id, true));
  EXPECT_EQ(count(), 0u);
  EXPECT_EQ(log().find("Failed to delete ebook file"), std::string::npos);
}

TEST_F(Deletion, UnremovableFileIsLoggedAndTheRowStaysDeleted) {
  // A directory at the path cannot be removed as a file, even by root.
  const auto path = f_.dir() / "shelf.epub";
  // The inner directory matters: std::filesystem::remove deletes an empty directory, but fails on
  // one that has contents.
  std::filesystem::create_directories(path / "inside");
  const std::string id = add_book(f_, "Stuck", path.string());
  // The call still succeeds: the row is gone, and the failed removal shows only in the log.
  ASSERT_TRUE(f_.db().delete_ebook_from_library(id, true));
  EXPECT_EQ(count(), 0u);
  EXPECT_TRUE(std::filesystem::exists(path / "inside"));
  const std::string text = log();
  // The text is matched up to the colon, since the reason after it comes from the system.
  EXPECT_NE(text.find("[tessarine::storage::database][WARN] Failed to delete ebook file " +
                      path.string() + ": "),
            std::string::npos)
      << text;
}

TEST(RowMapping, ValueOfAnotherStorageClassIsAQueryFailure) {
  DatabaseFixture f;
  const std::string id = add_history(f, "Odd");
  // SQLite keeps text in an integer column when it cannot be converted to a number, so such a row
  // can really exist.
  f.exec("UPDATE conversion_history SET created_at = 'yesterday' WHERE id = '" + id + "'");
  auto rows = f.db().get_conversion_history(kNone);
  // The bad value fails the whole query; it is neither read as 0 nor is its row left out.
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().display().rfind("Internal Error: Database query failed: ", 0), 0u);
}

}  // namespace
}  // namespace tessarine::storage

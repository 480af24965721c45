// Opening tessarine.db: start-up lines, the schema migration and its bookkeeping checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "infrastructure/paths.hpp"
#include "infrastructure/text/sha256.hpp"
#include "storage/database.hpp"
#include "storage/schema_migration.hpp"
#include "support/database_fixture.hpp"

namespace tessarine::storage {
namespace {

using testing::DatabaseFixture;
using testing::TempDir;

// Digests the SQL text built into the program at run time, so the stored checksum is compared with
// what the migration would compute now, not with a constant kept in the test.
std::string checksum_hex() {
  const auto digest = migration_checksum(initial_migration().sql);
  // The view only borrows the digest's bytes, so `digest` has to be a named local that lives until
  // the hex text is made.
  return infrastructure::to_hex(
      std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

// The checksum covers the exact bytes of the SQL, line ends included. If a checkout or an editor
// turned CRLF into LF, the digest would change, and databases migrated earlier would be refused as
// modified, as in the ModifiedChecksum case below.
TEST(SchemaMigration, EmbeddedTextHasCrlfLineEndsAndFixedSize) {
  const std::string_view sql = initial_migration().sql;
  EXPECT_EQ(sql.size(), 2162u);
  for (std::size_t i = 0; i < sql.size(); ++i) {
    if (sql[i] == '\n') {
      // Stops the test at a line feed in byte 0, where `i - 1` would wrap around and read out of
      // range.
      ASSERT_GT(i, 0u);
      EXPECT_EQ(sql[i - 1], '\r') << "at byte " << i;
    }
  }
  EXPECT_EQ(initial_migration().version, 1);
  EXPECT_EQ(initial_migration().description, "initial");
}

TEST(SchemaMigration, FreshFileGetsSchemaBookkeepingAndStartupLines) {
  TempDir dir;
  const auto path = dir.path() / "nested" / "dirs" / "tessarine.db";
  ::testing::internal::CaptureStdout();
  // Neither "nested" nor "dirs" exists yet, so this also shows that opening creates the missing
  // parent directories.
  auto manager = DatabaseManager::open_at(path);
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(manager) << manager.error().display();

  // The whole captured text is compared, so a changed order or one extra line on standard output
  // fails the test as well.
  EXPECT_EQ(out, "🗄️ Connecting to database at: " + path.string() + "\n" +
                     "🔗 Database URL: sqlite:" + path.string() + "?mode=rwc\n" +
                     "🔄 Running database migrations...\n" +
                     "✅ Database migrations completed successfully\n");

  // A second connection, opened while the manager is still alive, sees only what the migration has
  // committed.
  auto side = Connection::open(path, kBusyTimeoutMs);
  ASSERT_TRUE(side);
  // The inner query sorts the names before they are joined, and its filter leaves out SQLite's own
  // objects, such as the automatic indexes behind primary keys. "_tessarine_migrations" comes
  // first because "_" (0x5F) sorts before the lower-case letters (from 0x61).
  auto names = side->prepare(
      "SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master WHERE type IN "
      "('table', 'index') AND name NOT LIKE 'sqlite_%' ORDER BY name)");
  ASSERT_TRUE(names);
  // Only the absence of an error needs checking here: an aggregate without GROUP BY gives one row
  // even when nothing matches.
  ASSERT_TRUE(names->step());
  EXPECT_EQ(names->column_text(0),
            "_tessarine_migrations,conversion_history,drafts,ebooks_library,"
            "idx_drafts_type_created,idx_ebooks_created,idx_ebooks_favorite,idx_ebooks_format,"
            "idx_history_created,idx_history_status");

  auto row = side->prepare(
      "SELECT version, description, success, hex(checksum), execution_time, installed_on "
      "FROM _tessarine_migrations");
  ASSERT_TRUE(row);
  ASSERT_EQ(*row->step(), StepResult::Row);
  EXPECT_EQ(row->column_int64(0), 1);
  EXPECT_EQ(row->column_text(1), "initial");
  EXPECT_EQ(row->column_int64(2), 1);
  std::string hex = row->column_text(3);
  // SQLite's hex() writes upper-case digits, so they are lowered before the comparison with
  // `checksum_hex()`.
  std::transform(hex.begin(), hex.end(), hex.begin(), ::tolower);
  EXPECT_EQ(hex, checksum_hex());
  EXPECT_GE(row->column_int64(4), 0) << "execution time is set after the commit";
  EXPECT_FALSE(row->column_text(5).empty());
  // A second step that finds no row proves that the migration was recorded once.
  EXPECT_EQ(*row->step(), StepResult::Done);
}

// The fixture has already opened and migrated the file, so the `open_at` below is the second run,
// made while the first manager still holds the database.
TEST(SchemaMigration, RerunKeepsDataAndAppliesNothingTwice) {
  DatabaseFixture fixture;
  ASSERT_TRUE(fixture.db().add_conversion_history("Kept", "pdf", {}, {}, {}, "processing", {}));
  // Remembers the recorded time: a run that applied the migration again and rewrote its row would
  // be likely to change it, even with the row count still at 1.
  const auto installed = fixture.scalar_text("SELECT execution_time FROM _tessarine_migrations");

  auto again = DatabaseManager::open_at(fixture.db_path());
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(fixture.scalar_int("SELECT count(*) FROM _tessarine_migrations"), 1);
  EXPECT_EQ(fixture.scalar_text("SELECT execution_time FROM _tessarine_migrations"), installed);
  EXPECT_EQ(fixture.scalar_text("SELECT title FROM conversion_history"), "Kept");
}

// Covers a file that has the tables and a user's row but no `_tessarine_migrations`. Opening it
// has to get past the tables that already exist, keep the row and record version 1.
TEST(SchemaMigration, ExistingSchemaWithoutBookkeepingIsAdopted) {
  TempDir dir;
  const auto path = dir.path() / "tessarine.db";
  {
    // The inner block closes this connection before the manager opens the file.
    auto raw = Connection::open(path, kBusyTimeoutMs);
    ASSERT_TRUE(raw);
    // `sql` is a string view, which does not promise a terminating zero, so it is copied into a
    // string for the C-style parameter. The temporary lives until the call returns.
    ASSERT_TRUE(raw->execute_script(std::string(initial_migration().sql).c_str()));
    ASSERT_TRUE(raw->execute_script(
        "INSERT INTO conversion_history (id, title, conversion_type, created_at, status) "
        "VALUES ('h1', 'Older book', 'pdf', 10, 'success');"));
  }
  auto manager = DatabaseManager::open_at(path);
  ASSERT_TRUE(manager) << manager.error().display();
  auto rows = (*manager)->get_conversion_history(std::nullopt);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].title, "Older book");

  auto side = Connection::open(path, kBusyTimeoutMs);
  auto count = side->prepare("SELECT count(*) FROM _tessarine_migrations WHERE version = 1");
  // The order matters: `step()` is reached only when the statement was prepared.
  ASSERT_TRUE(count && count->step());
  EXPECT_EQ(count->column_int64(0), 1);
}

// One way to spoil the bookkeeping: the suffix of the test's name, the SQL that does the damage,
// and the complete error text expected on the next opening.
struct RecordedStateCase {
  const char* name;
  const char* tamper_sql;
  const char* expected;
};

class RecordedState : public ::testing::TestWithParam<RecordedStateCase> {};

// Each case starts from a freshly migrated database, damages it over the side connection and opens
// it again. The message is compared in full, so any rewording in the migration code has to be
// repeated in the table below.
TEST_P(RecordedState, StopsOpeningWithTheRunnersText) {
  DatabaseFixture fixture;
  fixture.exec(GetParam().tamper_sql);
  auto reopened = DatabaseManager::open_at(fixture.db_path());
  ASSERT_FALSE(reopened);
  EXPECT_EQ(reopened.error().display(), GetParam().expected);
}

// Each case breaks one thing and leaves the rest valid: the first adds a row for version 2 and
// keeps row 1 intact, the others change a single column of row 1. The final lambda turns `name`
// into the test's suffix, which GoogleTest requires to be unique.
INSTANTIATE_TEST_SUITE_P(
    Migration, RecordedState,
    ::testing::Values(
        RecordedStateCase{
            "UnknownVersion",
            "INSERT INTO _tessarine_migrations (version, description, success, checksum, "
            "execution_time) VALUES (2, 'later', TRUE, x'00', 0)",
            "Internal Error: Migration failed: migration 2 was previously applied but is missing "
            "in the resolved migrations"},
        RecordedStateCase{
            "ModifiedChecksum",
            "UPDATE _tessarine_migrations SET checksum = x'0102' WHERE version = 1",
            "Internal Error: Migration failed: migration 1 was previously applied but has been "
            "modified"},
        RecordedStateCase{"PartialFlag",
                          "UPDATE _tessarine_migrations SET success = FALSE WHERE version = 1",
                          "Internal Error: Migration failed: migration 1 is partially applied; fix "
                          "and remove row from `_tessarine_migrations` table"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DatabaseOpening, UnusableFileFailsTheConnectionWithDetailsOnStandardError) {
  TempDir dir;
  const auto not_a_database = dir.path() / "tessarine.db";
  // 4096 bytes of "x" lack the header that SQLite expects at the start of a database, so the file
  // exists and can be read but is no database.
  testing::write_text_file(not_a_database, std::string(4096, 'x'));
  const auto directory = dir.path() / "is-a-directory";
  std::filesystem::create_directories(directory);

  for (const auto& path : {not_a_database, directory}) {
    ::testing::internal::CaptureStderr();
    auto manager = DatabaseManager::open_at(path);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(manager) << path;
    const std::string prefix = "Internal Error: Database connection failed: ";
    const std::string display = manager.error().display();
    // `rfind` with position 0 can match only at the start, so this is a prefix test. It has to be
    // an ASSERT because the `substr` below relies on the prefix being there.
    ASSERT_EQ(display.rfind(prefix, 0), 0u) << display;
    EXPECT_EQ(err, "❌ Database connection error details: " + display.substr(prefix.size()) + "\n");
  }
  // The failed opening must leave the foreign file as it was, not replace it with a new database.
  EXPECT_EQ(testing::read_text_file(not_a_database), std::string(4096, 'x'));
}

TEST(DatabaseOpening, DirectoryThatCannotBeCreatedFails) {
  TempDir dir;
  // A regular file in the place of the parent directory makes creation fail for every user, root
  // included, which a test based on permissions could not promise.
  testing::write_text_file(dir.path() / "blocker", "a file where a directory should be");
  auto manager = DatabaseManager::open_at(dir.path() / "blocker" / "tessarine.db");
  ASSERT_FALSE(manager);
  // Only the start is compared, since the rest of the message may depend on the system.
  EXPECT_EQ(
      manager.error().display().rfind("Internal Error: Cannot create database directory: ", 0), 0u)
      << manager.error().display();
}

TEST(DatabaseOpening, DefaultLocationIsTheProductDataDirectory) {
  auto path = database_path();
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, *infrastructure::product_data_dir() / "tessarine.db");
}

TEST(DatabaseOpening, UrlReplacesInvalidUtf8) {
  // The space stays a space: the path goes into the URL without percent-encoding.
  EXPECT_EQ(database_url("/tmp/a b/tessarine.db"), "sqlite:/tmp/a b/tessarine.db?mode=rwc");
  // The byte 0xFF cannot occur in UTF-8, so it becomes U+FFFD, the three bytes EF BF BD.
  EXPECT_EQ(database_url(std::string("/tmp/\xff/x.db")), "sqlite:/tmp/\xEF\xBF\xBD/x.db?mode=rwc");
}

}  // namespace
}  // namespace tessarine::storage

/*
 * Brings a database file to the embedded schema, or refuses it when its bookkeeping table
 * disagrees with that schema. The run first makes sure the table exists, then looks for a failed
 * row, then for unknown versions, then compares checksums, and only when no row is recorded does
 * it execute the schema text. The text and its row are committed together, so the row's presence
 * is what tells a later run that nothing is left to do. Errors travel up as strings, and the first
 * one ends the run.
 */
#include "storage/schema_migration.hpp"

#include <chrono>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include <fmt/format.h>
#include <openssl/evp.h>

namespace tessarine::storage {

namespace {

// CRLF line ends are part of the text and so of its checksum.
constexpr std::string_view kInitialSql =
    "-- Initial schema: drafts, conversion history and the library of generated books.\r\n"
    "-- Timestamps are Unix seconds (UTC); ids are UUID v4 text.\r\n"
    "\r\n"
    "-- Drafts (kept for the schema; not used by the application)\r\n"
    "CREATE TABLE IF NOT EXISTS drafts (\r\n"
    "    id TEXT PRIMARY KEY,\r\n"
    "    title TEXT NOT NULL,\r\n"
    "    draft_type TEXT NOT NULL, -- 'tabs' or 'urls'\r\n"
    "    source TEXT NOT NULL, -- 'http_api' or 'manual'\r\n"
    "    created_at INTEGER NOT NULL,\r\n"
    "    data TEXT NOT NULL -- JSON\r\n"
    ");\r\n"
    "\r\n"
    "-- Conversion history: one row per conversion that was started\r\n"
    "CREATE TABLE IF NOT EXISTS conversion_history (\r\n"
    "    id TEXT PRIMARY KEY,\r\n"
    "    title TEXT NOT NULL,\r\n"
    "    conversion_type TEXT NOT NULL, -- 'tabs', 'urls', 'pdf'\r\n"
    "    source_draft_id TEXT,\r\n"
    "    file_path TEXT,\r\n"
    "    filename TEXT,\r\n"
    "    created_at INTEGER NOT NULL,\r\n"
    "    completed_at INTEGER,\r\n"
    "    status TEXT NOT NULL, -- 'success', 'failed'\r\n"
    "    error_message TEXT,\r\n"
    "    FOREIGN KEY (source_draft_id) REFERENCES drafts (id)\r\n"
    ");\r\n"
    "\r\n"
    "-- Library of generated books: one row per EPUB file\r\n"
    "CREATE TABLE IF NOT EXISTS ebooks_library (\r\n"
    "    id TEXT PRIMARY KEY,\r\n"
    "    title TEXT NOT NULL,\r\n"
    "    original_format TEXT NOT NULL, -- 'tabs', 'urls', 'pdf'\r\n"
    "    file_path TEXT NOT NULL,\r\n"
    "    filename TEXT NOT NULL,\r\n"
    "    file_size INTEGER, -- in bytes\r\n"
    "    created_at INTEGER NOT NULL,\r\n"
    "    last_accessed INTEGER,\r\n"
    "    tags TEXT, -- JSON array of strings\r\n"
    "    notes TEXT,\r\n"
    "    is_favorite INTEGER DEFAULT 0,\r\n"
    "    conversion_history_id TEXT,\r\n"
    "    FOREIGN KEY (conversion_history_id) REFERENCES conversion_history (id)\r\n"
    ");\r\n"
    "\r\n"
    "-- Indexes for the newest-first lists and their filters\r\n"
    "CREATE INDEX IF NOT EXISTS idx_drafts_type_created ON drafts (draft_type, created_at "
    "DESC);\r\n"
    "CREATE INDEX IF NOT EXISTS idx_history_created ON conversion_history (created_at DESC);\r\n"
    "CREATE INDEX IF NOT EXISTS idx_history_status ON conversion_history (status, created_at "
    "DESC);\r\n"
    "CREATE INDEX IF NOT EXISTS idx_ebooks_created ON ebooks_library (created_at DESC);\r\n"
    "CREATE INDEX IF NOT EXISTS idx_ebooks_favorite ON ebooks_library (is_favorite, created_at "
    "DESC);\r\n"
    "CREATE INDEX IF NOT EXISTS idx_ebooks_format ON ebooks_library (original_format, created_at "
    "DESC);\r\n";

// One bookkeeping row, reduced to what the comparison with the embedded migration needs.
struct AppliedMigration {
  std::int64_t version;
  std::vector<std::uint8_t> checksum;
};

// Reads the whole table into memory, lowest version first; an empty table gives an empty vector,
// which leads run_migrations to apply the schema.
SqlValue<std::vector<AppliedMigration>> applied_migrations(Connection& connection) {
  auto statement = connection.prepare(
      fmt::format("SELECT version, checksum FROM {} ORDER BY version", kMigrationTable));
  if (!statement) {
    return std::unexpected(statement.error());
  }
  std::vector<AppliedMigration> applied;
  while (true) {
    auto stepped = statement->step();
    if (!stepped) {
      return std::unexpected(stepped.error());
    }
    if (*stepped == StepResult::Done) {
      return applied;
    }
    applied.push_back({statement->column_int64(0), statement->column_blob(1)});
  }
}

// The outer layer of the result carries a database error, the inner optional says whether a failed
// row exists. With several such rows the lowest version is reported.
SqlValue<std::optional<std::int64_t>> first_dirty_version(Connection& connection) {
  auto statement = connection.prepare(fmt::format(
      "SELECT version FROM {} WHERE success = false ORDER BY version LIMIT 1", kMigrationTable));
  if (!statement) {
    return std::unexpected(statement.error());
  }
  auto stepped = statement->step();
  if (!stepped) {
    return std::unexpected(stepped.error());
  }
  if (*stepped == StepResult::Row) {
    return std::optional<std::int64_t>(statement->column_int64(0));
  }
  return std::optional<std::int64_t>();
}

// Executes the migration text and records it in one transaction, then stores the elapsed time in a
// separate statement. The caller must have no transaction open on this connection, since SQLite
// does not nest BEGIN.
SqlResult apply(Connection& connection, const EmbeddedMigration& migration) {
  const auto started = std::chrono::steady_clock::now();
  const auto checksum = migration_checksum(migration.sql);

  // IMMEDIATE takes the write lock now, so waiting for another writer happens here and not halfway
  // through the schema text.
  if (auto begun = connection.execute_script("BEGIN IMMEDIATE;"); !begun) {
    return begun;
  }
  // The result of ROLLBACK is dropped so that the caller sees the error that caused it. The
  // message is already a copy, so running another statement cannot overwrite it.
  auto rollback_with = [&](std::string error) -> SqlResult {
    (void)connection.execute_script("ROLLBACK;");
    return std::unexpected(std::move(error));
  };
  // execute_script needs a terminating NUL, which a string_view does not promise.
  const std::string sql(migration.sql);
  if (auto done = connection.execute_script(sql.c_str()); !done) {
    return rollback_with(done.error());
  }
  // The time is not known until the commit is over, so -1 stands in the column until the update
  // below.
  auto insert = connection.prepare(
      fmt::format("INSERT INTO {} (version, description, success, checksum, execution_time) "
                  "VALUES (?, ?, TRUE, ?, -1)",
                  kMigrationTable));
  if (!insert) {
    return rollback_with(insert.error());
  }
  // Each step runs only if the one before succeeded, so `bound` ends up holding the first error,
  // or success once the row is inserted.
  SqlResult bound = insert->bind(1, migration.version);
  if (bound)
    bound = insert->bind(2, migration.description);
  if (bound)
    bound = insert->bind(3, std::span<const std::uint8_t>(checksum));
  if (bound)
    bound = insert->run();
  if (!bound) {
    return rollback_with(bound.error());
  }
  // A COMMIT that fails, for example because the database is busy, can leave the transaction open,
  // so it is rolled back as well.
  if (auto committed = connection.execute_script("COMMIT;"); !committed) {
    return rollback_with(committed.error());
  }

  // Measured in nanoseconds, and includes the commit itself.
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::steady_clock::now() - started)
                           .count();
  // This runs after the commit, outside the transaction. An error from here on is returned to the
  // caller, but schema and row stay, and the next run finds the migration applied.
  auto update = connection.prepare(
      fmt::format("UPDATE {} SET execution_time = ? WHERE version = ?", kMigrationTable));
  if (!update) {
    return std::unexpected(update.error());
  }
  SqlResult done = update->bind(1, static_cast<std::int64_t>(elapsed));
  if (done)
    done = update->bind(2, migration.version);
  if (done)
    done = update->run();
  return done;
}

}  // namespace

// Built on the first call and kept until the program ends, so callers may hold the reference. Its
// text is a view of the constant above, not a copy.
const EmbeddedMigration& initial_migration() {
  static const EmbeddedMigration migration{1, "initial", kInitialSql};
  return migration;
}

// The 48 bytes are the 384 bits of the digest. It covers every byte of the text, SQL comments
// included, so even a reworded comment makes run_migrations refuse databases created earlier.
std::array<std::uint8_t, 48> migration_checksum(std::string_view sql) {
  std::array<std::uint8_t, 48> digest{};
  unsigned int length = 0;
  EVP_Digest(sql.data(), sql.size(), digest.data(), &length, EVP_sha384(), nullptr);
  return digest;
}

SqlResult run_migrations(Connection& connection) {
  const std::string create_table = fmt::format(
      "CREATE TABLE IF NOT EXISTS {} (\n"
      "    version BIGINT PRIMARY KEY,\n"
      "    description TEXT NOT NULL,\n"
      "    installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
      "    success BOOLEAN NOT NULL,\n"
      "    checksum BLOB NOT NULL,\n"
      "    execution_time BIGINT NOT NULL\n"
      ");",
      kMigrationTable);
  // Does nothing on a database that already has the table. It has to come first, because both
  // queries below would fail without it.
  if (auto created = connection.execute_script(create_table.c_str()); !created) {
    return created;
  }

  auto dirty = first_dirty_version(connection);
  if (!dirty) {
    return std::unexpected(dirty.error());
  }
  // `*dirty` is the optional inside the result, and `**dirty` the version it holds. A failed row
  // stops the run before versions or checksums are compared.
  if (*dirty) {
    return std::unexpected(
        fmt::format("migration {} is partially applied; fix and remove row from `{}` table",
                    **dirty, kMigrationTable));
  }

  auto applied = applied_migrations(connection);
  if (!applied) {
    return std::unexpected(applied.error());
  }
  const EmbeddedMigration& embedded = initial_migration();
  const auto expected_checksum = migration_checksum(embedded.sql);
  // Versions are checked in a pass of their own, so an unknown version is reported ahead of a
  // changed checksum. A file that records version 2, for instance, is refused here and left as it
  // is.
  for (const AppliedMigration& row : *applied) {
    if (row.version != embedded.version) {
      return std::unexpected(fmt::format(
          "migration {} was previously applied but is missing in the resolved migrations",
          row.version));
    }
  }
  bool embedded_applied = false;
  for (const AppliedMigration& row : *applied) {
    // The sizes are compared first, so memcmp never reads past the end of a shorter stored blob.
    if (row.checksum.size() != expected_checksum.size() ||
        std::memcmp(row.checksum.data(), expected_checksum.data(), expected_checksum.size()) != 0) {
      return std::unexpected(
          fmt::format("migration {} was previously applied but has been modified", row.version));
    }
    embedded_applied = true;
  }
  // Stays false only when the table had no rows, since any row that reaches this point has the
  // embedded version and checksum.
  if (embedded_applied) {
    return {};
  }
  return apply(connection, embedded);
}

}  // namespace tessarine::storage

/*
 * Keeps the conversion history and the ebook library in SQLite through a connection pool. Opening
 * picks a path, creates its folder, proves that a connection works and runs the migrations before
 * the manager is handed out. Each later operation passes a lambda to on_connection, which leases a
 * connection and turns a text error into an AppError; inside it, writes go through execute, and
 * most reads through a RowReader that finds columns by name. Updates and deletes for a caller's
 * row id check the changed-row count, so an unknown id is reported as not found. Operations with
 * several statements take a fresh lease for each.
 */
#include "storage/database.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "infrastructure/logging.hpp"
#include "infrastructure/paths.hpp"
#include "infrastructure/text/unicode.hpp"
#include "infrastructure/text/uuid.hpp"
#include "storage/schema_migration.hpp"

namespace tessarine::storage {

using infrastructure::AppError;
using infrastructure::fail;

namespace {

constexpr const char* kLogTarget = "tessarine::storage::database";
// These texts go in front of the pool's or the database's message, as in "Database query failed:
// pool timed out while waiting for an open connection".
constexpr std::string_view kInsertFailed = "Database insert failed";
constexpr std::string_view kUpdateFailed = "Database update failed";
constexpr std::string_view kQueryFailed = "Database query failed";
constexpr std::string_view kDeleteFailed = "Database delete failed";

AppError db_error(std::string_view what, std::string_view message) {
  return AppError::internal(fmt::format("{}: {}", what, message));
}

// Wall-clock time, because the values are stored and read again in later runs, where a steady
// clock would mean nothing. The resolution is one second, so rows made within the same second tie
// when sorted by created_at.
std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A history row is complete exactly when its status says the conversion ended.
std::optional<std::int64_t> completed_at_for(std::string_view status, std::int64_t now) {
  // Any other status gives no time, so an update to such a status also clears a completed_at
  // stored before.
  if (status == "success" || status == "failed") {
    return now;
  }
  return std::nullopt;
}

// The path is copied because stat needs a terminated string. A file that cannot be examined gives
// no value, which is stored as NULL and so stays distinct from a real size of 0.
std::optional<std::int64_t> file_size_of(std::string_view path) {
  struct stat info {};
  if (::stat(std::string(path).c_str(), &info) != 0) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(info.st_size);
}

// Whether two paths lead to one file, however each spells its way there.
bool same_file(const std::string& first, const std::string& second) {
  struct stat one {};
  struct stat other {};
  // Inode numbers are unique only within one device, so both numbers must match. stat follows
  // symbolic links, so a link and its target count as one file. If either path cannot be examined,
  // the answer is false.
  return ::stat(first.c_str(), &one) == 0 && ::stat(second.c_str(), &other) == 0 &&
         one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// For comparison only: the result may no longer name the real file on a file system that keeps
// case apart.
std::string folded(const std::filesystem::path& path) {
  return infrastructure::to_lower(path.string());
}

// Whether two recorded paths may name one file. Besides the same file by device and inode: a
// folder that folds case (FAT and exFAT, as on memory cards and e-readers) takes names that differ
// only in case for one, and through FUSE shows each spelling with an inode number of its own. So
// names equal but for case in one folder count as one file, also where the folder keeps case
// apart: the book then takes a new name rather than another book's file.
bool may_name_one_file(const std::string& first, const std::string& second) {
  // Equal texts match without touching the disk, so this also holds for a path whose file is gone,
  // where same_file would say no.
  if (first == second || same_file(first, second)) {
    return true;
  }
  const std::filesystem::path one(first);
  const std::filesystem::path other(second);
  // "/books/Dune.epub" and "/books/dune.epub" pass this test and go on to the folder check; names
  // that differ in more than case can only match through same_file above.
  if (folded(one.filename()) != folded(other.filename())) {
    return false;
  }
  // A bare file name lies in the current folder. Writing that as "." gives stat something to
  // examine, where an empty path would fail, and makes "a.epub" and "./A.epub" agree on their
  // folder.
  const std::filesystem::path one_folder = one.has_parent_path() ? one.parent_path() : ".";
  const std::filesystem::path other_folder = other.has_parent_path() ? other.parent_path() : ".";
  // Folders whose texts differ only in case match even when they no longer exist. Otherwise both
  // must exist and be the same directory, for example when one is reached through a symbolic link.
  return folded(one_folder) == folded(other_folder) ||
         same_file(one_folder.string(), other_folder.string());
}

// Decodes and encodes again one code point at a time, so path bytes that are not UTF-8 still give
// printable text. The result may differ from the path, so it must not be used to open the file.
// The loop moves on by the decoder's length, which therefore has to be at least 1.
std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t offset = 0; offset < bytes.size();) {
    const auto decoded = infrastructure::decode_utf8_at(bytes, offset);
    infrastructure::append_utf8(out, decoded.code_point);
    offset += decoded.length;
  }
  return out;
}

// Binds the arguments from left to right to positions 1, 2, 3 and so on, so their order must
// follow the question marks in the SQL. After a failure the remaining binds are skipped and the
// first error is kept: if the second of three fails, the third is never tried.
template <class... Args>
SqlResult bind_all(Statement& statement, const Args&... args) {
  SqlResult result;
  int index = 0;
  ((result = result ? statement.bind(++index, args) : result), ...);
  return result;
}

// Runs one INSERT, UPDATE or DELETE and returns the number of rows it changed.
template <class... Args>
SqlValue<std::int64_t> execute(Connection& connection, std::string_view sql, const Args&... args) {
  auto statement = connection.prepare(sql);
  if (!statement) {
    return std::unexpected(statement.error());
  }
  if (auto bound = bind_all(*statement, args...); !bound) {
    return std::unexpected(bound.error());
  }
  if (auto done = statement->run(); !done) {
    return std::unexpected(done.error());
  }
  // SQLite keeps this count per connection, so it has to be read before the same connection runs
  // another write.
  return connection.changes();
}

// Reads the columns of "SELECT *" rows by name. The first problem (a missing column, a value
// of another storage class) is kept and the rest of the row reads as defaults.
class RowReader {
 public:
  // Maps names to positions, so "SELECT *" works whatever order the table has its columns in. Only
  // a reference to the statement is kept: the statement must outlive the reader, and the getters
  // read the row it currently stands on.
  explicit RowReader(const Statement& statement) : statement_(statement) {
    for (int i = 0; i < statement.column_count(); ++i) {
      columns_.emplace(std::string(statement.column_name(i)), i);
    }
  }

  std::optional<std::string> optional_text(const char* name) {
    const int index = find(name);
    // A missing column and a NULL both give no value, but only the missing column has set error_
    // in find. NULL is an ordinary result here.
    if (index < 0 || statement_.is_null(index)) {
      return std::nullopt;
    }
    // SQLite would convert a value of another type when asked for text, so the type is checked
    // first and a number in a text column becomes an error instead of a string.
    if (statement_.column_type(index) != kText) {
      mismatch(name, "TEXT");
      return std::nullopt;
    }
    return statement_.column_text(index);
  }

  std::optional<std::int64_t> optional_integer(const char* name) {
    const int index = find(name);
    if (index < 0 || statement_.is_null(index)) {
      return std::nullopt;
    }
    if (statement_.column_type(index) != kInteger) {
      mismatch(name, "INTEGER");
      return std::nullopt;
    }
    return statement_.column_int64(index);
  }

  // These two turn NULL into an empty text or 0 without an error; a caller that has to notice NULL
  // needs the optional forms.
  std::string text(const char* name) { return optional_text(name).value_or(std::string()); }
  std::int64_t integer(const char* name) { return optional_integer(name).value_or(0); }

  const std::optional<std::string>& error() const { return error_; }

 private:
  static constexpr int kInteger = 1;  // SQLITE_INTEGER
  static constexpr int kText = 3;     // SQLITE_TEXT

  int find(const char* name) {
    const auto found = columns_.find(name);
    if (found == columns_.end()) {
      // Keeps the earliest problem, so later failures in the same row do not hide the one that
      // came first.
      if (!error_) {
        error_ = fmt::format("no column found for name: {}", name);
      }
      return -1;
    }
    return found->second;
  }

  void mismatch(const char* name, const char* wanted) {
    if (!error_) {
      error_ = fmt::format("column `{}` does not hold a value of type {}", name, wanted);
    }
  }

  const Statement& statement_;
  std::unordered_map<std::string, int> columns_;
  std::optional<std::string> error_;
};

// Always returns a full struct, with defaults where a column could not be read. The caller must
// check the reader's error before using it, as query_rows does.
ConversionHistory read_history(RowReader& row) {
  ConversionHistory out;
  out.id = row.text("id");
  out.title = row.text("title");
  out.conversion_type = row.text("conversion_type");
  out.source_draft_id = row.optional_text("source_draft_id");
  out.file_path = row.optional_text("file_path");
  out.filename = row.optional_text("filename");
  out.created_at = row.integer("created_at");
  out.completed_at = row.optional_integer("completed_at");
  out.status = row.text("status");
  out.error_message = row.optional_text("error_message");
  return out;
}

EbookLibraryItem read_ebook(RowReader& row) {
  EbookLibraryItem out;
  out.id = row.text("id");
  out.title = row.text("title");
  out.original_format = row.text("original_format");
  out.file_path = row.text("file_path");
  out.filename = row.text("filename");
  out.file_size = row.optional_integer("file_size");
  out.created_at = row.integer("created_at");
  out.last_accessed = row.optional_integer("last_accessed");
  // A NULL reaches parse_tags as an absent value, not as an empty text.
  out.tags = parse_tags(row.optional_text("tags"));
  out.notes = row.optional_text("notes");
  // Any number other than 0 counts as a favorite, and NULL reads as 0 and so as false.
  out.is_favorite = row.integer("is_favorite") != 0;
  out.conversion_history_id = row.optional_text("conversion_history_id");
  return out;
}

std::string read_file_path(RowReader& row) {
  return row.text("file_path");
}

struct RecordedFile {
  std::string file_path;
  std::string filename;  // empty when the row has none
};

RecordedFile read_recorded_file(RowReader& row) {
  return {row.text("file_path"), row.text("filename")};
}

// Runs a query and maps each row with a plain function that has no way to fail by itself; problems
// are collected in the RowReader. A query without matches gives an empty vector, not an error.
template <class Row, class... Args>
SqlValue<std::vector<Row>> query_rows(Connection& connection, std::string_view sql,
                                      Row (*map)(RowReader&), const Args&... args) {
  auto statement = connection.prepare(sql);
  if (!statement) {
    return std::unexpected(statement.error());
  }
  if (auto bound = bind_all(*statement, args...); !bound) {
    return std::unexpected(bound.error());
  }
  std::vector<Row> rows;
  while (true) {
    auto stepped = statement->step();
    if (!stepped) {
      return std::unexpected(stepped.error());
    }
    if (*stepped == StepResult::Done) {
      return rows;
    }
    // A new reader for each row starts without an error, and the check after the mapping stops at
    // the first bad row. Rows read before it are dropped, so callers get either the whole result
    // or an error.
    RowReader reader(*statement);
    rows.push_back(map(reader));
    if (reader.error()) {
      return std::unexpected(*reader.error());
    }
  }
}

// The first column of the first row as optional text, or nothing when there is no row.
template <class... Args>
SqlValue<std::optional<std::string>> query_optional_text(Connection& connection,
                                                         std::string_view sql,
                                                         const Args&... args) {
  auto statement = connection.prepare(sql);
  if (!statement) {
    return std::unexpected(statement.error());
  }
  if (auto bound = bind_all(*statement, args...); !bound) {
    return std::unexpected(bound.error());
  }
  auto stepped = statement->step();
  if (!stepped) {
    return std::unexpected(stepped.error());
  }
  // No row and a NULL in the row look the same to the caller. Only one step is made, so further
  // rows are ignored.
  if (*stepped == StepResult::Done || statement->is_null(0)) {
    return std::optional<std::string>();
  }
  return std::optional<std::string>(statement->column_text(0));
}

// Takes a pooled connection for the body; any failure becomes `what` + ": " + the message.
template <class F>
auto on_connection(ConnectionPool& pool, std::string_view what, F&& body)
    -> Result<typename std::invoke_result_t<F, Connection&>::value_type> {
  using T = typename std::invoke_result_t<F, Connection&>::value_type;
  // The lease lasts until the function returns, so the body must not call on_connection again:
  // with max_connections at 1 the inner call would wait for its own caller until the time-out. For
  // the same reason the body's result must not point into the connection or its statements, which
  // are free for others afterwards.
  auto lease = pool.acquire();
  if (!lease) {
    return fail(db_error(what, lease.error()));
  }
  auto value = body(**lease);
  if (!value) {
    return fail(db_error(what, value.error()));
  }
  // A void result has no value to move out, so this branch has to be chosen at compile time.
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*value);
  }
}

// The limit is a number, so it can be put into the text without quoting: 20 appends " LIMIT 20".
// No limit returns all rows, 0 returns none, and SQLite takes a negative limit as no limit.
std::string with_limit(std::string sql, std::optional<std::int64_t> limit) {
  if (limit) {
    sql += fmt::format(" LIMIT {}", *limit);
  }
  return sql;
}

// SQLite counts the rows that the WHERE clause matched, even if the new values equal the old ones.
// So 0 means that the id does not exist, and repeating an update still succeeds. The format is
// chosen at run time and needs one placeholder for the id.
Result<void> require_changed(std::int64_t changed, std::string_view missing_format,
                             std::string_view id) {
  if (changed == 0) {
    return fail(AppError::not_found(fmt::format(fmt::runtime(missing_format), id)));
  }
  return {};
}

constexpr std::string_view kEbookNotFound = "Ebook {} not found";
constexpr std::string_view kHistoryNotFound = "Conversion history {} not found";

}  // namespace

// Tries the product's data folder, then the home folder, then the current directory, and fails
// only if the last cannot be determined either. Nothing is created here; open_at makes the folder.
Result<std::filesystem::path> database_path() {
  if (auto product = infrastructure::product_data_dir()) {
    return *product / "tessarine.db";
  }
  if (auto home = infrastructure::home_dir()) {
    return *home / ".tessarine" / "tessarine.db";
  }
  std::error_code error;
  // With an error code the call reports failure instead of throwing, for instance when the current
  // directory has been deleted.
  const auto current = std::filesystem::current_path(error);
  if (!error) {
    return current / "tessarine.db";
  }
  return fail(AppError::internal("Cannot determine any suitable directory for database"));
}

// open_at uses this text only for its output. Connections are opened from the path itself, so the
// lossy conversion cannot lead to a different file.
std::string database_url(const std::filesystem::path& path) {
  return "sqlite:" + lossy_utf8(path.native()) + "?mode=rwc";
}

// The opener keeps its own copy of the path because the pool calls it later, whenever it needs a
// new connection. Constructing the manager opens nothing yet.
DatabaseManager::DatabaseManager(const std::filesystem::path& path, PoolOptions options)
    : pool_([path] { return Connection::open(path, kBusyTimeoutMs); }, options) {}

Result<std::shared_ptr<DatabaseManager>> DatabaseManager::open() {
  auto path = database_path();
  if (!path) {
    return fail(path.error());
  }
  return open_at(*path);
}

Result<std::shared_ptr<DatabaseManager>> DatabaseManager::open_at(const std::filesystem::path& path,
                                                                  PoolOptions options) {
  // A bare file name has no parent folder to create. Folders that already exist are not an error.
  if (path.has_parent_path()) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) {
      return fail(
          AppError::internal(fmt::format("Cannot create database directory: {}", error.message())));
    }
  }
  const std::string url = database_url(path);
  fmt::print(stdout, "🗄️ Connecting to database at: {}\n", lossy_utf8(path.native()));
  fmt::print(stdout, "🔗 Database URL: {}\n", url);
  // Flushed at once, so these lines appear before any error text on stderr even when stdout is
  // buffered.
  std::fflush(stdout);

  auto manager = std::make_shared<DatabaseManager>(path, options);
  {
    // One connection at once proves the file can be used; it stays in the pool as idle.
    auto first = manager->pool_.acquire();
    // The enclosing block gives this lease back before the migrations ask for one. With
    // max_connections at 1, keeping it would make that second acquire time out.
    if (!first) {
      fmt::print(stderr, "❌ Database connection error details: {}\n", first.error());
      std::fflush(stderr);
      return fail(AppError::internal(fmt::format("Database connection failed: {}", first.error())));
    }
  }

  fmt::print(stdout, "🔄 Running database migrations...\n");
  std::fflush(stdout);
  {
    auto lease = manager->pool_.acquire();
    if (!lease) {
      return fail(AppError::internal(fmt::format("Migration failed: {}", lease.error())));
    }
    // The migrations finish before the manager is returned, so callers never query an older schema
    // through it. On failure the lease, being in the inner scope, goes before the manager, as the
    // pool must outlive it.
    if (auto migrated = run_migrations(**lease); !migrated) {
      return fail(AppError::internal(fmt::format("Migration failed: {}", migrated.error())));
    }
  }
  fmt::print(stdout, "✅ Database migrations completed successfully\n");
  std::fflush(stdout);
  return manager;
}

Result<std::string> DatabaseManager::add_conversion_history(
    std::string_view title, std::string_view conversion_type,
    const std::optional<std::string>& source_draft_id, const std::optional<std::string>& file_path,
    const std::optional<std::string>& filename, std::string_view status,
    const std::optional<std::string>& error_message) {
  // Made here rather than by the database, so it can be returned without reading the row back.
  const std::string id = infrastructure::new_uuid_v4();
  // One reading serves both times, so an entry added as "success" or "failed" has equal created_at
  // and completed_at.
  const std::int64_t now = now_seconds();
  auto inserted = on_connection(pool_, kInsertFailed, [&](Connection& connection) {
    return execute(connection,
                   "INSERT INTO conversion_history (id, title, conversion_type, source_draft_id, "
                   "file_path, filename, created_at, completed_at, status, error_message) VALUES "
                   "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                   id, title, conversion_type, source_draft_id, file_path, filename, now,
                   completed_at_for(status, now), status, error_message);
  });
  if (!inserted) {
    return fail(inserted.error());
  }
  return id;
}

Result<void> DatabaseManager::update_conversion_history(
    std::string_view id, std::string_view status, const std::optional<std::string>& file_path,
    const std::optional<std::string>& filename, const std::optional<std::string>& error_message) {
  // All five columns are overwritten: an argument without a value stores NULL and erases what was
  // there. To keep a path or file name, the caller has to pass it again. Title and created_at stay
  // as they are.
  auto changed = on_connection(pool_, kUpdateFailed, [&](Connection& connection) {
    return execute(connection,
                   "UPDATE conversion_history SET file_path = ?, filename = ?, completed_at = ?, "
                   "status = ?, error_message = ? WHERE id = ?",
                   file_path, filename, completed_at_for(status, now_seconds()), status,
                   error_message, id);
  });
  if (!changed) {
    return fail(changed.error());
  }
  return require_changed(*changed, kHistoryNotFound, id);
}

Result<void> DatabaseManager::update_conversion_history_title(std::string_view id,
                                                              std::string_view title) {
  // Changes the history row alone; a library book linked to it keeps its own title.
  auto changed = on_connection(pool_, kUpdateFailed, [&](Connection& connection) {
    return execute(connection, "UPDATE conversion_history SET title = ? WHERE id = ?", title, id);
  });
  if (!changed) {
    return fail(changed.error());
  }
  return require_changed(*changed, kHistoryNotFound, id);
}

Result<std::vector<ConversionHistory>> DatabaseManager::get_conversion_history(
    std::optional<std::int64_t> limit) {
  // Newest first, so a limit keeps the most recent entries.
  const std::string sql =
      with_limit("SELECT * FROM conversion_history ORDER BY created_at DESC", limit);
  return on_connection(pool_, kQueryFailed, [&](Connection& connection) {
    return query_rows(connection, sql, &read_history);
  });
}

Result<ConversionStatistics> DatabaseManager::get_conversion_statistics() {
  // Statuses other than these two count only in the total: three successes, one failure and one
  // entry of another status give 5, 3 and 1. On an empty table SUM yields NULL, which RowReader's
  // integer turns into 0.
  static constexpr std::string_view kSql =
      "SELECT\n"
      "                COUNT(*) as total,\n"
      "                SUM(CASE WHEN status = 'success' THEN 1 ELSE 0 END) as success,\n"
      "                SUM(CASE WHEN status = 'failed' THEN 1 ELSE 0 END) as failed\n"
      "             FROM conversion_history";
  return on_connection(pool_, kQueryFailed,
                       [&](Connection& connection) -> SqlValue<ConversionStatistics> {
                         auto statement = connection.prepare(kSql);
                         if (!statement) {
                           return std::unexpected(statement.error());
                         }
                         auto stepped = statement->step();
                         if (!stepped) {
                           return std::unexpected(stepped.error());
                         }
                         // An aggregate without GROUP BY yields one row even for an empty table,
                         // so this is only a fallback to default values.
                         if (*stepped == StepResult::Done) {
                           return ConversionStatistics{};
                         }
                         RowReader row(*statement);
                         ConversionStatistics statistics{
                             row.integer("total"), row.integer("success"), row.integer("failed")};
                         if (row.error()) {
                           return std::unexpected(*row.error());
                         }
                         return statistics;
                       });
}

Result<std::string> DatabaseManager::add_ebook_to_library(
    std::string_view title, std::string_view source_format, std::string_view file_path,
    std::string_view filename, const std::optional<std::string>& history_id) {
  const std::string id = infrastructure::new_uuid_v4();
  // Read before a connection is leased, so a slow disk does not hold one up. A missing file does
  // not stop the insert; its size is stored as NULL.
  const std::optional<std::int64_t> size = file_size_of(file_path);
  const std::int64_t now = now_seconds();
  auto inserted = on_connection(pool_, kInsertFailed, [&](Connection& connection) {
    // A new book starts with "[]", the same text that update_ebook_tags writes for an empty list.
    // last_accessed and notes are not listed here; the update methods below fill them in later.
    return execute(connection,
                   "INSERT INTO ebooks_library (id, title, original_format, file_path, filename, "
                   "file_size, created_at, tags, is_favorite, conversion_history_id) VALUES (?, ?, "
                   "?, ?, ?, ?, ?, ?, ?, ?)",
                   id, title, source_format, file_path, filename, size, now, std::string_view("[]"),
                   std::int64_t{0}, history_id);
  });
  if (!inserted) {
    return fail(inserted.error());
  }
  LOG_INFO(kLogTarget, "Added ebook '{}' to library with ID: {}", title, id);
  return id;
}

Result<std::string> DatabaseManager::upsert_ebook_for_history(std::string_view history_id,
                                                              std::string_view title,
                                                              std::string_view file_path,
                                                              std::string_view filename) {
  // If several books carry this history id, the oldest is the one updated, so repeated calls
  // settle on the same row.
  auto existing = on_connection(pool_, kQueryFailed, [&](Connection& connection) {
    return query_optional_text(connection,
                               "SELECT id FROM ebooks_library WHERE conversion_history_id = ? "
                               "ORDER BY created_at ASC LIMIT 1",
                               history_id);
  });
  if (!existing) {
    return fail(existing.error());
  }
  // The first call for a history id inserts the book, with "pdf" as its original format. Later
  // calls take the path below and return the id that the book already has.
  if (!*existing) {
    return add_ebook_to_library(title, "pdf", file_path, filename, std::string(history_id));
  }
  const std::string& id = **existing;
  const std::optional<std::int64_t> size = file_size_of(file_path);
  // Only what depends on the file and title is replaced; tags, notes, the favorite mark and
  // created_at survive a repeated conversion. The size is read afresh and becomes NULL if the file
  // is not there.
  auto updated = on_connection(pool_, kUpdateFailed, [&](Connection& connection) {
    return execute(connection,
                   "UPDATE ebooks_library SET title = ?, file_path = ?, filename = ?, file_size = "
                   "? WHERE id = ?",
                   title, file_path, filename, size, id);
  });
  if (!updated) {
    return fail(updated.error());
  }
  return id;
}

Result<std::vector<std::string>> DatabaseManager::book_file_paths(std::string_view history_id) {
  // UNION drops duplicates, so a path recorded in both tables comes back once. Two spellings of
  // one path remain separate entries.
  auto recorded = on_connection(pool_, kQueryFailed, [&](Connection& connection) {
    return query_rows(
        connection,
        "SELECT file_path FROM conversion_history WHERE id = ? AND file_path IS NOT NULL UNION "
        "SELECT file_path FROM ebooks_library WHERE conversion_history_id = ?",
        &read_file_path, history_id, history_id);
  });
  if (!recorded) {
    return fail(recorded.error());
  }
  // The user may have removed the book's file and another book taken its name since: a file
  // that another book's rows name is that book's, by this path or by another way to its folder,
  // whatever the case of its name.
  auto others = on_connection(pool_, kQueryFailed, [&](Connection& connection) {
    // IS NOT treats NULL as an ordinary value, so books without a history id count as other books.
    // With != the comparison would yield NULL and leave them out, and their files could be claimed
    // here.
    return query_rows(connection,
                      "SELECT file_path, filename FROM conversion_history WHERE id != ? AND "
                      "file_path IS NOT NULL UNION "
                      "SELECT file_path, filename FROM ebooks_library WHERE conversion_history_id "
                      "IS NOT ? AND file_path IS NOT NULL",
                      &read_recorded_file, history_id, history_id);
  });
  if (!others) {
    return fail(others.error());
  }
  std::vector<std::string> own;
  for (std::string& path : *recorded) {
    // Names are compared first because that needs no disk access; only rows with a similar name
    // reach the stat calls in may_name_one_file. The filename column also admits a row whose path
    // ends in a different name, and such a row can then match only by device and inode.
    const std::string name = folded(std::filesystem::path(path).filename());
    if (std::ranges::none_of(*others, [&](const RecordedFile& other) {
          const bool named_alike =
              folded(std::filesystem::path(other.file_path).filename()) == name ||
              infrastructure::to_lower(other.filename) == name;
          return named_alike && may_name_one_file(other.file_path, path);
        })) {
      own.push_back(std::move(path));
    }
  }
  return own;
}

Result<std::vector<EbookLibraryItem>> DatabaseManager::get_ebooks_library(
    std::optional<std::int64_t> limit) {
  const std::string sql =
      with_limit("SELECT * FROM ebooks_library ORDER BY created_at DESC", limit);
  return on_connection(pool_, kQueryFailed, [&](Connection& connection) {
    return query_rows(connection, sql, &read_ebook);
  });
}

Result<std::vector<EbookLibraryItem>> DatabaseManager::search_ebooks(std::string_view query) {
  // Both sides are lowered, so "Dune" searches for "%dune%" in the title, file name and notes. An
  // empty query becomes "%%" and matches every title that is not NULL. A book without notes can
  // still match through the other two columns. The pattern is bound, so quotes in it need no
  // escaping.
  const std::string pattern = "%" + infrastructure::to_lower(query) + "%";
  return on_connection(pool_, kQueryFailed, [&](Connection& connection) {
    return query_rows(connection,
                      "SELECT * FROM ebooks_library WHERE LOWER(title) LIKE ? OR LOWER(filename) "
                      "LIKE ? OR LOWER(notes) LIKE ? ORDER BY created_at DESC",
                      &read_ebook, pattern, pattern, pattern);
  });
}

Result<void> DatabaseManager::update_ebook_favorite(std::string_view id, bool is_favorite) {
  auto changed = on_connection(pool_, kUpdateFailed, [&](Connection& connection) {
    // Bound as an integer 0 or 1, since read_ebook reports any stored value of another type as an
    // error.
    return execute(connection, "UPDATE ebooks_library SET is_favorite = ? WHERE id = ?",
                   std::int64_t{is_favorite ? 1 : 0}, id);
  });
  if (!changed) {
    return fail(changed.error());
  }
  return require_changed(*changed, kEbookNotFound, id);
}

Result<void> DatabaseManager::update_ebook_tags(std::string_view id,
                                                const std::vector<std::string>& tags) {
  std::string text;
  // dump throws when a tag is not valid UTF-8. Catching it here turns that into an ordinary error
  // before the database is touched, so the old tags remain.
  try {
    text = nlohmann::json(tags).dump();
  } catch (const nlohmann::json::exception& error) {
    return fail(AppError::internal(fmt::format("Failed to serialize tags: {}", error.what())));
  }
  auto changed = on_connection(pool_, kUpdateFailed, [&](Connection& connection) {
    return execute(connection, "UPDATE ebooks_library SET tags = ? WHERE id = ?", text, id);
  });
  if (!changed) {
    return fail(changed.error());
  }
  return require_changed(*changed, kEbookNotFound, id);
}

Result<void> DatabaseManager::update_ebook_notes(std::string_view id,
                                                 const std::optional<std::string>& notes) {
  // No value stores NULL and so removes the notes, while an empty string is stored as an empty
  // text.
  auto changed = on_connection(pool_, kUpdateFailed, [&](Connection& connection) {
    return execute(connection, "UPDATE ebooks_library SET notes = ? WHERE id = ?", notes, id);
  });
  if (!changed) {
    return fail(changed.error());
  }
  return require_changed(*changed, kEbookNotFound, id);
}

Result<void> DatabaseManager::update_ebook_last_accessed(std::string_view id) {
  // New books are inserted without this time, so it stays NULL until the first call.
  auto changed = on_connection(pool_, kUpdateFailed, [&](Connection& connection) {
    return execute(connection, "UPDATE ebooks_library SET last_accessed = ? WHERE id = ?",
                   now_seconds(), id);
  });
  if (!changed) {
    return fail(changed.error());
  }
  return require_changed(*changed, kEbookNotFound, id);
}

Result<DeletedEbookFile> DatabaseManager::delete_ebook_from_library(std::string_view id,
                                                                    bool delete_file) {
  std::optional<std::string> path;
  bool in_use = false;
  // The path has to be read now, because the row that holds it is deleted below. Without
  // delete_file the path stays empty and the file is never looked at. An unknown id also leaves it
  // empty; the delete then reports that as not found.
  if (delete_file) {
    auto found = on_connection(pool_, kQueryFailed, [&](Connection& connection) {
      return query_optional_text(connection, "SELECT file_path FROM ebooks_library WHERE id = ?",
                                 id);
    });
    if (!found) {
      return fail(found.error());
    }
    path = std::move(*found);
  }
  if (path) {
    // Books of one title once shared a file: it stays while another entry names it.
    auto other = on_connection(pool_, kQueryFailed, [&](Connection& connection) {
      return query_optional_text(
          connection, "SELECT id FROM ebooks_library WHERE file_path = ? AND id != ? LIMIT 1",
          *path, id);
    });
    if (!other) {
      return fail(other.error());
    }
    in_use = other->has_value();
  }

  auto deleted = on_connection(pool_, kDeleteFailed, [&](Connection& connection) {
    return execute(connection, "DELETE FROM ebooks_library WHERE id = ?", id);
  });
  if (!deleted) {
    return fail(deleted.error());
  }
  // Checked before the file is touched, so a failed or empty delete leaves the file in place.
  if (auto present = require_changed(*deleted, kEbookNotFound, id); !present) {
    return fail(present.error());
  }

  std::error_code error;
  // The error code keeps exists from throwing; a path that cannot be examined counts as absent.
  // This comes before the in_use test, so a shared file that is already gone is not reported as
  // kept.
  if (!path || !std::filesystem::exists(*path, error)) {
    return DeletedEbookFile::NotKept;
  }
  if (in_use) {
    LOG_INFO(kLogTarget, "Kept ebook file {}: another library entry uses it", *path);
    return DeletedEbookFile::KeptInUse;
  }
  // Removed as a file: a directory at the path is left alone and reported.
  if (::unlink(path->c_str()) != 0) {
    // The row is already gone by now, so a failed removal is only logged and the call still
    // succeeds.
    LOG_WARN(kLogTarget, "Failed to delete ebook file {}: {}", *path,
             std::system_category().message(errno));
  }
  return DeletedEbookFile::NotKept;
}

}  // namespace tessarine::storage

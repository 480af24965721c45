/*
 * Wraps SQLite handles so that they are closed or finalized on every path, and turns result codes
 * into message texts. Connection::open gives a configured connection, prepare makes a Statement
 * from it, and the statement is bound, stepped and read by column. A statement keeps the raw
 * database handle to fetch its messages. Nothing here resets a statement, so all parameters must
 * be bound before the first step.
 */
#include "storage/sqlite.hpp"

#include <sqlite3.h>

namespace tessarine::storage {

namespace {

// Copies the text at once, because SQLite may overwrite its buffer on the next call on the handle.
// A null handle means that not even the connection object could be allocated.
std::string message_of(sqlite3* db) {
  const char* text = db != nullptr ? sqlite3_errmsg(db) : nullptr;
  return text != nullptr ? std::string(text) : std::string("out of memory");
}

}  // namespace

// The v2 form puts off the real close while statements are still unfinalized, where sqlite3_close
// would refuse.
void Connection::Closer::operator()(sqlite3* db) const {
  sqlite3_close_v2(db);
}

SqlValue<Connection> Connection::open(const std::filesystem::path& path, int busy_timeout_ms) {
  sqlite3* raw = nullptr;
  // A plain file name (no URI parsing), so nothing in the path can change how the file is opened.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  // NOMUTEX drops SQLite's own lock on the connection, which is why two threads must not use one
  // at the same time.
  const int code = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // SQLite usually hands back a handle even when opening fails, so it gets its owner before the
  // code is checked.
  Connection connection(raw);
  if (code != SQLITE_OK) {
    return std::unexpected(raw != nullptr ? message_of(raw) : std::string(sqlite3_errstr(code)));
  }
  sqlite3_extended_result_codes(raw, 1);
  // Set before the first statements, so that they too wait for a lock.
  sqlite3_busy_timeout(raw, busy_timeout_ms);
  // SQLite keeps this setting per connection and not in the file, so each new connection has to
  // repeat it.
  if (auto done = connection.execute_script("PRAGMA foreign_keys = ON;"); !done) {
    return std::unexpected(done.error());
  }
  if (auto done = connection.execute_script("SELECT count(*) FROM sqlite_master;"); !done) {
    return std::unexpected(done.error());
  }
  return connection;
}

SqlResult Connection::execute_script(const char* sql) {
  char* error = nullptr;
  const int code = sqlite3_exec(db_.get(), sql, nullptr, nullptr, &error);
  if (code != SQLITE_OK) {
    // The text belongs to SQLite's allocator: it is copied first, then released with sqlite3_free,
    // which accepts null.
    std::string text = error != nullptr ? std::string(error) : message_of(db_.get());
    sqlite3_free(error);
    return std::unexpected(std::move(text));
  }
  return {};
}

// The length is passed along, so `sql` needs no terminating NUL. Only the first statement in the
// text is compiled; scripts go through execute_script.
SqlValue<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  const int code =
      sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  Statement statement(db_.get(), raw);
  if (code != SQLITE_OK) {
    return std::unexpected(message_of(db_.get()));
  }
  return statement;
}

std::int64_t Connection::changes() const {
  return sqlite3_changes64(db_.get());
}

std::string Connection::last_error() const {
  return message_of(db_.get());
}

void Statement::Finalizer::operator()(sqlite3_stmt* statement) const {
  sqlite3_finalize(statement);
}

SqlResult Statement::check_bind(int code) {
  if (code != SQLITE_OK) {
    return std::unexpected(message_of(db_));
  }
  return {};
}

// SQLITE_TRANSIENT makes SQLite copy the bytes before returning, so the caller's buffer may be
// gone by the time of step.
SqlResult Statement::bind(int index, std::string_view text) {
  return check_bind(sqlite3_bind_text64(statement_.get(), index, text.data(), text.size(),
                                        SQLITE_TRANSIENT, SQLITE_UTF8));
}

SqlResult Statement::bind(int index, std::int64_t value) {
  return check_bind(sqlite3_bind_int64(statement_.get(), index, value));
}

SqlResult Statement::bind(int index, std::span<const std::uint8_t> bytes) {
  return check_bind(
      sqlite3_bind_blob64(statement_.get(), index, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
}

SqlResult Statement::bind_null(int index) {
  return check_bind(sqlite3_bind_null(statement_.get(), index));
}

// Only an absent value becomes NULL; an empty string is bound as empty text.
SqlResult Statement::bind(int index, const std::optional<std::string>& text) {
  return text ? bind(index, std::string_view(*text)) : bind_null(index);
}

SqlResult Statement::bind(int index, std::optional<std::int64_t> value) {
  return value ? bind(index, *value) : bind_null(index);
}

SqlValue<StepResult> Statement::step() {
  const int code = sqlite3_step(statement_.get());
  if (code == SQLITE_ROW) {
    return StepResult::Row;
  }
  if (code == SQLITE_DONE) {
    return StepResult::Done;
  }
  return std::unexpected(message_of(db_));
}

// Rows the statement produces are stepped over and dropped.
SqlResult Statement::run() {
  while (true) {
    auto stepped = step();
    if (!stepped) {
      return std::unexpected(stepped.error());
    }
    if (*stepped == StepResult::Done) {
      return {};
    }
  }
}

int Statement::column_count() const {
  return sqlite3_column_count(statement_.get());
}

// The view points into memory owned by the statement and must not outlive it.
std::string_view Statement::column_name(int index) const {
  const char* name = sqlite3_column_name(statement_.get(), index);
  return name != nullptr ? std::string_view(name) : std::string_view();
}

bool Statement::is_null(int index) const {
  return column_type(index) == SQLITE_NULL;
}

// Ask for the type, or is_null, before reading the value: a converting read leaves the type
// undefined.
int Statement::column_type(int index) const {
  return sqlite3_column_type(statement_.get(), index);
}

std::int64_t Statement::column_int64(int index) const {
  return sqlite3_column_int64(statement_.get(), index);
}

// The size is asked for after the text, since fetching the text may convert the value and change
// its length. NULL reads as an empty string.
std::string Statement::column_text(int index) const {
  const auto* text = sqlite3_column_text(statement_.get(), index);
  const int size = sqlite3_column_bytes(statement_.get(), index);
  return text != nullptr ? std::string(reinterpret_cast<const char*>(text), size) : std::string();
}

// SQLite returns a null pointer for a zero-length blob too, so that and NULL both give an empty
// vector.
std::vector<std::uint8_t> Statement::column_blob(int index) const {
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_.get(), index));
  const int size = sqlite3_column_bytes(statement_.get(), index);
  return data != nullptr ? std::vector<std::uint8_t>(data, data + size)
                         : std::vector<std::uint8_t>();
}

}  // namespace tessarine::storage

// Thin RAII wrappers over the SQLite C API: one open connection and one prepared statement.
// Values are bound as parameters only; SQL text never carries outside input.
// A Connection is used by one thread at a time (the pool hands it out exclusively); a
// Statement must not outlive the Connection it was prepared on. Failures are the database's
// own message text.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace tessarine::storage {

// The database's message for a failed call.
using SqlResult = std::expected<void, std::string>;
template <class T>
using SqlValue = std::expected<T, std::string>;

class Statement;

class Connection {
 public:
  // Opens (creating when missing) the file for reading and writing, enforces foreign keys, waits
  // up to `busy_timeout_ms` for locks of other connections, and reads the schema once so that a
  // file that is not a database fails here rather than at the first query.
  static SqlValue<Connection> open(const std::filesystem::path& path, int busy_timeout_ms);

  Connection(Connection&&) noexcept = default;
  Connection& operator=(Connection&&) noexcept = default;

  // Runs one or more statements without parameters (schema text, transaction control).
  SqlResult execute_script(const char* sql);
  SqlValue<Statement> prepare(std::string_view sql);
  // Rows changed by the last INSERT, UPDATE or DELETE on this connection.
  std::int64_t changes() const;
  std::string last_error() const;
  sqlite3* raw() const { return db_.get(); }

 private:
  struct Closer {
    void operator()(sqlite3* db) const;
  };
  explicit Connection(sqlite3* db) : db_(db) {}
  std::unique_ptr<sqlite3, Closer> db_;
};

enum class StepResult { Row, Done };

class Statement {
 public:
  Statement(Statement&&) noexcept = default;
  Statement& operator=(Statement&&) noexcept = default;

  // Parameters are 1-based, as in SQL's "?" order.
  SqlResult bind(int index, std::string_view text);
  SqlResult bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  SqlResult bind(int index, std::int64_t value);
  SqlResult bind(int index, std::span<const std::uint8_t> bytes);
  SqlResult bind_null(int index);
  SqlResult bind(int index, const std::optional<std::string>& text);
  SqlResult bind(int index, std::optional<std::int64_t> value);

  SqlValue<StepResult> step();
  // Steps to the end; fails on the first error.
  SqlResult run();

  // Column access on the current row, by position.
  int column_count() const;
  std::string_view column_name(int index) const;
  bool is_null(int index) const;
  // SQLITE_INTEGER, SQLITE_TEXT, ... of the current row's value.
  int column_type(int index) const;
  std::int64_t column_int64(int index) const;
  std::string column_text(int index) const;
  std::vector<std::uint8_t> column_blob(int index) const;

 private:
  friend class Connection;
  struct Finalizer {
    void operator()(sqlite3_stmt* statement) const;
  };
  Statement(sqlite3* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}
  SqlResult check_bind(int code);

  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, Finalizer> statement_;
};

}  // namespace tessarine::storage

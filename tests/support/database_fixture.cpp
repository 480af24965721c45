/*
 * Opens a migrated database through the manager and keeps a separate connection to the same file
 * for raw SQL. Tests change data through one and look at it through the other, so both see only
 * what has been committed. Failures are thrown as exceptions, which end the test at once.
 */
#include "support/database_fixture.hpp"

#include <stdexcept>
#include <utility>

namespace tessarine::testing {

DatabaseFixture::DatabaseFixture(storage::PoolOptions options)
    : db_path_(dir_.path() / "data" / "tessarine.db") {
  // The manager goes first: it creates the "data" directory and the schema, so the side connection
  // finds the tables in place.
  auto opened = storage::DatabaseManager::open_at(db_path_, options);
  if (!opened) {
    throw std::runtime_error(opened.error().display());
  }
  manager_ = *opened;
  auto side = storage::Connection::open(db_path_, storage::kBusyTimeoutMs);
  if (!side) {
    throw std::runtime_error(side.error());
  }
  side_.emplace(std::move(*side));
}

void DatabaseFixture::exec(const std::string& sql) {
  if (auto done = side_->execute_script(sql.c_str()); !done) {
    throw std::runtime_error(done.error() + " in: " + sql);
  }
}

namespace {

// Runs `sql` and reads the first column of its first row with `read`; NULL or no row: nullopt.
template <class Read>
auto first_value(storage::Connection& connection, const std::string& sql, Read read)
    -> std::optional<decltype(read(std::declval<storage::Statement&>()))> {
  // Only the first row is looked at; further rows are ignored.
  auto statement = connection.prepare(sql);
  if (!statement) {
    throw std::runtime_error(statement.error());
  }
  auto stepped = statement->step();
  if (!stepped) {
    throw std::runtime_error(stepped.error());
  }
  // The order matters: a column can be tested for NULL only once the step has given a row.
  if (*stepped == storage::StepResult::Done || statement->is_null(0)) {
    return std::nullopt;
  }
  return read(*statement);
}

}  // namespace

// An empty text comes back as an empty string, distinct from the nullopt for NULL.
std::optional<std::string> DatabaseFixture::scalar_text(const std::string& sql) {
  return first_value(*side_, sql, [](storage::Statement& row) { return row.column_text(0); });
}

std::optional<std::int64_t> DatabaseFixture::scalar_int(const std::string& sql) {
  return first_value(*side_, sql, [](storage::Statement& row) { return row.column_int64(0); });
}

// An id that matches no row changes nothing and raises no error, so a mistyped id goes unnoticed
// here.
void DatabaseFixture::set_history_created_at(const std::string& id, std::int64_t seconds) {
  exec("UPDATE conversion_history SET created_at = " + std::to_string(seconds) + " WHERE id = '" +
       id + "'");
}

void DatabaseFixture::set_ebook_created_at(const std::string& id, std::int64_t seconds) {
  exec("UPDATE ebooks_library SET created_at = " + std::to_string(seconds) + " WHERE id = '" + id +
       "'");
}

}  // namespace tessarine::testing

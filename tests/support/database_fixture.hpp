// A real tessarine.db in a fresh temporary directory, with a side connection for arranging rows
// the way a test needs them (timestamps, raw column values) and reading them back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "storage/database.hpp"
#include "storage/sqlite.hpp"
#include "support/temp_dir.hpp"

namespace tessarine::testing {

class DatabaseFixture {
 public:
  explicit DatabaseFixture(storage::PoolOptions options = {});

  storage::DatabaseManager& db() { return *manager_; }
  std::shared_ptr<storage::DatabaseManager> shared() { return manager_; }
  const std::filesystem::path& db_path() const { return db_path_; }
  TempDir& dir() { return dir_; }

  // Runs SQL on the side connection; throws std::runtime_error on failure.
  void exec(const std::string& sql);
  // The first column of the first row, as text (NULL and no row give nullopt).
  std::optional<std::string> scalar_text(const std::string& sql);
  std::optional<std::int64_t> scalar_int(const std::string& sql);

  void set_history_created_at(const std::string& id, std::int64_t seconds);
  void set_ebook_created_at(const std::string& id, std::int64_t seconds);

 private:
  TempDir dir_;
  std::filesystem::path db_path_;
  std::shared_ptr<storage::DatabaseManager> manager_;
  std::optional<storage::Connection> side_;
};

}  // namespace tessarine::testing

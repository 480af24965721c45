// The schema's one embedded migration (version 1, "initial") and the runner that checks and
// applies it, recording what it applied in its own bookkeeping table in the same file.
// Runs on one connection; failures are the runner's message texts.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "storage/sqlite.hpp"

namespace tessarine::storage {

inline constexpr const char* kMigrationTable = "_tessarine_migrations";

struct EmbeddedMigration {
  std::int64_t version;
  std::string_view description;
  std::string_view sql;
};

// Version 1: the tables drafts, conversion_history and ebooks_library with their indexes.
const EmbeddedMigration& initial_migration();

// SHA-384 of the migration text, as stored in the bookkeeping table.
std::array<std::uint8_t, 48> migration_checksum(std::string_view sql);

// Creates the bookkeeping table when missing, refuses a partially applied, missing or modified
// migration, and applies the embedded migration once (schema and bookkeeping row in one
// transaction).
SqlResult run_migrations(Connection& connection);

}  // namespace tessarine::storage

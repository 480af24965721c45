/*
 * Unwraps the opened database manager for start-up; a failure ends the process here through
 * std::exit, so the caller needs no error path.
 */
#include "main/startup_database.hpp"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

namespace tessarine::startup {

std::shared_ptr<storage::DatabaseManager> open_database_at_startup() {
  auto manager = storage::DatabaseManager::open();
  if (!manager) {
    fmt::print(stderr, "Failed to initialize database manager: {}\n", manager.error().display());
    std::fflush(stderr);
    std::exit(1);
  }
  return std::move(*manager);
}

}  // namespace tessarine::startup

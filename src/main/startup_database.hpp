// The database step of start-up: opens and migrates tessarine.db, or ends the process.
#pragma once

#include <memory>

#include "storage/database.hpp"

namespace tessarine::startup {

// Blocking. On failure prints "Failed to initialize database manager: {}" (the error's display
// text) to standard error and exits with status 1; it never returns without a manager.
std::shared_ptr<storage::DatabaseManager> open_database_at_startup();

}  // namespace tessarine::startup

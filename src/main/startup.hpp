// The program's start-up steps, each one small call so main reads as the fixed order.
// Every function runs on the main thread before any other thread exists. A step that fails
// prints its message to standard error and answers false; main then exits with status 1.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "infrastructure/concurrency.hpp"
#include "infrastructure/config.hpp"
#include "infrastructure/instance_claim.hpp"
#include "infrastructure/logging.hpp"
#include "storage/database.hpp"

namespace tessarine::startup {

// Before every step: a write to a closed pipe or socket (standard output piped into a program
// that has exited) fails with EPIPE instead of killing the process.
void ignore_broken_pipes();
// Step 1 (Xlib threads) is xlib_threads_step() in main/xlib_threads.hpp.
// Sets WEBKIT_DISABLE_DMABUF_RENDERER and WEBKIT_DISABLE_COMPOSITING_MODE to "1" where absent
// (an empty value counts as present).
void webview_environment_step();
// How long a later launch waits for the program that holds the data directory to answer.
inline constexpr std::chrono::seconds kHandOverPatience{5};
inline constexpr std::string_view kAlreadyRunningText =
    "Tessarine is already running, but it does not answer. Close it and try again.";

// What a launch does about the program that may already run on its data directory.
struct InstanceOutcome {
  // Held for the life of the process; nothing when there is no data directory or it could not
  // be claimed (then start-up goes on as before).
  std::optional<infrastructure::InstanceClaim> claim;
  // Set when this launch ends here: 0 after the running program brought its window forward,
  // 1 after kAlreadyRunningText on standard error when it did not answer within `patience`.
  std::optional<int> exit_status;
};
// Before any step that writes a file: one program per data directory. A launch that finds the
// directory held asks the holder to bring its window forward and touches no file.
InstanceOutcome instance_claim_step(std::chrono::milliseconds patience = kHandOverPatience);
// init_config, then the one read of CONFIG: the record every later step and command is handed.
// Prints "Failed to initialize config: {}" and answers null on failure.
infrastructure::config::SharedConfig configuration_step();
// The idle controller, shared for the life of the process.
std::shared_ptr<infrastructure::concurrency::ConcurrencyController> controller_step();
// After the settings step: removes what a killed earlier run left behind, the temporary files
// of the product directory (a copy of settings.json holds the encrypted key) and the page-range
// copies in the system's temporary directory. Never fails; creates nothing.
void leftovers_step();

// After the database step: the working folders under the sessions root that nothing can use
// any more go (unless the configuration keeps temporary files): those of direct conversions and
// of preview preparations that ended before their OCR reading was saved, whatever their history
// rows say. A preparation's row still "processing" is marked "failed". Leaves alone every
// session that can be resumed or edited, and a folder whose conversion still runs in another
// instance. Never fails.
void abandoned_working_folders_step(storage::DatabaseManager& database,
                                    const infrastructure::config::AppConfig& config);

// Both targets (standard output and the log file), the level from the configuration.
infrastructure::LogSettings log_settings_for(const infrastructure::config::AppConfig& config);
// Installs logging from `config`; for the shell's start, never before steps 1 to 6 succeeded.
void logging_step(const infrastructure::config::AppConfig& config);

}  // namespace tessarine::startup

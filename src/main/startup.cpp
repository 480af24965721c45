/*
 * Carries out the single start-up steps. The instance claim belongs before the steps that write,
 * and the configuration step yields the record that the folder clean-up and logging take as an
 * argument; the clean-up also needs the open database. Messages go straight to standard error,
 * because logging is installed last, once the shell has started.
 */
#include "main/startup.hpp"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "infrastructure/leftovers.hpp"
#include "infrastructure/paths.hpp"
#include "pdf/prepare_upload.hpp"
#include "pdf/preview/abandoned_preparation.hpp"

namespace tessarine::startup {
namespace {

void print_error_line(const std::string& line) {
  std::fputs((line + "\n").c_str(), stderr);
}

}  // namespace

void ignore_broken_pipes() {
  ::signal(SIGPIPE, SIG_IGN);
}

void webview_environment_step() {
  // Overwrite flag 0: a value set by the user, even an empty one, is kept.
  ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
}

InstanceOutcome instance_claim_step(std::chrono::milliseconds patience) {
  const auto directory = infrastructure::product_data_dir();
  if (!directory) {
    return {};  // the configuration step reports the missing data directory
  }
  auto outcome = infrastructure::claim_or_hand_over(*directory, patience);
  if (!outcome) {
    print_error_line(
        fmt::format("Tessarine could not claim its data directory: {}", outcome.error().display()));
    return {};
  }
  if (std::holds_alternative<infrastructure::HandedOver>(*outcome)) {
    return {std::nullopt, 0};
  }
  if (std::holds_alternative<infrastructure::NoAnswer>(*outcome)) {
    print_error_line(std::string(kAlreadyRunningText));
    return {std::nullopt, 1};
  }
  // A claim whose hand-over socket failed is still kept: this launch goes on, and only later
  // launches get no answer.
  auto& claim = std::get<infrastructure::InstanceClaim>(*outcome);
  if (!claim.hand_over_error().empty()) {
    print_error_line(
        fmt::format("Tessarine cannot answer a later launch: {}", claim.hand_over_error()));
  }
  return {std::move(claim), std::nullopt};
}

infrastructure::config::SharedConfig configuration_step() {
  if (auto initialized = infrastructure::config::init_config(); !initialized) {
    print_error_line(fmt::format("Failed to initialize config: {}", initialized.error().message));
    return nullptr;
  }
  // CONFIG is read only after init_config succeeded; the new const object is what later steps
  // share.
  return std::make_shared<const infrastructure::config::AppConfig>(
      infrastructure::config::CONFIG.get());
}

std::shared_ptr<infrastructure::concurrency::ConcurrencyController> controller_step() {
  return infrastructure::concurrency::ConcurrencyController::create();
}

void leftovers_step() {
  // Without a product directory only the page copies are cleaned up, since they lie elsewhere.
  if (auto product_directory = infrastructure::product_data_dir()) {
    infrastructure::remove_stale_temporary_files(*product_directory);
  }
  pdf::remove_orphaned_page_copies();
}

void abandoned_working_folders_step(storage::DatabaseManager& database,
                                    const infrastructure::config::AppConfig& config) {
  // The flag is inverted: with keep_temp_files set the call gets false. Any ids it returns still
  // have their rows marked below.
  const std::vector<std::string> abandoned =
      pdf::preview::abandoned_working_folders(!config.debug.keep_temp_files);
  if (abandoned.empty()) {
    return;
  }
  // The folders are dealt with before this read, so a failure here only leaves rows at
  // "processing".
  auto rows = database.get_conversion_history(std::nullopt);
  if (!rows) {
    return;
  }
  // A preview's folder is named by its history row; a direct conversion's by no row.
  for (const storage::ConversionHistory& row : *rows) {
    // Both tests are needed. A row with another status keeps it although its folder is listed, and
    // a processing row whose folder is not listed may belong to a conversion that still runs or
    // can be resumed. With a and b abandoned and the rows a processing, b failed and c processing,
    // only a is updated.
    if (row.status == "processing" &&
        std::find(abandoned.begin(), abandoned.end(), row.id) != abandoned.end()) {
      (void)database.update_conversion_history(
          row.id, "failed", std::nullopt, std::nullopt,
          std::string("The conversion ended before the OCR reading was saved"));
    }
  }
}

infrastructure::LogSettings log_settings_for(const infrastructure::config::AppConfig& config) {
  infrastructure::LogSettings settings;
  settings.level = infrastructure::parse_log_level(config.logging.level);
  settings.to_stdout = true;
  settings.file = infrastructure::log_file_path();
  return settings;
}

void logging_step(const infrastructure::config::AppConfig& config) {
  infrastructure::init_logging(log_settings_for(config));
}

}  // namespace tessarine::startup

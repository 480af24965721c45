// The update commands: `check_for_updates` asks the shell's self-update facility for a newer
// release and describes it; `install_update` downloads, verifies and installs it, reporting
// progress as `update-download-progress` events, and restarts the program. Blocking, so both
// run as async commands. Neither fails as a command: failures are answers with `success` false.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app_handle.hpp"
#include "app/updater.hpp"

namespace tessarine::app {

// "2025-03-01 9:05:00.0 +00:00:00": the release time as the interface receives it.
std::string format_release_time(const ReleaseTime& time);

// The UpdateResponse.
nlohmann::ordered_json check_for_updates(AppHandle& app);

// Admits one install at a time: two windows may offer "Update now" at once, and two installs
// would work on the same names in the installation folder.
class UpdateInstallSlot {
 public:
  bool try_take() { return !taken_.exchange(true); }
  void give_back() { taken_.store(false); }

 private:
  std::atomic<bool> taken_{false};
};

// The InstallUpdateResponse of a failure. After a successful install the program restarts and
// this does not return; nullopt only when a test's shell accepted the restart and returned.
// While another install holds `slot`, answers at once and changes nothing.
std::optional<nlohmann::ordered_json> install_update(AppHandle& app, UpdateInstallSlot& slot);

// The progress of one download, turned into events: per whole percent when the size is known,
// per 512 KiB otherwise, and one "installing" event at the end. One instance per install;
// on_chunk and on_complete are called from the download's thread, in order.
class DownloadProgress {
 public:
  using Emit = std::function<void(const nlohmann::json& payload)>;
  explicit DownloadProgress(Emit emit) : emit_(std::move(emit)) {}

  void on_chunk(std::uint64_t length, std::optional<std::uint64_t> total);
  void on_complete();

 private:
  Emit emit_;
  std::uint64_t downloaded_ = 0;
  std::uint32_t last_percent_ = 0;
};

}  // namespace tessarine::app

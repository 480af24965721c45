/*
 * Checks for a new release and installs it, answering in JSON. A check only describes the release;
 * an install looks it up again, downloads it and restarts, so it does not depend on an earlier
 * check. One slot admits a single installation at a time, and DownloadProgress thins the updater's
 * chunk calls out into events. Failures become answers with success false, and an install answers
 * nothing only when the restart reported no error.
 */
#include "main/update_commands.hpp"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "infrastructure/logging.hpp"

namespace tessarine::app {
namespace {

constexpr std::string_view kLogTarget = "tessarine";
constexpr std::uint64_t kUnknownSizeStep = 524288;  // one event per 512 KiB without a size

// Sets all keys in a fixed order, so that each answer to a check has the same shape. For a found
// release check_for_updates overwrites the defaults, and a detail the release lacks stays null.
nlohmann::ordered_json update_response(bool success, std::string message) {
  nlohmann::ordered_json answer;
  answer["success"] = success;
  answer["message"] = std::move(message);
  answer["available"] = false;
  answer["required"] = false;
  answer["version"] = nullptr;
  answer["body"] = nullptr;
  answer["date"] = nullptr;
  answer["manual_download_url"] = nullptr;
  return answer;
}

nlohmann::ordered_json install_failure(std::string message) {
  nlohmann::ordered_json answer;
  answer["success"] = false;
  answer["message"] = std::move(message);
  return answer;
}

// Only the JSON value true counts; "true", 1 or a missing key do not.
bool marked_required(const nlohmann::json& manifest) {
  if (!manifest.is_object())
    return false;
  const auto it = manifest.find("required");
  return it != manifest.end() && it->is_boolean() && it->get<bool>();
}

std::uint32_t percent_of(std::uint64_t downloaded, std::uint64_t total) {
  // An announced size of 0 counts as finished, which also keeps the division below from dividing
  // by zero.
  if (total == 0)
    return 100;
  // The quotient first, then times 100: 29 of 100 gives 28, as the interface expects.
  const double share = static_cast<double>(downloaded) / static_cast<double>(total) * 100.0;
  // More bytes than announced, such as 120 of 100, are held at 100; the cast then cuts off the
  // fraction.
  return static_cast<std::uint32_t>(std::clamp(share, 0.0, 100.0));
}

}  // namespace

std::string format_release_time(const ReleaseTime& time) {
  // Padded to nine digits so that leading zeros keep their place, then stripped of trailing zeros
  // down to one digit: 120000000 gives "12", 5000000 gives "005" and 0 gives "0".
  std::string fraction = fmt::format("{:09}", time.nanosecond);
  while (fraction.size() > 1 && fraction.back() == '0')
    fraction.pop_back();
  // The sign is written once, so the parts come from the absolute value: -12600 gives "-03:30:00".
  // With the signed value the minutes would carry a minus too.
  const int offset = std::abs(time.offset_seconds);
  return fmt::format("{:04}-{:02}-{:02} {}:{:02}:{:02}.{} {}{:02}:{:02}:{:02}", time.year,
                     time.month, time.day, time.hour, time.minute, time.second, fraction,
                     time.offset_seconds < 0 ? '-' : '+', offset / 3600, offset / 60 % 60,
                     offset % 60);
}

void DownloadProgress::on_chunk(std::uint64_t length, std::optional<std::uint64_t> total) {
  const std::uint64_t before = downloaded_;
  const std::uint64_t downloaded = before + length;
  // Counted before the decision to send, so a chunk without an event still adds to the next
  // figure.
  downloaded_ = downloaded;
  nlohmann::json payload;
  payload["phase"] = "downloading";
  payload["downloaded"] = downloaded;
  if (total) {
    const std::uint32_t percent = percent_of(downloaded, *total);
    // An event needs a rise in whole percent: after 28, another 28 is dropped and 29 passes. 100
    // passes each time, even when it was sent before.
    if (percent != 100 && percent <= last_percent_)
      return;
    last_percent_ = percent;
    LOG_INFO(kLogTarget, "Update download progress: {}%", percent);
    payload["total"] = *total;
    payload["percent"] = percent;
  } else {
    // The remainder is below the chunk's length just when this chunk reached or crossed a multiple
    // of the step. From 524000, a chunk of 1000 gives 525000 with remainder 712, so an event goes
    // out; from 400000 the remainder is 401000 and nothing is sent. The first chunk skips this
    // test.
    if (before != 0 && downloaded % kUnknownSizeStep >= length)
      return;
    payload["total"] = nullptr;
    payload["percent"] = nullptr;
  }
  emit_(payload);
}

void DownloadProgress::on_complete() {
  LOG_INFO(kLogTarget, "Update download completed");
  const std::uint64_t downloaded = downloaded_;
  nlohmann::json payload;
  payload["phase"] = "installing";
  payload["downloaded"] = downloaded;
  // The announced size is not stored, so the bytes counted stand in for the total; with none
  // counted it is null.
  payload["total"] = downloaded == 0 ? nlohmann::json(nullptr) : nlohmann::json(downloaded);
  payload["percent"] = 100;
  emit_(payload);
}

nlohmann::ordered_json check_for_updates(AppHandle& app) {
  LOG_INFO(kLogTarget, "Checking for updates...");
  auto updater = app.updater();
  if (!updater) {
    LOG_ERROR(kLogTarget, "Failed to get updater: {}", updater.error());
    return update_response(false, fmt::format("Updater not available: {}", updater.error()));
  }
  auto release = (*updater)->check();
  if (!release) {
    LOG_ERROR(kLogTarget, "Failed to check for updates: {}", release.error());
    return update_response(false, fmt::format("Failed to check for updates: {}", release.error()));
  }
  // Finding no release is a success, told apart from a found one by "available" staying false.
  if (!*release) {
    LOG_INFO(kLogTarget, "No updates available");
    return update_response(true, "You're using the latest version");
  }
  const UpdateRelease& found = **release;
  LOG_INFO(kLogTarget, "Update available: version {}", found.version);
  auto answer = update_response(true, "Update available");
  answer["available"] = true;
  answer["required"] = marked_required(found.raw);
  answer["version"] = found.version;
  if (found.notes)
    answer["body"] = *found.notes;
  if (found.date)
    answer["date"] = format_release_time(*found.date);
  if (found.manual_download_url)
    answer["manual_download_url"] = *found.manual_download_url;
  return answer;
}

std::optional<nlohmann::ordered_json> install_update(AppHandle& app, UpdateInstallSlot& slot) {
  LOG_INFO(kLogTarget, "Installing update...");
  // Taken before the updater is asked for, so two requests cannot both download. A refusal returns
  // before the guard below exists and therefore does not free the slot of the running
  // installation.
  if (!slot.try_take()) {
    LOG_WARN(kLogTarget, "An update is already being installed; this request is refused");
    return install_failure("An update is already being installed. Wait for it to finish.");
  }
  // A restart does not return, so the slot stays taken until the process ends.
  struct GiveBack {
    UpdateInstallSlot& slot;
    ~GiveBack() { slot.give_back(); }
  } give_back{slot};
  auto updater = app.updater();
  if (!updater) {
    LOG_ERROR(kLogTarget, "Failed to get updater for installation: {}", updater.error());
    return install_failure(fmt::format("Updater not available: {}", updater.error()));
  }
  // Looked up anew, so the version installed is the one offered now, which may differ from the one
  // shown earlier.
  auto release = (*updater)->check();
  if (!release) {
    LOG_ERROR(kLogTarget, "Failed to check for updates before installing: {}", release.error());
    return install_failure(fmt::format("Failed to check for updates: {}", release.error()));
  }
  if (!*release)
    return install_failure("No updates available to install");
  LOG_INFO(kLogTarget, "Downloading and installing update: version {}", (*release)->version);

  // A failed emit is ignored: the download goes on without its progress display.
  DownloadProgress progress([&app](const nlohmann::json& payload) {
    (void)app.emit("update-download-progress", payload);
  });
  // The callbacks refer to the local progress object, so they may run only until this function
  // returns.
  auto installed = (*updater)->download_and_install(
      **release,
      [&progress](std::uint64_t length, std::optional<std::uint64_t> total) {
        progress.on_chunk(length, total);
      },
      [&progress] { progress.on_complete(); });
  if (!installed) {
    LOG_ERROR(kLogTarget, "Failed to install update: {}", installed.error());
    return install_failure(fmt::format("Failed to install update: {}", installed.error()));
  }
  LOG_INFO(kLogTarget, "Update installed successfully, restarting...");
  if (auto restarted = (*updater)->restart(); !restarted) {
    // The new version is in place and starts next time; say so rather than claim a failure.
    LOG_ERROR(kLogTarget, "Failed to restart after the update: {}", restarted.error());
    return install_failure(fmt::format(
        "The update was installed, but the application could not restart: {}. Start it again "
        "to use the new version.",
        restarted.error()));
  }
  // The empty optional is the one outcome without JSON; each refusal or failure above returns an
  // answer.
  return std::nullopt;
}

}  // namespace tessarine::app

// The self-update facility as the commands see it: check for a newer release, download and
// install it, restart. The shell builds it from the compiled-in endpoint and public key
// (AppHandle::updater); tests build it with their own host and key.
//
// Thread rules: check and download_and_install block and run on a task, never on the main
// thread; one updater may serve several calls at once. Failures are plain display texts.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tessarine::app {

// A release's publication time as the manifest gives it: the date and time of day in the
// zone of the stated UTC offset.
struct ReleaseTime {
  int year = 0;
  unsigned month = 1;
  unsigned day = 1;
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;
  std::uint32_t nanosecond = 0;
  int offset_seconds = 0;  // east of UTC is positive
};

// A newer release for this platform, as the manifest describes it.
struct UpdateRelease {
  std::string version;
  std::optional<std::string> notes;
  std::optional<ReleaseTime> date;
  nlohmann::json raw;  // the whole manifest as received
  std::string download_url;
  std::string signature;            // the minisign signature text of the download
  std::uint64_t size = 0;           // the download's exact length in bytes
  std::optional<std::string> page;  // the release's page for people, when the manifest names one
  // Set when this copy cannot install the release itself (it does not run from a versioned
  // installation, or may not write there): where the user gets it by hand.
  std::optional<std::string> manual_download_url;
};

class Updater {
 public:
  // Chunk length in bytes, and the total the response declared (if it did).
  using ChunkCallback =
      std::function<void(std::uint64_t length, std::optional<std::uint64_t> declared_total)>;
  using CompletionCallback = std::function<void()>;

  virtual ~Updater() = default;

  // The newest release when it is newer than the running version; nullopt when it is not.
  virtual std::expected<std::optional<UpdateRelease>, std::string> check() = 0;

  // Downloads the release, calling `on_chunk` for every chunk in order and `on_complete` once
  // after the last one, then verifies the signature and installs. Nothing of the installed
  // program changes unless every step succeeded.
  virtual std::expected<void, std::string> download_and_install(
      const UpdateRelease& release, const ChunkCallback& on_chunk,
      const CompletionCallback& on_complete) = 0;

  // Starts the installed program in place of this one. Returns only when that failed.
  virtual std::expected<void, std::string> restart() = 0;
};

}  // namespace tessarine::app

// The self-update facility: fetches the manifest from the configured endpoint, compares its
// version with the running one, downloads the release for this platform into the
// installation's root, verifies its minisign signature with the configured public key and
// installs it as a new versioned folder (installation.hpp). A release whose signed comment does
// not name its archive and version (signed_release.hpp) is neither offered nor downloaded; a
// download that is cut short, larger than the manifest declares, or not signed by the key is
// deleted and never installed. A copy that cannot install a release itself is offered it for
// download by hand (its release page, else the archive).
//
// Thread rules: an updater holds only its settings; its calls may run on any thread, each with
// its own transfer. Errors are display texts.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/updater.hpp"

namespace tessarine::updater {

using StartProgram =
    std::function<std::expected<void, std::string>(const std::filesystem::path& program)>;

struct UpdaterSettings {
  std::string endpoint;    // the manifest's address; https only
  std::string public_key;  // Base64 of the minisign public-key text
  std::string current_version;
  std::string platform;  // the manifest's key for this build, see this_platform()
  // Lets the endpoint and the downloads use http on a loopback host (tests only).
  bool allow_loopback_http = false;
  std::filesystem::path program;  // the running program, as /proc/self/exe names it
  StartProgram start_program;     // replaces this process with `program`; returns on failure
  std::uint64_t max_download_size = std::uint64_t{1} << 30;
  std::uint64_t max_unpacked_size = std::uint64_t{4} << 30;
  std::chrono::milliseconds manifest_timeout{std::chrono::seconds(30)};
  std::chrono::milliseconds download_timeout{std::chrono::minutes(30)};
};

// "linux-x86_64", "linux-aarch64", ...: the manifest's name for what this build runs on.
std::string this_platform();

// Fails when the endpoint is not an allowed address or the public key does not parse.
std::expected<std::shared_ptr<app::Updater>, std::string> make_updater(UpdaterSettings settings);

}  // namespace tessarine::updater

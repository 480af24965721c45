/*
 * Collects the values compiled into the build, the platform name and the path of the running
 * executable into one settings object, then lets the test hook override part of it. The same path
 * and version also drive the clean-up at start, which finds the installation around the executable
 * and removes its replaced versions.
 */
#include "updater/program_update_settings.hpp"

#include <cstdlib>
#include <string_view>

#include "infrastructure/logging.hpp"
#include "infrastructure/loopback_url.hpp"
#include "updater/installation.hpp"

namespace tessarine::updater {
namespace {

constexpr std::string_view kLogTarget = "tessarine::updater";

std::filesystem::path this_program() {
  // The overload with an error code does not throw: when the link cannot be read, the result is an
  // empty path.
  std::error_code error;
  return std::filesystem::read_symlink("/proc/self/exe", error);
}

#if TESSARINE_UPDATE_TEST_HOOK
std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}
#endif

// The test's endpoint and key replace the compiled-in ones only where all of this holds.
void apply_test_hook([[maybe_unused]] UpdaterSettings& settings) {
#if TESSARINE_UPDATE_TEST_HOOK
  const std::string endpoint = environment("TESSARINE_UPDATE_ENDPOINT");
  if (endpoint.empty() || environment("TESSARINE_AUTOMATION") != "1")
    return;
  if (!infrastructure::is_loopback_http_url(endpoint)) {
    LOG_WARN(kLogTarget,
             "Ignoring TESSARINE_UPDATE_ENDPOINT: only loopback addresses are accepted");
    return;
  }
  settings.endpoint = endpoint;
  // Endpoint and key change together; an unset key variable gives an empty key here, not the
  // compiled-in one.
  settings.public_key = environment("TESSARINE_UPDATE_PUBLIC_KEY");
  settings.allow_loopback_http = true;
#endif
}

}  // namespace

UpdaterSettings program_update_settings(StartProgram start_program) {
  UpdaterSettings settings;
  settings.endpoint = TESSARINE_UPDATE_ENDPOINT;
  settings.public_key = TESSARINE_UPDATE_PUBLIC_KEY;
  settings.current_version = TESSARINE_VERSION;
  settings.platform = this_platform();
  settings.program = this_program();
  settings.start_program = std::move(start_program);
  // Must come after the compiled-in values are set, which would otherwise overwrite the test's.
  apply_test_hook(settings);
  return settings;
}

void remove_replaced_versions_of_this_program() {
  const auto installation = find_installation(this_program());
  const auto running = parse_release_version(TESSARINE_VERSION);
  if (!installation || !running)
    return;
  for (const auto& version : remove_replaced_versions(*installation, *running))
    LOG_INFO(kLogTarget, "Removed the folder of the replaced version {}", version);
}

}  // namespace tessarine::updater

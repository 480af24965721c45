#include "updater/program_update_settings.hpp"

#include <cstdlib>
#include <string_view>

#include "infrastructure/logging.hpp"
#include "infrastructure/loopback_url.hpp"

namespace tessarine::updater {
namespace {

#if TESSARINE_UPDATE_TEST_HOOK
constexpr std::string_view kLogTarget = "tessarine::updater";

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
  std::error_code error;
  settings.program = std::filesystem::read_symlink("/proc/self/exe", error);
  settings.start_program = std::move(start_program);
  apply_test_hook(settings);
  return settings;
}

}  // namespace tessarine::updater

// settings.json's strict reader and the save command's reader on any bytes: they never crash or
// throw, and whatever they accept is written and read back to the same settings.
#include <cstdint>

#include <nlohmann/json.hpp>

#include "finding.hpp"
#include "infrastructure/settings.hpp"

using namespace tessarine::infrastructure;
using tessarine::fuzz::finding;

namespace {

template <class Json>
void check_public_settings(std::string_view text) {
  const Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded())
    return;
  const auto settings = public_user_settings_from_json(value);
  if (!settings)
    return;
  const auto again = public_user_settings_from_json(Json(to_json(*settings)));
  if (!again)
    finding("the written public settings are refused", again.error());
  if (*again != *settings)
    finding("the written public settings read back differently");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = tessarine::fuzz::as_text(data, size);
  if (const auto settings = parse_user_settings(text)) {
    const std::string written = serialize_user_settings(*settings);
    const auto again = parse_user_settings(written);
    if (!again)
      finding("the written settings.json is refused", again.error());
    if (*again != *settings)
      finding("the written settings.json reads back differently", written);
  } else if (settings.error().empty()) {
    finding("a refused settings.json without a message");
  }
  check_public_settings<nlohmann::json>(text);
  check_public_settings<nlohmann::ordered_json>(text);
  return 0;
}

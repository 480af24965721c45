// config.toml's reader on any bytes: it never crashes or lets an exception out, and a refusal
// always says why.
#include <cstdint>

#include "finding.hpp"
#include "infrastructure/config.hpp"

using namespace tessarine::infrastructure::config;
using tessarine::fuzz::finding;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto config = parse_config(tessarine::fuzz::as_text(data, size));
  if (!config && config.error().message.empty())
    finding("a refused config.toml without a message");
  return 0;
}

// The OCR reading's strict reader on any bytes: it never crashes or throws, both overloads agree,
// and whatever it accepts is written and read back to the same record.
#include <cstdint>
#include <span>

#include "finding.hpp"
#include "ocr/mistral_ocr.hpp"

using namespace tessarine::ocr::mistral_ocr;
using tessarine::fuzz::finding;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto from_text = read_mistral_ocr_response(tessarine::fuzz::as_text(data, size));
  const auto from_bytes = read_mistral_ocr_response(std::span<const std::uint8_t>(data, size));
  if (from_text.has_value() != from_bytes.has_value() || (from_text && *from_text != *from_bytes) ||
      (!from_text && from_text.error() != from_bytes.error())) {
    finding("the text and byte readers disagree");
  }
  if (!from_text) {
    if (from_text.error().empty())
      finding("a refused reading without a message");
    return 0;
  }
  const auto written = write_mistral_ocr_response(*from_text);
  if (!written)
    finding("an accepted reading cannot be written", written.error());
  const auto again = read_mistral_ocr_response(*written);
  if (!again)
    finding("the written reading is refused", again.error());
  if (*again != *from_text)
    finding("the written reading reads back differently", *written);
  return 0;
}

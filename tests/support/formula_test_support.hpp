// Stand-ins for the formula renderer in conversion tests: PNGs of known sizes, chosen failures.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "services/formula_render_batch.hpp"

namespace tessarine::testing {

// A PNG file of the given size (a grey picture), as bytes.
std::string formula_png(std::uint32_t width, std::uint32_t height);

// Renders every formula to a PNG of (width_per_char * latex length) x height, except the LaTeX
// texts listed in `failures`, which fail with the mapped text. Records each batch it was given.
class FakeFormulaRenderer {
 public:
  std::map<std::string, std::string> failures;
  std::map<std::string, std::string> bad_base64;  // LaTeX -> Base64 text to answer
  std::uint32_t width_per_char = 60;
  std::uint32_t height = 60;

  services::FormulaBatchRenderer renderer();
  std::vector<std::vector<services::FormulaToRender>> batches() const;
  std::vector<std::size_t> limits() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::vector<services::FormulaToRender>> batches_;
  std::vector<std::size_t> limits_;
};

}  // namespace tessarine::testing

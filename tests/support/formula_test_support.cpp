/*
 * Supplies formula images without a real renderer: each formula yields either a scripted failure
 * or a plain PNG whose size follows the length of its LaTeX. Every batch and its limit are
 * recorded under a mutex for the test to read back.
 */
#include "support/formula_test_support.hpp"

#include <cstdlib>

#include "converter/image_codec.hpp"
#include "infrastructure/text/base64.hpp"

namespace tessarine::testing {

std::string formula_png(std::uint32_t width, std::uint32_t height) {
  // Four bytes per pixel, so 2 x 3 pixels take 24 bytes. Widening to size_t first keeps the
  // product from wrapping at 32 bits.
  converter::image_codec::Image image{
      width, height, converter::image_codec::PixelLayout::Rgba8,
      std::vector<std::uint8_t>(std::size_t{width} * height * 4, 90)};
  auto png = converter::image_codec::encode_png(image);
  if (!png) {
    std::abort();
  }
  return *png;
}

// The returned function captures `this`, so this object must outlive it. It gives one outcome per
// formula, in order; `limit` is recorded but not enforced.
services::FormulaBatchRenderer FakeFormulaRenderer::renderer() {
  return [this](const std::vector<services::FormulaToRender>& formulas, std::size_t limit,
                std::stop_token) {
    {
      std::lock_guard lock(mutex_);
      batches_.push_back(formulas);
      limits_.push_back(limit);
    }
    std::vector<services::FormulaRenderOutcome> outcomes;
    for (const auto& formula : formulas) {
      if (auto failure = failures.find(formula.latex); failure != failures.end()) {
        outcomes.push_back(std::unexpected(failure->second));
        continue;
      }
      const auto width = static_cast<std::uint32_t>(formula.latex.size()) * width_per_char;
      std::string base64 = infrastructure::base64_encode(formula_png(width, height));
      // Replaces only the image text; width and height stay those of the real PNG.
      if (auto bad = bad_base64.find(formula.latex); bad != bad_base64.end()) {
        base64 = bad->second;
      }
      outcomes.push_back(services::RenderedFormula{base64, width, height});
    }
    return outcomes;
  };
}

std::vector<std::vector<services::FormulaToRender>> FakeFormulaRenderer::batches() const {
  std::lock_guard lock(mutex_);
  return batches_;
}

std::vector<std::size_t> FakeFormulaRenderer::limits() const {
  std::lock_guard lock(mutex_);
  return limits_;
}

}  // namespace tessarine::testing

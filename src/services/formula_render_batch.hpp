// What conversion step 2 needs of the formula renderer: one batch of formulas in, one outcome
// per formula out, in input order. The renderer window's service provides it; tests pass a
// stand-in. A batch never fails as a whole: every failure is the outcome of its formula.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

namespace tessarine::services {

struct FormulaToRender {
  std::string latex;  // without its dollar delimiters
  bool is_block = false;
};

struct RenderedFormula {
  std::string base64;  // the PNG file, standard Base64
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// A rendered formula, or the renderer's error text.
using FormulaRenderOutcome = std::expected<RenderedFormula, std::string>;

// Renders a batch with at most `limit` requests outstanding. Blocking; call it from a worker.
// Each call stands for one renderer service, created for the batch and dropped after it. Once
// `cancel` fires, every formula not yet rendered fails at once ("Conversion canceled").
using FormulaBatchRenderer = std::function<std::vector<FormulaRenderOutcome>(
    const std::vector<FormulaToRender>& formulas, std::size_t limit, std::stop_token cancel)>;

}  // namespace tessarine::services

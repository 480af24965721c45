// Conversion step 2: takes a conversion out of PENDING_CONVERSIONS, has its formulas rendered
// when asked (PNG files in math_images, their records in formulas.json, image tags in the
// text), and turns every placeholder still left back into its LaTeX. Blocking: it waits for the
// renderer; run it inside the conversion command's worker task. Cancellation reaches only the
// renderer: once `cancel` fires, the formulas not yet rendered fail at once and step 2 ends
// with "Conversion canceled".
#pragma once

#include <stop_token>
#include <string>
#include <vector>

#include "infrastructure/error.hpp"
#include "pdf/conversion_records.hpp"
#include "services/formula_render_batch.hpp"

namespace tessarine::pdf {

inline constexpr const char* kMathImagesDirName = "math_images";
inline constexpr const char* kFormulasFileName = "formulas.json";

// `formulas`: the conversion's formulas in extraction order. `render`: only consulted when
// `render_formulas` is true and there are formulas.
// Result: the record taken out of `pending` with the resolved Markdown in markdown_content.
// Errors: Processing "Conversion ID not found: {}"; Processing "Conversion canceled" (cancelled
// while the formulas were rendered); FileOperation "Failed to create
// math_images directory: {}" and those of generate_formula_images. After the record was taken
// out, a failure drops it (it is not put back); PNGs already written stay.
infrastructure::Result<PendingConversion> resolve_pdf_conversion(
    const std::string& conversion_id, const std::vector<ExtractedFormula>& formulas,
    bool render_formulas, const services::FormulaBatchRenderer& render, std::stop_token cancel,
    PendingConversions& pending = pending_conversions());

}  // namespace tessarine::pdf

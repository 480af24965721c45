/*
 * Turns a pending conversion's placeholder text into finished Markdown. Formulas that render
 * become images and image tags; the rest, whether they failed or were never rendered, fall through
 * to one shared step that puts their LaTeX back. Placing images must therefore come before
 * restoring, which works on the placeholders still left. The record is owned locally from the
 * moment it is taken, and its text is worked on in a separate string that is put back only at the
 * end.
 */
#include "pdf/steps/conversion_step2.hpp"

#include <fstream>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "infrastructure/logging.hpp"
#include "infrastructure/text/sha256.hpp"
#include "pdf/markdown/formula_images.hpp"
#include "pdf/markdown/formula_placement.hpp"
#include "pdf/steps/conversion_timeline.hpp"

namespace tessarine::pdf {
namespace {

using infrastructure::AppError;
using infrastructure::fail;
using infrastructure::Result;

constexpr std::string_view kLogTarget = "tessarine::pdf::pdf";
constexpr std::size_t kOutstandingRenderRequests = 1;

// Returns successes only, so the result can be shorter than `formulas` and its positions need not
// match. If the second of three formulas fails, the result holds the first and third. Each entry
// therefore carries its own LaTeX and hash instead of relying on its index.
std::vector<FormulaData> render_all(const std::vector<ExtractedFormula>& formulas,
                                    const services::FormulaBatchRenderer& render,
                                    std::stop_token cancel) {
  LOG_INFO(kLogTarget, "Creating isolated formula renderer service...");
  LOG_INFO(kLogTarget, "Rendering {} formulas", formulas.size());
  std::vector<services::FormulaToRender> batch;
  batch.reserve(formulas.size());
  for (const auto& formula : formulas) {
    batch.push_back({formula.latex, formula.is_block});
  }
  std::vector<services::FormulaRenderOutcome> outcomes;
  if (render) {
    outcomes = render(batch, kOutstandingRenderRequests, cancel);
  }
  // A cancelled renderer fails everything it had left; the caller drops the whole result.
  if (cancel.stop_requested()) {
    // This empty result looks the same as one where every formula failed, so the caller has to
    // check the token before it checks for emptiness.
    return {};
  }
  // Makes outcomes[i] valid for every formula. With 5 formulas and 3 outcomes, two failures are
  // added; with no renderer set, all 5 become failures; surplus outcomes are cut off.
  outcomes.resize(formulas.size(), std::unexpected(std::string("Formula renderer unavailable")));

  std::vector<FormulaData> rendered;
  std::size_t failed = 0;
  const std::size_t total = formulas.size();
  for (std::size_t i = 0; i < total; ++i) {
    const auto& outcome = outcomes[i];
    if (!outcome) {
      ++failed;
      LOG_WARN(kLogTarget, "Failed to render formula {}/{}", i + 1, total);
      continue;
    }
    // The hash covers the LaTeX alone, so the same formula used once as a block and once inline
    // gets the same hash. The `svg` field receives the renderer's base64 text unchanged.
    rendered.push_back(FormulaData{
        .latex = formulas[i].latex,
        .hash = infrastructure::sha256_hex(formulas[i].latex),
        .svg = outcome->base64,
        .is_block = formulas[i].is_block,
        .width = outcome->width,
        .height = outcome->height,
    });
    LOG_DEBUG(kLogTarget, "Rendered formula {}/{}: {}x{}px", i + 1, total, outcome->width,
              outcome->height);
  }
  LOG_INFO(kLogTarget, "Formula rendering completed: {} succeeded, {} failed", rendered.size(),
           failed);
  return rendered;
}

// A failure to write the records changes nothing for the book.
void write_formula_records(const std::filesystem::path& path,
                           const std::vector<FormulaData>& rendered) {
  try {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& formula : rendered) {
      list.push_back(to_json(formula));
    }
    // dump throws on strings that are not valid UTF-8, which the catch-all absorbs. A failed open
    // or write does not throw by default; it only sets the stream's state.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << list.dump(2);
  } catch (...) {
  }
}

}  // namespace

Result<PendingConversion> resolve_pdf_conversion(const std::string& conversion_id,
                                                 const std::vector<ExtractedFormula>& formulas,
                                                 bool render_formulas,
                                                 const services::FormulaBatchRenderer& render,
                                                 std::stop_token cancel,
                                                 PendingConversions& pending) {
  const std::size_t count = formulas.size();
  LOG_INFO(kLogTarget, "Step 2: Resuming PDF conversion with {} formulas to render", count);
  LOG_INFO(kLogTarget, "  Conversion ID: {}", conversion_id);
  const PdfTimeline timeline;
  timeline.mark("Resuming conversion with pending state");

  // Taking removes the record, so a second call with the same id gets an error unless the
  // conversion was stored again in between.
  auto taken = pending.take(conversion_id);
  if (!taken) {
    return fail(std::move(taken.error()));
  }
  PendingConversion conversion = std::move(*taken);
  LOG_INFO(kLogTarget, "Retrieved pending conversion for: {}", conversion.ebook_title);
  timeline.mark("Loaded pending conversion from memory");

  // Leaves the record without its text until the last lines of this function; the returns in
  // between are all failures that discard the record.
  std::string markdown = std::move(conversion.markdown_content);
  if (render_formulas && count > 0) {
    std::vector<FormulaData> rendered = render_all(formulas, render, cancel);
    timeline.mark("Rendered formulas with isolated service");
    // Must come before the check for an empty result; otherwise a cancelled run would be taken for
    // one where all rendering failed and would go on to return plain LaTeX.
    if (cancel.stop_requested()) {
      return fail(infrastructure::conversion_canceled());
    }
    // Not an error: the text is still untouched here, so every placeholder reaches the restoring
    // step below and the book keeps its formulas as LaTeX.
    if (rendered.empty()) {
      LOG_WARN(kLogTarget, "All formula rendering failed, but continuing without formulas");
    } else {
      // The images go below the conversion's own working directory. An existing directory is
      // accepted.
      const std::filesystem::path images_dir = conversion.temp_path / kMathImagesDirName;
      std::error_code error;
      std::filesystem::create_directories(images_dir, error);
      if (error) {
        return fail(AppError::file_operation(
            fmt::format("Failed to create math_images directory: {}", error.message())));
      }
      LOG_INFO(kLogTarget, "Saving {} PNG formula images...", rendered.size());
      auto images = generate_formula_images(rendered, images_dir);
      if (!images) {
        return fail(std::move(images.error()));
      }
      LOG_INFO(kLogTarget, "Saved {} formula images", images->size());
      timeline.mark("Generated formula PNG assets");

      write_formula_records(conversion.temp_path / kFormulasFileName, rendered);

      LOG_INFO(kLogTarget, "Replacing formula placeholders with image tags...");
      PlacementCounts counts;
      // Works from the rendered formulas only, so the placeholder of a formula that failed has no
      // image here and is left to the restoring step.
      markdown = place_formula_images(markdown, rendered, *images, counts);
      LOG_INFO(kLogTarget,
               "Formula replacement completed: {} block, {} inline replaced, {} not found",
               counts.block, counts.inline_, counts.not_found);
      timeline.mark("Replaced formula placeholders in markdown");

      // The size is kept only to decide on the log line. Equation numbers are removed only on this
      // path, after at least one formula was rendered; with rendering off or failed throughout,
      // they stay in the text.
      const std::size_t before = markdown.size();
      auto without_numbers = remove_standalone_equation_numbers(markdown);
      if (!without_numbers) {
        return fail(std::move(without_numbers.error()));
      }
      markdown = std::move(*without_numbers);
      if (markdown.size() != before) {
        LOG_INFO(kLogTarget, "Removed standalone equation numbers from markdown");
      }
    }
  } else {
    if (render_formulas) {
      LOG_INFO(kLogTarget, "Formula rendering enabled but no formulas detected; skipping renderer");
    } else if (count > 0) {
      LOG_INFO(kLogTarget,
               "Formula rendering disabled by user; restoring original LaTeX without rendering {} "
               "formulas",
               count);
    } else {
      LOG_INFO(kLogTarget, "No formulas detected, skipping renderer");
    }
    timeline.mark("Skipped formula rendering stage");
  }

  LOG_INFO(kLogTarget, "Restoring original LaTeX for unresolved formula placeholders...");
  std::size_t restored = 0;
  // Given the full list and not just the rendered formulas, since any of them may still have a
  // placeholder. If 3 of 5 were rendered and placed, the other 2 are restored here; with rendering
  // off, all 5 are.
  auto restored_markdown = restore_formula_placeholders(markdown, formulas, restored);
  if (!restored_markdown) {
    return fail(std::move(restored_markdown.error()));
  }
  markdown = std::move(*restored_markdown);
  if (restored > 0) {
    LOG_WARN(kLogTarget, "Restored {} failed formulas to original LaTeX", restored);
  }
  timeline.mark("Resolved formulas for preview/output");

  // Completes the record again, now with the resolved text, before it goes to the caller.
  conversion.markdown_content = std::move(markdown);
  return conversion;
}

}  // namespace tessarine::pdf

// Conversion step 2 over a pending conversion: rendering on and off, failures, files written.
#include <gtest/gtest.h>

#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "infrastructure/text/base64.hpp"
#include "infrastructure/text/sha256.hpp"
#include "pdf/steps/conversion_step2.hpp"
#include "support/formula_test_support.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace tessarine::pdf {
namespace {

namespace fs = std::filesystem;
using infrastructure::sha256_hex;
using testing::FakeFormulaRenderer;
using testing::read_text_file;

// The placeholder depends on the LaTeX text alone, so equal formulas share one placeholder and,
// later, one image file. Tests can name it without running step 1.
std::string block(const std::string& latex) {
  return fmt::format("__FORMULA_BLOCK_{}__", sha256_hex(latex));
}
// The trailing underscore is needed because inline is a C++ keyword.
std::string inline_(const std::string& latex) {
  return fmt::format("__FORMULA_INLINE_{}__", sha256_hex(latex));
}

class Step2Test : public ::testing::Test {
 protected:
  // The Markdown of step 1: a numbered display formula, an inline one used twice, another
  // display formula, and a stray placeholder of no known formula.
  void SetUp() override {
    // The equation numbers stand in paragraphs of their own after the display formulas, which is
    // the form that step 2 can remove. The last placeholder has no entry in formulas_, so no LaTeX
    // is known for it.
    markdown_ = fmt::format(
        "# Start\n\nEnergy:\n\n{}\n\n(1)\n\nwith {} and again {} here.\n\n{}\n\n(2)\n\nstray {}\n",
        block("E=mc^2"), inline_("x_i"), inline_("x_i"), block("a+b"), block("zzz"));
    // The list has one entry per use, so x_i appears twice. The flag marks display formulas.
    formulas_ = {{"E=mc^2", true}, {"x_i", false}, {"x_i", false}, {"a+b", true}};
    PendingConversion pending;
    pending.conversion_id = "c1";
    pending.temp_path = dir_.path();
    pending.markdown_content = markdown_;
    pending.ebook_title = "Book";
    // Step 2 finds the record by its conversion id and works in its temp_path, here the test's own
    // folder, where the images and formulas.json are expected.
    pending_.insert(std::move(pending));
  }

  // The empty braces pass a default stop token, which can never be stopped, so these runs are not
  // canceled.
  infrastructure::Result<PendingConversion> resolve(bool render) {
    return resolve_pdf_conversion("c1", formulas_, render, renderer_.renderer(), {}, pending_);
  }

  testing::TempDir dir_;
  PendingConversions pending_;
  FakeFormulaRenderer renderer_;
  std::string markdown_;
  std::vector<ExtractedFormula> formulas_;
};

TEST_F(Step2Test, RenderingOffRestoresLatexAndWritesNothing) {
  auto resolved = resolve(false);
  ASSERT_TRUE(resolved) << resolved.error().display();
  // Without rendering, the numbers (1) and (2) stay in place. The stray placeholder has no LaTeX
  // to fall back on and gets the fixed failure text.
  EXPECT_EQ(resolved->markdown_content,
            "# Start\n\nEnergy:\n\n$$E=mc^2$$\n\n(1)\n\nwith $x_i$ and again $x_i$ here.\n\n"
            "$$a+b$$\n\n(2)\n\nstray [Formula rendering failed]\n");
  EXPECT_TRUE(renderer_.batches().empty());
  EXPECT_FALSE(fs::exists(dir_ / "math_images"));
  EXPECT_FALSE(fs::exists(dir_ / "formulas.json"));
  EXPECT_FALSE(pending_.copy("c1")) << "the record leaves the map";
}

TEST_F(Step2Test, RenderedFormulasBecomeSizedImagesAndFailuresKeepTheirLatex) {
  // Failures are keyed by LaTeX. With just a+b failing, both equation numbers still disappear,
  // even the (2) after the formula that kept its LaTeX: one successful rendering is enough to
  // remove the numbers throughout.
  renderer_.failures["a+b"] = "Formula rendering timeout (60s exceeded)";
  auto resolved = resolve(true);
  ASSERT_TRUE(resolved) << resolved.error().display();

  ASSERT_EQ(renderer_.batches().size(), 1u);
  // The repeat of x_i is sent along, so the batch has four entries for three distinct formulas.
  EXPECT_EQ(renderer_.batches()[0].size(), 4u);
  EXPECT_EQ(renderer_.limits(), std::vector<std::size_t>{1});

  const std::string e_file = fmt::format("formula_{}.png", sha256_hex("E=mc^2"));
  const std::string x_file = fmt::format("formula_{}.png", sha256_hex("x_i"));
  // E=mc^2: 6 chars * 60 px = 360 px -> 120 CSS px, short. x_i: 180 x 60 -> 20 px high.
  EXPECT_EQ(resolved->markdown_content,
            fmt::format("# Start\n\nEnergy:\n\n\n\n<img src=\"math_images/{0}\" alt=\"\" "
                        "class=\"math-display short\" style=\"width:120.0px !important; "
                        "height:auto !important; max-width:none !important;\" />\n\nwith "
                        "<img src=\"math_images/{1}\" alt=\"\" class=\"math-inline\" "
                        "style=\"height:0.818em;\" /> and again <img src=\"math_images/{1}\" "
                        "alt=\"\" class=\"math-inline\" style=\"height:0.818em;\" /> here.\n\n"
                        "$$a+b$$\n\nstray [Formula rendering failed]\n",
                        e_file, x_file));

  // One file per distinct hash, holding the renderer's PNG.
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(dir_ / "math_images")) {
    files.push_back(entry.path().filename().string());
  }
  // A directory iterator gives no fixed order, and the hashes in the names have none that is
  // useful, so both lists are sorted before they are compared.
  std::sort(files.begin(), files.end());
  std::vector<std::string> expected_files = {e_file, x_file};
  std::sort(expected_files.begin(), expected_files.end());
  EXPECT_EQ(files, expected_files);
  EXPECT_EQ(read_text_file(dir_ / "math_images" / e_file), testing::formula_png(360, 60));

  // formulas.json: rendered formulas in order, repeats included, the failed one absent.
  const std::string records = read_text_file(dir_ / "formulas.json");
  // The ordered JSON type keeps the keys as they stand in the file. That makes the byte comparison
  // at the end possible, which pins both the key order and the two-space indentation.
  const auto list = nlohmann::ordered_json::parse(records);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["latex"], "E=mc^2");
  EXPECT_EQ(list[1]["latex"], "x_i");
  EXPECT_EQ(list[2]["latex"], "x_i");
  EXPECT_EQ(list[0]["hash"], sha256_hex("E=mc^2"));
  // The field is called svg, but it holds the PNG in base64.
  EXPECT_EQ(list[0]["svg"], infrastructure::base64_encode(testing::formula_png(360, 60)));
  EXPECT_EQ(list[0]["width"], 360);
  EXPECT_EQ(list[0]["is_block"], true);
  EXPECT_EQ(records, list.dump(2));
}

TEST_F(Step2Test, AllRenderingsFailingKeepsEquationNumbersAndWritesNothing) {
  // With no successful rendering at all, the numbers stay, in contrast to the test above, where
  // one failure among successes did not save them.
  for (const auto& f : formulas_) {
    renderer_.failures[f.latex] = "Formula renderer initialization timeout";
  }
  auto resolved = resolve(true);
  ASSERT_TRUE(resolved);
  EXPECT_NE(resolved->markdown_content.find("$$E=mc^2$$\n\n(1)"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "math_images"));
  EXPECT_FALSE(fs::exists(dir_ / "formulas.json"));
}

TEST_F(Step2Test, UnwritablePngsStillRemoveNumbersAndListTheRecords) {
  for (const auto& f : formulas_) {
    // The renderer reports success here but delivers data that cannot be decoded. The trouble
    // appears only when the PNG is to be written, after the rendering has been counted as
    // successful.
    renderer_.bad_base64[f.latex] = "not base64!";
  }
  auto resolved = resolve(true);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->markdown_content,
            "# Start\n\nEnergy:\n\n$$E=mc^2$$\n\nwith $x_i$ and again $x_i$ here.\n\n$$a+b$$\n\n"
            "stray [Formula rendering failed]\n");
  // The folder is made before the first PNG is decoded, so it exists but stays empty.
  EXPECT_TRUE(fs::is_empty(dir_ / "math_images"));
  // Records follow the rendering and not the file writing, so all four are listed, the repeat
  // included.
  EXPECT_EQ(nlohmann::json::parse(read_text_file(dir_ / "formulas.json")).size(), 4u);
}

TEST_F(Step2Test, AnUnknownConversionFailsBeforeAnyRendering) {
  auto resolved =
      resolve_pdf_conversion("missing", formulas_, true, renderer_.renderer(), {}, pending_);
  ASSERT_FALSE(resolved);
  EXPECT_EQ(resolved.error().display(), "Processing error: Conversion ID not found: missing");
  EXPECT_TRUE(renderer_.batches().empty());
  EXPECT_TRUE(pending_.copy("c1")) << "other conversions stay";
}

TEST_F(Step2Test, ACancellationWhileRenderingEndsTheStep) {
  std::stop_source conversion;
  const services::FormulaBatchRenderer render = [&conversion](const auto& batch, std::size_t,
                                                              std::stop_token cancel) {
    // Stops the conversion from inside the renderer, so the cancel falls in the middle of
    // rendering on every run, without threads or waiting.
    conversion.request_stop();
    // The renderer hears the conversion's own token and gives up on what is left.
    EXPECT_TRUE(cancel.stop_requested());
    // Returns one outcome per formula, so the step gets a batch of full length and must notice the
    // cancel from the token, not from a short result.
    return std::vector<services::FormulaRenderOutcome>(
        batch.size(), std::unexpected(std::string("Conversion canceled")));
  };
  // Has to be alive before the step runs, or the absence of log lines would prove nothing.
  const testing::LogCapture log;
  auto resolved =
      resolve_pdf_conversion("c1", formulas_, true, render, conversion.get_token(), pending_);
  ASSERT_FALSE(resolved);
  EXPECT_EQ(resolved.error().display(), "Processing error: Conversion canceled");
  EXPECT_FALSE(fs::exists(dir_ / "math_images"));
  // The formulas the cancellation cut short are not reported as failures one by one.
  EXPECT_EQ(log.count_containing("Failed to render formula"), 0U);
}

TEST_F(Step2Test, MathImagesThatCannotBeCreatedFailTheStep) {
  // A plain file under the folder's name makes creating the folder fail. Rendering itself
  // succeeds, so the error must come from preparing the output.
  testing::write_text_file(dir_ / "math_images", "a file in the way");
  auto resolved = resolve(true);
  ASSERT_FALSE(resolved);
  EXPECT_TRUE(resolved.error().display().starts_with(
      "File operation error: Failed to create math_images directory: "))
      << resolved.error().display();
  // The record is taken out of the map, not just read, so it is gone after a failure as well and
  // the same id cannot be resolved again.
  EXPECT_FALSE(pending_.copy("c1")) << "a failed step drops the record";
}

}  // namespace
}  // namespace tessarine::pdf

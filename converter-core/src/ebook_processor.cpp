/*
 * Times and logs an EPUB conversion, then hands back the generator's result untouched. Both entry
 * points, one taking a Markdown path and one taking parsed events, wrap their call to
 * epub_generator in a callable that runs between two log lines.
 */
#include "converter/ebook_processor.hpp"

#include <chrono>

#include "infrastructure/logging.hpp"

namespace tessarine::converter::ebook_processor {

namespace {

constexpr const char* kLogTarget = "tessarine::converter::ebook_processor";

// Runs build once and before returning, so the callers' by-reference captures stay valid. The
// result is not inspected, which means the closing line is logged for a failed conversion too.
// steady_clock keeps changes of the system time out of the measured duration.
template <class Build>
ConverterResult<std::string> timed(const std::filesystem::path& markdown_path, Build build) {
  LOG_INFO(kLogTarget, "Starting Markdown to EPUB conversion: {}", markdown_path.string());
  const auto started = std::chrono::steady_clock::now();
  auto result = build();
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
  LOG_INFO(kLogTarget, "EPUB generation completed in {:.2f} seconds", elapsed.count());
  return result;
}

}  // namespace

ConverterResult<std::string> convert_markdown_to_epub_with_options(
    const std::filesystem::path& markdown_path, std::string_view title,
    std::string_view output_file_name, bool include_formula_css, const ConverterConfig& config,
    const epub_generator::EpubOptions& options) {
  return timed(markdown_path, [&] {
    return epub_generator::convert_markdown_to_epub_with_options(
        markdown_path, title, output_file_name, include_formula_css, config, options);
  });
}

ConverterResult<std::string> convert_events_to_epub_with_options(
    std::span<const markdown::Event> events, const std::filesystem::path& markdown_path,
    std::string_view title, std::string_view output_file_name, bool include_formula_css,
    const ConverterConfig& config, const epub_generator::EpubOptions& options) {
  return timed(markdown_path, [&] {
    // Only the folder is passed on: "/books/a.md" makes "/books" the resource base.
    return epub_generator::convert_events_to_epub_with_options(
        events, markdown_path.parent_path(), title, output_file_name, include_formula_css, config,
        options);
  });
}

}  // namespace tessarine::converter::ebook_processor

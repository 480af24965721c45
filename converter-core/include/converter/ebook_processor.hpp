// The EPUB builder's entry point: one Markdown file and its images in, one EPUB file out.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "converter/config.hpp"
#include "converter/converter_result.hpp"
#include "converter/epub_generator.hpp"
#include "document/markdown/events.hpp"

namespace tessarine::converter::ebook_processor {

// Logs the start and the elapsed time ("EPUB generation completed in {:.2} seconds") around
// epub_generator::convert_markdown_to_epub_with_options and returns its result unchanged.
ConverterResult<std::string> convert_markdown_to_epub_with_options(
    const std::filesystem::path& markdown_path, std::string_view title,
    std::string_view output_file_name, bool include_formula_css, const ConverterConfig& config,
    const epub_generator::EpubOptions& options);

// The same around epub_generator::convert_events_to_epub_with_options, for a book whose events
// the caller made: `markdown_path` names the Markdown file that shows them (it is not read), and
// its folder is the base of image references.
ConverterResult<std::string> convert_events_to_epub_with_options(
    std::span<const markdown::Event> events, const std::filesystem::path& markdown_path,
    std::string_view title, std::string_view output_file_name, bool include_formula_css,
    const ConverterConfig& config, const epub_generator::EpubOptions& options);

}  // namespace tessarine::converter::ebook_processor

// Builds an EPUB file from a Markdown file: reads and splits it into chapters, then assembles the
// package (style sheet, metadata, cover, images, title page, chapter pages) and writes it.
// Stateless; each call works on its own files. Errors are ConverterError values.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "converter/chapter.hpp"
#include "converter/config.hpp"
#include "converter/converter_result.hpp"
#include "document/markdown/events.hpp"

namespace tessarine::converter::epub_generator {

struct EpubOptions {
  std::optional<std::string> author;      // used only when non-empty after trimming
  std::optional<std::string> custom_css;  // appended to the style sheet (an empty text too)
  std::optional<std::filesystem::path> cover_image;
  bool include_title_page = false;
};

// Reads `markdown_path` (its folder is the base of image references), splits it into chapters and
// writes `output_dir/output_file_name`, or a numbered name beside it when `config.existing`
// keeps the file of that name. Returns the written file's path as text.
ConverterResult<std::string> convert_markdown_to_epub_with_options(
    const std::filesystem::path& markdown_path, std::string_view title,
    std::string_view output_file_name, bool include_formula_css, const ConverterConfig& config,
    const EpubOptions& options);

// The same book from its events (a parse of its Markdown, or a stream the caller put together:
// a raw HTML event reaches its chapter as it is, where HTML written into Markdown ends at its
// first blank line). Image references resolve against `resource_base`.
ConverterResult<std::string> convert_events_to_epub_with_options(
    std::span<const markdown::Event> events, const std::filesystem::path& resource_base,
    std::string_view title, std::string_view output_file_name, bool include_formula_css,
    const ConverterConfig& config, const EpubOptions& options);

// The package assembly on its own, from chapters already split; images are resolved against
// `resource_base`. An existing file at the output path is replaced only by a complete package.
ConverterResult<std::string> assemble_epub(std::vector<Chapter> chapters,
                                           const std::filesystem::path& resource_base,
                                           std::string_view title,
                                           std::string_view output_file_name,
                                           bool include_formula_css, const ConverterConfig& config,
                                           const EpubOptions& options);

// The generator metadata value: "Morrowleaf (<build tag>)".
std::string generator_name();

}  // namespace tessarine::converter::epub_generator

/*
 * Turns a pending conversion into an EPUB on disk. The resolved Markdown goes through a file in
 * the conversion's working directory, because the builder takes a path and not text. Each step
 * returns its error at once, so a failed resolve writes nothing and a failed write never reaches
 * the builder.
 */
#include "pdf/steps/direct_conversion.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

#include "converter/ebook_processor.hpp"
#include "infrastructure/paths.hpp"
#include "infrastructure/text/unicode.hpp"
#include "infrastructure/utils.hpp"
#include "pdf/steps/conversion_step2.hpp"

namespace tessarine::pdf {
namespace {

using infrastructure::AppError;
using infrastructure::fail;
using infrastructure::Result;

Result<void> write_markdown(const std::filesystem::path& path, const std::string& markdown) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    return fail(AppError::file_operation(
        fmt::format("Failed to write markdown file: {}", std::strerror(errno))));
  }
  out.write(markdown.data(), static_cast<std::streamsize>(markdown.size()));
  // Closing flushes what is still buffered, so a write that fails only then, on a full disk for
  // instance, is caught by the check below. Left to the destructor, that failure would go unseen.
  out.close();
  if (!out) {
    return fail(AppError::file_operation(
        fmt::format("Failed to write markdown file: {}", std::strerror(errno))));
  }
  return {};
}

}  // namespace

std::filesystem::path epub_output_directory(const std::optional<std::string>& output_directory) {
  if (output_directory && !infrastructure::trim(*output_directory).empty()) {
    // Trimming only decides whether the setting is blank: "   " falls through to the download
    // directory, while a path with spaces around it keeps them.
    return std::filesystem::path(*output_directory);
  }
  if (auto downloads = infrastructure::download_dir()) {
    return *downloads;
  }
  return std::filesystem::path("download");
}

Result<BuiltEpub> resume_pdf_conversion(const std::string& conversion_id,
                                        const std::vector<ExtractedFormula>& formulas,
                                        bool render_formulas,
                                        const std::optional<std::string>& output_directory,
                                        const services::FormulaBatchRenderer& render,
                                        std::stop_token cancel, PendingConversions& pending) {
  auto resolved =
      resolve_pdf_conversion(conversion_id, formulas, render_formulas, render, cancel, pending);
  if (!resolved) {
    return fail(std::move(resolved.error()));
  }
  // The file is opened with truncation, so a content.md left by an earlier attempt is replaced
  // whole.
  const std::filesystem::path markdown_path = resolved->temp_path / kContentFileName;
  if (auto written = write_markdown(markdown_path, resolved->markdown_content); !written) {
    return fail(std::move(written.error()));
  }

  const std::string filename = infrastructure::sanitize_filename(resolved->ebook_title) + ".epub";
  // Every conversion is a new book: a file of its name, another book's or the user's, stays.
  const converter::ConverterConfig config{.output_dir = epub_output_directory(output_directory),
                                          .existing = {.keep = true, .own = {}}};
  const converter::epub_generator::EpubOptions options{
      .author = resolved->ebook_author,
      .custom_css = std::nullopt,
      .cover_image = std::nullopt,
      .include_title_page = true,
  };
  auto built = converter::ebook_processor::convert_markdown_to_epub_with_options(
      markdown_path, resolved->ebook_title, filename, true, config, options);
  if (!built) {
    return fail(converter::to_app_error(built.error()));
  }
  // The name is read back from the built path, since the builder may have chosen "Title (2).epub"
  // over the requested "Title.epub". It has to be taken before the next line moves the path away.
  std::string written_name = std::filesystem::path(*built).filename().string();
  return BuiltEpub{std::move(*built), std::move(written_name)};
}

}  // namespace tessarine::pdf

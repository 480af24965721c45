/*
 * Turns Markdown, or events already parsed from it, into an EPUB on disk and returns the path the
 * book ended up at. The file entry point reads, checks and parses the text, the event entry point
 * splits it into chapters, and both end in assemble_epub, which fills one EpubWriter and lets it
 * write the package. Pages enter the writer in reading order, title page first. The first step
 * that fails ends the run with its error.
 */
#include "converter/epub_generator.hpp"

#include <fmt/format.h>

#include "converter/chapter_split.hpp"
#include "converter/epub_writer.hpp"
#include "converter/page_templates.hpp"
#include "converter/resources.hpp"
#include "converter/style_sheet.hpp"
#include "infrastructure/atomic_file.hpp"
#include "infrastructure/logging.hpp"
#include "infrastructure/text/debug_quote.hpp"
#include "infrastructure/text/unicode.hpp"
#include "infrastructure/text/utf8_check.hpp"

namespace tessarine::converter::epub_generator {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLogTarget = "tessarine::converter::epub_generator";

// Replaces every byte that does not start a valid UTF-8 sequence with U+FFFD.
std::string lossy_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto decoded = infrastructure::decode_utf8_at(text, i);
    // A U+FFFD that was already in the text takes this branch as well and comes out as the same
    // three bytes.
    if (decoded.code_point == 0xFFFD) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(text.substr(i, decoded.length));
    }
    i += decoded.length;
  }
  return out;
}

}  // namespace

std::string generator_name() {
  return fmt::format("Morrowleaf (Tessarine {})", TESSARINE_VERSION);
}

ConverterResult<std::string> convert_markdown_to_epub_with_options(
    const fs::path& markdown_path, std::string_view title, std::string_view output_file_name,
    bool include_formula_css, const ConverterConfig& config, const EpubOptions& options) {
  auto markdown = infrastructure::read_file(markdown_path);
  if (!markdown) {
    return file_failure(
        fmt::format("Failed to read markdown file: {}", markdown.error().message()));
  }
  // The whole file is refused rather than repaired, so the parser receives valid UTF-8 only.
  if (!infrastructure::is_valid_utf8(*markdown)) {
    return file_failure("Failed to read markdown file: stream did not contain valid UTF-8");
  }
  LOG_INFO(kLogTarget, "Input markdown file size: {} bytes ({} KB)", markdown->size(),
           markdown->size() / 1024);
  // An empty path or a bare root names no file inside a folder. A plain "book.md" passes, and its
  // parent path is then empty.
  if (markdown_path.empty() || markdown_path == markdown_path.root_path()) {
    return file_failure("Could not get markdown file directory");
  }
  const fs::path resource_base = markdown_path.parent_path();

  const std::vector<markdown::Event> events = parse_book_markdown(*markdown);
  // The source text is dropped before the chapters are built, to lower the memory peak. The events
  // are still used below, so they must not refer into this buffer.
  markdown->clear();
  markdown->shrink_to_fit();
  return convert_events_to_epub_with_options(events, resource_base, title, output_file_name,
                                             include_formula_css, config, options);
}

ConverterResult<std::string> convert_events_to_epub_with_options(
    std::span<const markdown::Event> events, const fs::path& resource_base, std::string_view title,
    std::string_view output_file_name, bool include_formula_css, const ConverterConfig& config,
    const EpubOptions& options) {
  std::vector<Chapter> chapters = split_into_chapters(events);
  LOG_INFO(kLogTarget, "Split content into {} chapters", chapters.size());
  return assemble_epub(std::move(chapters), resource_base, title, output_file_name,
                       include_formula_css, config, options);
}

// Takes the chapters by value because their bodies are emptied as the pages are built. The package
// is created only by writer.write, so a failure in an earlier step leaves no partial book behind.
ConverterResult<std::string> assemble_epub(std::vector<Chapter> chapters,
                                           const fs::path& resource_base, std::string_view title,
                                           std::string_view output_file_name,
                                           bool include_formula_css, const ConverterConfig& config,
                                           const EpubOptions& options) {
  // 1. Output directory.
  std::error_code error;
  // A directory that already exists sets no error.
  fs::create_directories(config.output_dir, error);
  if (error) {
    return file_failure(fmt::format("Failed to create output directory: {}", error.message()));
  }
  const fs::path output_path = config.output_dir / fs::path(std::string(output_file_name));

  // 2-3. Style sheet text and writer.
  std::string css = build_style_sheet(include_formula_css, options.custom_css);
  EpubWriter writer;

  // 4. Metadata.
  if (auto set = writer.set_metadata("title", std::string(title)); !set) {
    return builder_failure(fmt::format("Failed to set title: {}", set.error()));
  }
  if (auto set = writer.set_metadata("generator", generator_name()); !set) {
    return builder_failure(fmt::format("Failed to set generator: {}", set.error()));
  }
  // An author of blanks only is trimmed to nothing and treated like a missing one, which keeps an
  // empty creator element out of the package.
  if (options.author) {
    std::string author(infrastructure::trim(*options.author));
    if (!author.empty()) {
      if (auto set = writer.set_metadata("author", std::move(author)); !set) {
        return builder_failure(fmt::format("Failed to set author: {}", set.error()));
      }
    }
  }
  writer.set_language("en");

  // 5. Cover.
  if (options.cover_image) {
    // The helper's error is returned as it is, without the message prefix that the other steps
    // add.
    if (auto added = add_cover_image(writer, *options.cover_image); !added) {
      return std::unexpected(added.error());
    }
  }

  // 6. Style sheet.
  if (auto set = writer.set_stylesheet(std::move(css)); !set) {
    return builder_failure(fmt::format("Failed to add stylesheet: {}", set.error()));
  }

  // 7. Images referenced by the chapters (only chapter text is scanned).
  std::string joined;
  // Summing the sizes first lets the joined text be allocated once instead of growing chapter by
  // chapter.
  std::size_t total = 0;
  for (const auto& chapter : chapters)
    total += chapter.content.size();
  joined.reserve(total);
  for (const auto& chapter : chapters)
    joined += chapter.content;
  Resources resources = collect_resources(resource_base, joined);
  joined = std::string();
  LOG_INFO(kLogTarget, "Collected {} image resources", resources.size());
  // The reference doubles as the entry name. Images and chapters both land under OEBPS/, so
  // "img/a.png" becomes OEBPS/img/a.png and resolves from OEBPS/chapter_001.xhtml. The source and
  // media type are moved out, while the reference is still needed for the error message.
  for (auto& [reference, resource] : resources) {
    if (auto added = writer.add_resource(reference, std::move(resource.source),
                                         std::move(resource.media_type));
        !added) {
      return builder_failure(
          fmt::format("Failed to add resource {}: {}", reference, added.error()));
    }
  }
  resources.clear();

  // 8. Title page.
  if (options.include_title_page) {
    // Added before the chapters because the writer's spine follows the order of add_content calls.
    // The last field makes content_opf list the page in the guide.
    ContentPage page{"title.xhtml", generate_title_page(title), "Title Page", 1, "title-page"};
    if (auto added = writer.add_content(std::move(page)); !added) {
      return builder_failure(fmt::format("Failed to add title page: {}", added.error()));
    }
  }

  // 9. Chapters. Each body moves into its page, so the text is held once.
  for (std::size_t i = 0; i < chapters.size(); ++i) {
    Chapter& chapter = chapters[i];
    ContentPage page;
    // Numbers start at 1 and are padded to at least three digits: index 0 gives chapter_001.xhtml,
    // index 999 gives chapter_1000.xhtml.
    page.entry_name = fmt::format("chapter_{:03}.xhtml", i + 1);
    page.xhtml = generate_chapter_page(chapter.title, chapter.content);
    chapter.content = std::string();
    // A chapter without a title stays in the reading order but gets no entry in the table of
    // contents.
    if (!chapter.title.empty()) {
      page.toc_title = chapter.title;
      page.toc_level = chapter.level;
    }
    if (auto added = writer.add_content(std::move(page)); !added) {
      return builder_failure(fmt::format("Failed to add chapter {}: {}", i + 1, added.error()));
    }
  }

  // 10-11. Generate and write (temporary file beside the target, then rename; a taken name
  // moves the book to a numbered one when other files are kept).
  auto written = writer.write(output_path, config.existing);
  if (!written) {
    // The stage tells a book that could not be put together from a file that could not be written,
    // and each maps to its own error kind.
    if (written.error().stage == EpubWriteError::Stage::Generate) {
      return builder_failure(fmt::format("Failed to generate EPUB: {}", written.error().message));
    }
    return file_failure(fmt::format("Failed to write EPUB file: {}", written.error().message));
  }
  // The path comes from the writer, not from output_path, since the book may have gone to a
  // numbered name.
  const std::string path_text = lossy_utf8(written->string());
  // The size is only logged, so failing to read it does not fail a book that is already in place.
  auto size = fs::file_size(*written, error);
  if (error)
    size = 0;
  LOG_INFO(kLogTarget, "EPUB file created successfully: {} (size: {} bytes, {} KB)",
           infrastructure::debug_quoted(path_text), size, size / 1024);
  return path_text;
}

}  // namespace tessarine::converter::epub_generator

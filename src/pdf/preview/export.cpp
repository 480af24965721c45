#include "pdf/preview/export.hpp"

#include <algorithm>
#include <map>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "converter/converter_error.hpp"
#include "converter/ebook_processor.hpp"
#include "document/markdown/parser.hpp"
#include "infrastructure/atomic_file.hpp"
#include "infrastructure/text/unicode.hpp"
#include "infrastructure/utils.hpp"
#include "pdf/preview/block_markup.hpp"
#include "pdf/preview/html_sanitizer.hpp"
#include "pdf/preview/page_access.hpp"
#include "pdf/preview/preview_settings.hpp"
#include "pdf/preview/session_files.hpp"
#include "pdf/preview/session_lock.hpp"
#include "pdf/steps/conversion_step2.hpp"
#include "pdf/steps/direct_conversion.hpp"

namespace tessarine::pdf::preview {
namespace {

namespace fs = std::filesystem;
using infrastructure::AppError;
using infrastructure::fail;
using infrastructure::Result;

// Attributes of every heading the export writes itself: the builder cuts chapters at the
// marker class, and the style sheet hides the anchor, since the block's own HTML is what shows.
constexpr std::string_view kChapterAttributes = "{.chapter-marker .preview-toc-anchor}";

// Appends to a document each line or block with the two line feeds that end it in the Markdown,
// and its events.
class DocumentWriter {
 public:
  explicit DocumentWriter(PreviewDocument& document) : document_(document) {}

  // A heading line: its events are those the line parses to, as in the whole Markdown.
  void heading_line(std::string_view line) {
    const std::size_t offset = document_.markdown.size();
    for (markdown::Event& event : markdown::parse(line)) {
      event.range.start += offset;
      event.range.end += offset;
      document_.events.push_back(std::move(event));
    }
    document_.markdown += line;
    document_.markdown += "\n\n";
  }

  // A block: one raw HTML event, ending in a line feed as a raw HTML block's text does.
  void block(std::string_view html) {
    const std::size_t offset = document_.markdown.size();
    markdown::Event event;
    event.kind = markdown::EventKind::Html;
    event.text.reserve(html.size() + 1);
    event.text += html;
    event.text += '\n';
    event.range = {offset, offset + event.text.size()};
    document_.events.push_back(std::move(event));
    document_.markdown += html;
    document_.markdown += "\n\n";
  }

 private:
  PreviewDocument& document_;
};

// The working copy's pages; a count its pages/ directory cannot hold fails before anything is
// reserved.
Result<std::vector<PreviewPage>> load_pages(std::string_view session_id, std::uint64_t page_count) {
  return load_tree_pages(session_id, {}, page_count);
}

Result<FinalizedPreview> build_book(std::string_view session_id,
                                    const PreviewSessionManifest& manifest,
                                    std::vector<PreviewPage> pages,
                                    const std::optional<std::string>& output_directory,
                                    std::vector<fs::path> exported_files,
                                    const SnapshotStepObserver& observe) {
  auto document = assemble_preview_document(std::move(pages), manifest.chapters);
  if (!document) {
    return fail(std::move(document.error()));
  }
  auto dir = validated_session_dir(session_id);
  if (!dir) {
    return fail(std::move(dir.error()));
  }
  const fs::path markdown_path = *dir / kContentFileName;
  if (auto written = infrastructure::write_file_atomic(
          markdown_path, document->markdown,
          {.sync_file = false, .sync_directory = infrastructure::DirectorySync::None});
      !written) {
    return fail(AppError::file_operation(
        fmt::format("Failed to write preview content: {}", written.error().code.message())));
  }
  document->markdown = std::string();
  notify_step(observe, "content written");

  const std::string filename = infrastructure::sanitize_filename(manifest.title) + ".epub";
  const converter::ConverterConfig config{
      .output_dir = epub_output_directory(output_directory),
      .existing = {.keep = true, .own = std::move(exported_files)}};
  std::optional<fs::path> cover;
  if (manifest.cover_file) {
    cover = safe_relative_resource(*dir, *manifest.cover_file);
  }
  std::error_code error;
  const bool formulas = fs::is_directory(*dir / kMathImagesDirName, error);
  const converter::epub_generator::EpubOptions options{
      .author = manifest.author,
      .custom_css = preview_style_sheet(manifest.style),
      .cover_image = cover,
      .include_title_page = !cover.has_value(),
  };
  auto built = converter::ebook_processor::convert_events_to_epub_with_options(
      document->events, markdown_path, manifest.title, filename, formulas, config, options);
  if (!built) {
    return fail(converter::to_app_error(built.error()));
  }
  notify_step(observe, "book written");
  std::string written_name = fs::path(*built).filename().string();
  return FinalizedPreview{std::move(*built), std::move(written_name), {}, {}};
}

}  // namespace

std::string escape_chapter_title(std::string_view title) {
  const std::string_view trimmed = infrastructure::trim(title);
  std::string escaped;
  escaped.reserve(trimmed.size() + 8);
  for (const char c : trimmed) {
    switch (c) {
      case '\\':
      case '*':
      case '_':
      case '[':
      case ']':
      case '#':
      // A title is text: without these it could open an HTML tag or an entity in the book's
      // heading and table of contents.
      case '<':
      case '>':
      case '&':
        escaped += '\\';
        escaped += c;
        break;
      case '\n':
        escaped += ' ';
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

std::string preview_style_sheet(const PreviewStyleOptions& style) {
  return fmt::format(
      "body {{ font-family: {}; font-size: {}%; line-height: {:.1f}; }}\n"
      "h1, h2, h3, h4, h5, h6 {{ font-family: inherit; }}\n"
      "p {{ margin: 0; text-indent: 1.5em; }}\n"
      "h1 + p, h2 + p, h3 + p, h4 + p, h5 + p, h6 + p, li p, blockquote p {{ text-indent: 0; }}\n"
      ".preview-toc-anchor {{ display: none !important; }}",
      style.font_family, style.font_size, style.line_height);
}

Result<PreviewDocument> assemble_preview_document(std::vector<PreviewPage> pages,
                                                  const std::vector<PreviewChapter>& chapters) {
  std::map<std::pair<std::uint64_t, std::string_view>, const PreviewChapter*> chapter_at;
  for (const PreviewChapter& chapter : chapters) {
    chapter_at.emplace(
        std::pair<std::uint64_t, std::string_view>(chapter.page_index, chapter.block_id), &chapter);
  }
  std::stable_sort(pages.begin(), pages.end(), [](const PreviewPage& a, const PreviewPage& b) {
    return a.page_index < b.page_index;
  });

  PreviewDocument document;
  DocumentWriter writer(document);
  writer.heading_line(fmt::format("# {}", kChapterAttributes));
  bool wrote_block = false;
  for (PreviewPage& page : pages) {
    if (page.excluded) {
      continue;
    }
    std::stable_sort(
        page.blocks.begin(), page.blocks.end(),
        [](const PreviewBlock& a, const PreviewBlock& b) { return a.order < b.order; });
    for (const PreviewBlock& block : page.blocks) {
      if (infrastructure::trim(block.export_html).empty()) {
        continue;
      }
      // A page file need not have been written by the program: its HTML is cleaned as
      // preparation cleans OCR text. What the program stored comes out unchanged.
      auto cleaned = sanitize_preview_html_until_stable(block.export_html);
      if (!cleaned) {
        return fail(std::move(cleaned.error()));
      }
      // A page the editor never saved still has the preparation's marks on its images.
      const std::string unmarked = without_editor_image_marks(*cleaned);
      const std::string_view html = infrastructure::trim(unmarked);
      if (html.empty()) {
        continue;
      }
      if (holds_inline_image_data(html)) {
        return fail(AppError::bad_request("Preview image data was not normalized before export"));
      }
      const auto chapter = chapter_at.find({page.page_index, block.id});
      if (chapter != chapter_at.end()) {
        writer.heading_line(fmt::format("{} {} {}", std::string(chapter->second->level, '#'),
                                        escape_chapter_title(chapter->second->title),
                                        kChapterAttributes));
      }
      writer.block(html);
      wrote_block = true;
    }
  }
  if (!wrote_block) {
    return fail(AppError::bad_request("Keep at least one page of content before exporting"));
  }
  return document;
}

Result<FinalizedPreview> finalize_preview(std::string_view session_id,
                                          const std::optional<std::string>& output_directory,
                                          const ExportedFilesLookup& exported_files,
                                          const SnapshotStepObserver& observe) {
  ExportMark mark;
  std::optional<PreviewSessionManifest> manifest;
  Result<std::vector<PreviewPage>> pages;
  {
    // The pages are read and the session marked "finalizing" under its lock: a page save lands
    // before, and so in the book, or after, and is refused.
    SessionLock lock(session_id);
    auto loaded = load_manifest(session_id);
    if (!loaded) {
      return fail(std::move(loaded.error()));
    }
    manifest = std::move(*loaded);
    if (manifest->status != PreviewStatus::Ready || lock.export_running()) {
      return fail(AppError::bad_request("Preview session is not ready to export"));
    }
    if (auto style = validate_style(manifest->style); !style) {
      return fail(std::move(style.error()));
    }
    // Read once: the chapters are checked against the very pages that go into the book.
    pages = load_pages(session_id, manifest->page_count);
    if (!pages) {
      return fail(std::move(pages.error()));
    }
    auto chapters = validate_chapters(*pages, manifest->chapters);
    if (!chapters) {
      return fail(std::move(chapters.error()));
    }
    manifest->chapters = std::move(*chapters);
    manifest->status = PreviewStatus::Finalizing;
    manifest->updated_at = unix_now();
    if (auto saved = save_manifest(*manifest); !saved) {
      return fail(std::move(saved.error()));
    }
    mark = lock.mark_export();
  }
  notify_step(observe, "export started");

  std::vector<fs::path> own;
  if (exported_files) {
    own = exported_files(manifest->history_id);
  }
  auto built = build_book(session_id, *manifest, std::move(*pages), output_directory,
                          std::move(own), observe);
  const SessionLock lock(session_id);
  if (!built) {
    manifest->status = PreviewStatus::Ready;
    manifest->updated_at = unix_now();
    (void)save_manifest(*manifest);
    return fail(std::move(built.error()));
  }
  manifest->status = PreviewStatus::Exported;
  manifest->updated_at = unix_now();
  if (auto saved = save_manifest(*manifest); !saved) {
    return fail(std::move(saved.error()));
  }
  notify_step(observe, "export saved");
  built->manifest = std::move(*manifest);
  built->mark = std::move(mark);
  return std::move(*built);
}

}  // namespace tessarine::pdf::preview

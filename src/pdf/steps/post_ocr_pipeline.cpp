/*
 * Carries an OCR reading through a fixed chain of passes and leaves the result in the pending
 * conversions for step 2. The pages stay separate until their images are rebuilt and their links
 * rewritten; then they are joined into one BookText, which holds the Markdown together with a map
 * of its code. From there each pass takes the previous pass's text. An error ends the run at once,
 * and the store is written only after the last pass that can fail.
 */
#include "pdf/steps/post_ocr_pipeline.hpp"

#include <vector>

#include <fmt/format.h>

#include "document/asset_audit.hpp"
#include "document/image_replace.hpp"
#include "infrastructure/logging.hpp"
#include "infrastructure/text/debug_quote.hpp"
#include "infrastructure/text/regex.hpp"
#include "ocr/dto.hpp"
#include "ocr/mistral_ocr_debug.hpp"
#include "pdf/markdown/chapter_markers.hpp"
#include "pdf/markdown/code_map.hpp"
#include "pdf/markdown/formula_extraction.hpp"
#include "pdf/markdown/latex_delimiters.hpp"
#include "pdf/markdown/numbered_formulas.hpp"
#include "pdf/markdown/numbered_paragraphs.hpp"
#include "pdf/markdown/page_join.hpp"
#include "pdf/markdown/soft_line_breaks.hpp"
#include "pdf/preprocessor/preprocess.hpp"
#include "pdf/steps/conversion_timeline.hpp"

namespace tessarine::pdf {
using infrastructure::AppError;
using infrastructure::fail;
using infrastructure::Result;

namespace {

constexpr const char* kLogTarget = "tessarine::pdf::pdf";

// Two items come out as ["a.png", "b.png"] and an empty list as [].
std::string quoted_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) {
      out += ", ";
    }
    out += infrastructure::debug_quoted(items[i]);
  }
  out += ']';
  return out;
}

// Each page's marker and its text with the image links rewritten.
Result<std::vector<MarkedPage>> marked_pages(const std::vector<ocr::dto::OcrPage>& pages,
                                             std::uint32_t start_page,
                                             const image_rebuild::RebuildMap& images) {
  // Pages keep the order of the reading, and the first page whose links cannot be rewritten ends
  // the whole call, so no partial list is returned.
  std::vector<MarkedPage> marked;
  marked.reserve(pages.size());
  for (const ocr::dto::OcrPage& page : pages) {
    auto rewritten =
        document::image_replace::replace_page_image_placeholders(page.markdown, page.index, images);
    if (!rewritten) {
      return fail(rewritten.error());
    }
    marked.push_back({page_marker_comment(static_cast<std::uint32_t>(page.index), start_page),
                      std::move(*rewritten)});
  }
  return marked;
}

// The pages as the OCR wrote them, each behind its marker line, separated by a blank line.
std::string plain_join(const std::vector<MarkedPage>& pages) {
  std::string document;
  for (const MarkedPage& page : pages) {
    // A marker is never empty, so the document is empty only before the first page; a page without
    // text still gets its separator.
    if (!document.empty()) {
      document += "\n\n";
    }
    document += page.marker;
    document += '\n';
    document += page.markdown;
  }
  return document;
}

// The headings are looked for in the book as it stands now, each page's first line behind its
// marker, so that what the clean-up made of a heading is what is found.
BookText add_chapter_markers(BookText book, bool enabled) {
  if (!enabled) {
    LOG_DEBUG(kLogTarget, "Heading correction disabled in configuration; skipping chapter markers");
    return book;
  }
  const BookHeadings headings = collect_page_first_line_headings(book);
  // Without a page-first heading there is nothing to mark, and the book goes on unchanged; this is
  // a warning and not an error.
  if (headings.page_first.empty()) {
    LOG_WARN(kLogTarget, "No page-first H1-H3 headings found; skipping chapter markers");
    return book;
  }
  LOG_INFO(kLogTarget, "Injecting chapter markers for {} page-first headings",
           headings.page_first.size());
  return inject_hidden_chapter_markers(book, headings);
}

}  // namespace

PostOcrSettings PostOcrSettings::from_config(const infrastructure::config::AppConfig& config) {
  return {config.debug.keep_temp_files, config.pdf.post_processor.enable_heading_correction};
}

std::string page_marker_comment(std::uint32_t ocr_index, std::uint32_t start_page) {
  // Index 1 with start page 5 gives 5, and index 3 gives 7. Index 0 with start page 0 wraps to
  // 4294967295.
  std::uint32_t number = ocr_index + start_page - 1u;  // wraps like the record's u32 fields
  return fmt::format("<!--TESSARINE_PAGE:{}-->", number);
}

std::vector<std::string> unreplaced_image_targets(std::string_view markdown) {
  std::vector<std::string> targets;
  // Group 1 is the alt text and group 2 the target, which runs to the first closing parenthesis:
  // "![a](fig.png)" gives "fig.png". An empty target does not match. Should the pattern fail to
  // compile, the list is empty and the caller simply logs no warning.
  auto pattern = infrastructure::Regex::try_compile(R"(!\[([^\]]*)\]\(([^)]+)\))");
  if (!pattern) {
    return targets;
  }
  pattern->for_each(markdown, [&](const infrastructure::RegexMatch& match) {
    std::string_view target = *match.group(2);
    // The "http" prefix covers "https" addresses too. A target that occurs twice is listed twice.
    if (!target.starts_with("images/") && !target.starts_with("math_images/") &&
        !target.starts_with("http")) {
      targets.emplace_back(target);
    }
    return true;
  });
  return targets;
}

Result<ExtractFormulasResponse> process_saved_ocr(
    PendingConversion pending, ocr::mistral_ocr::MistralOcrResponse ocr,
    std::filesystem::path uploaded_pdf, std::stop_token cancel, ocr::OcrRoad road,
    const image_rebuild::coordinator::PageRereaders& rereaders, const PostOcrSettings& settings) {
  // Started before any work, so every timeline line below counts from the start of the pipeline
  // and not from the stage before it.
  const PdfTimeline timeline;
  if (cancel.stop_requested()) {
    return fail(AppError::processing("Conversion canceled"));
  }

  LOG_INFO(kLogTarget, "Preprocessing OCR pages (pages: {})", ocr.pages.size());
  std::vector<ocr::dto::OcrPage> pages;
  {
    // The inner block ends the life of the cleaned copy, and the raw reading is emptied as well,
    // so only the converted pages stay in memory during the image rebuild.
    ocr::mistral_ocr::MistralOcrResponse cleaned{preprocessor::preprocess_ocr_pages(ocr)};
    ocr = {};  // the raw reading is not used after preprocessing
    pages = std::move(ocr::dto::OcrResponse::from(cleaned).pages);
  }
  timeline.mark("Preprocessed OCR pages");

  const image_rebuild::coordinator::PageFallbackContext fallback{std::move(road), rereaders};
  // The map this returns is needed twice, first to rewrite the links in marked_pages and later for
  // the asset audit, so it must outlive the join.
  auto rebuilt = image_rebuild::coordinator::rebuild_document_images(
      pages, uploaded_pdf, pending.temp_path / "images", cancel, fallback);
  if (!rebuilt) {
    return fail(rebuilt.error());
  }

  auto marked = marked_pages(pages, pending.start_page, rebuilt->images);
  if (!marked) {
    return fail(marked.error());
  }
  // The debug copy has to be made here, because the join below consumes the marked pages. It shows
  // the text with rewritten image links but before the HTML clean-up. A failure to save it is
  // ignored and does not stop the conversion.
  if (settings.keep_temp_files) {
    (void)ocr::mistral_ocr::save_mistral_debug_output(plain_join(*marked), pending.ebook_title);
  }
  timeline.mark("Reconstructed local images and combined page markdown");

  // The clean-up runs page by page as the pages are joined, so that what a page leaves open,
  // or what the clean-up makes of it, ends with that page.
  LOG_INFO(kLogTarget, "Cleaning HTML tags from markdown...");
  auto joined = join_marked_pages(std::move(*marked));
  if (!joined) {
    return fail(joined.error());
  }
  // The join's parse of the book serves the numbered-paragraph pass and finds the code, which
  // every later text pass leaves as the OCR wrote it.
  BookText book;
  {
    // The events describe the text exactly as the join produced it. The code map and the
    // numbered-paragraph pass must therefore both use them before anything else edits the
    // Markdown; a pass put in between would leave events and text out of step. The events are
    // released at the end of the block.
    JoinedPages pages_joined = std::move(*joined);
    book.code = CodeMap::of_events(pages_joined.events);
    book.markdown = std::move(pages_joined.markdown);
    book = preserve_numbered_paragraphs(book, pages_joined.events);
  }
  book = enforce_soft_line_breaks(book);

  // Works from the pages and the map rather than the joined book, so it has to run before the map
  // is emptied below.
  auto audit = document::asset_audit::audit_all_image_assets(pages, rebuilt->images);
  if (!audit) {
    return fail(audit.error());
  }
  LOG_INFO(kLogTarget, "Asset audit status: {}, Total: {}, Local: {}, Fallback: {}",
           image_rebuild::rebuild_status_name(audit->status), audit->total, audit->local,
           audit->fallback);
  rebuilt->images = {};  // the map is no longer needed

  // Leftover links are only logged; the conversion goes on with them in the text.
  if (auto leftovers = unreplaced_image_targets(book.markdown); !leftovers.empty()) {
    LOG_WARN(kLogTarget, "Unreplaced image references in markdown: {}", quoted_list(leftovers));
  }
  LOG_INFO(kLogTarget, "Markdown processing completed");
  timeline.mark("Cleaned markdown and rewired image references");

  book = add_chapter_markers(std::move(book), settings.enable_heading_correction);
  timeline.mark("Finished chapter selection stage");

  LOG_INFO(kLogTarget, "Normalizing LaTeX math delimiters...");
  // The order of the four formula passes matters. Delimiters are normalized first, then the tag
  // numbers, then the numbered formulas are restructured, each from the previous result.
  // Extraction comes last because it puts placeholders where the formulas were, and the other
  // passes would no longer find them.
  auto normalized = normalize_latex_delimiters(book);
  if (!normalized) {
    return fail(normalized.error());
  }
  LOG_INFO(kLogTarget, "Restructuring numbered formulas...");
  auto tagged = normalize_tag_numbers(*normalized);
  if (!tagged) {
    return fail(tagged.error());
  }
  auto restructured = restructure_numbered_formulas(*tagged);
  if (!restructured) {
    return fail(restructured.error());
  }
  auto extraction = extract_formulas(*restructured);
  if (!extraction) {
    return fail(extraction.error());
  }
  timeline.mark("Extracted formulas and inserted placeholders");

  // A copy is stored so that pending can still supply the credit job id for the response. The
  // Markdown is copied too, since the store and the response both carry it, and the conversion id
  // is taken out before the record is moved into the store.
  PendingConversion stored = pending;
  stored.markdown_content = extraction->markdown;
  std::string conversion_id = stored.conversion_id;
  pending_conversions().insert(std::move(stored));
  LOG_INFO(kLogTarget, "Stored pending conversion with ID: {}", conversion_id);
  timeline.mark("Persisted pending conversion state for Step 2");

  return ExtractFormulasResponse{std::move(conversion_id), std::move(extraction->markdown),
                                 std::move(extraction->formulas), pending.credit_job_id};
}

}  // namespace tessarine::pdf

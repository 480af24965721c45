/*
 * Cuts resolved Markdown into pages, each page into HTML blocks, and writes the result as a
 * session. create_preview_session drives it: split_pages yields page texts, page_blocks groups the
 * parsed events by top-level element, and render_events_to_block turns one group into a block.
 * Block ids and chapters are built from zero-based page and block positions, so the order of
 * events fixes them. The order of writes matters: page files first, then the manifest that counts
 * them, then the committed snapshot, and the removal of the preparation files last.
 */
#include "pdf/preview/session_preparation.hpp"

#include <charconv>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "converter/tag_like_text.hpp"
#include "document/markdown/html_renderer.hpp"
#include "document/markdown/parser.hpp"
#include "infrastructure/text/regex.hpp"
#include "infrastructure/text/unicode.hpp"
#include "infrastructure/text/uuid.hpp"
#include "pdf/preview/checkpoint.hpp"
#include "pdf/preview/html_sanitizer.hpp"
#include "pdf/preview/session_files.hpp"
#include "pdf/preview/session_lock.hpp"
#include "pdf/preview/snapshots.hpp"
#include "pdf/preview/store_files.hpp"

namespace tessarine::pdf::preview {
namespace {

namespace fs = std::filesystem;
using infrastructure::AppError;
using infrastructure::fail;
using infrastructure::Regex;
using infrastructure::Result;
using markdown::Event;
using markdown::EventKind;
using markdown::TagKind;

// Only plain ASCII digits that fit 32 bits name a page; anything else is not a marker we wrote.
std::optional<std::uint32_t> parse_page_number(std::string_view digits) {
  // from_chars takes no sign, no leading space and no empty input for an unsigned value, but does
  // accept leading zeros: "007" gives 7.
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Both checks are needed: "4294967296" sets an error because it overflows 32 bits, while "12x"
  // parses as 12 without one and is caught by the end pointer stopping at the x.
  if (error != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return value;
}

// Start and End events add nothing, so texts with no break event between them run together: two
// table cells "a" and "b" give "ab".
std::string block_plain_text(std::span<const Event> events) {
  std::string text;
  for (const Event& event : events) {
    switch (event.kind) {
      case EventKind::Text:
      case EventKind::Code:
        text += event.text;
        break;
      case EventKind::SoftBreak:
      case EventKind::HardBreak:
        text += '\n';
        break;
      default:
        break;
    }
  }
  return std::string(infrastructure::trim(text));
}

// True when nothing but images (and white space) is left of the HTML.
bool holds_only_images(std::string_view html) {
  // "<p><img src=\"a\"></p>" is reduced to nothing and answers true, "<p><img src=\"a\"> Fig.
  // 1</p>" leaves "Fig. 1" and answers false. Empty HTML answers true as well, so the caller must
  // know separately that there was an image.
  static const Regex image_tag("(?is)<img\\b[^>]*>");
  static const Regex any_tag("(?is)<[^>]+>");
  const std::string without_images = image_tag.replace_all_literal(html, "");
  const std::string without_tags = any_tag.replace_all_literal(without_images, "");
  return infrastructure::trim(without_tags).empty();
}

// The editor addresses each image by an id and lets it take keyboard focus.
std::string tag_images(std::string_view html, std::string_view block_id) {
  // The match takes in the white space after "<img", and the replacement ends in a space to put a
  // separator back before the next attribute. The counter starts at 0 per block: the second image
  // of page-0-block-2 becomes page-0-block-2-image-1.
  static const Regex image_start("<img\\s");
  std::size_t counter = 0;
  return image_start.replace_all(html, [&](const infrastructure::RegexMatch&) {
    return fmt::format("<img data-preview-image-id=\"{}-image-{}\" tabindex=\"0\" ", block_id,
                       counter++);
  });
}

// The first block with text decides: a page that opens with a heading of level 1 to 3 starts
// a chapter there.
std::optional<PreviewChapter> automatic_chapter(const std::vector<PreviewBlock>& blocks,
                                                std::uint64_t page_index) {
  // Blocks without text, such as a picture above the title, are passed over. The loop ends at the
  // first block that has text, so a page yields at most one chapter, and a paragraph ahead of a
  // heading means none.
  for (const PreviewBlock& block : blocks) {
    if (infrastructure::trim(block.plain_text).empty()) {
      continue;
    }
    if (!block.heading_level || *block.heading_level < 1 || *block.heading_level > 3) {
      return std::nullopt;
    }
    // The chapter points at its block by id, order and page index, so these must match the block
    // as it is saved. Its own id is random and differs each time the session is prepared.
    return PreviewChapter{
        .block_order = block.order,
        .id = infrastructure::new_uuid_v4(),
        .page_index = page_index,
        .block_id = block.id,
        .title = block.plain_text,
        .level = *block.heading_level,
    };
  }
  return std::nullopt;
}

// Multiline mode lets ^ match at any line start, so a marker in the middle of a line stays
// ordinary text. Group 1 is the number; the trailing part swallows the white space after the
// marker, blank lines included.
const Regex& page_marker() {
  static const Regex marker("^<!--TESSARINE_PAGE:(\\d+)-->\\s*\\n?", {.multiline = true});
  return marker;
}

}  // namespace

// Looks at the pattern and not at the number's range: for a lone marker numbered 99999999999 this
// is true, yet split_pages returns no pages.
bool has_page_marker(std::string_view markdown) {
  return page_marker().is_match(markdown);
}

std::vector<SplitPage> split_pages(std::string_view markdown, std::uint32_t start_page) {
  const auto matches = page_marker().find_all(markdown);
  if (matches.empty()) {
    return {SplitPage{.source_page_number = start_page, .markdown = std::string(markdown)}};
  }
  std::vector<SplitPage> pages;
  pages.reserve(matches.size());
  for (std::size_t i = 0; i < matches.size(); ++i) {
    const auto number = parse_page_number(*matches[i].group(1));
    // The highest 32-bit number has no successor to show; such a marker was not written by us.
    if (!number || *number == UINT32_MAX) {
      // Skipping adds no page, but the marker still ends the page before it, because that page's
      // end is taken from the next match whether or not its number is accepted.
      continue;
    }
    // A page runs from the end of its marker to the start of the next one, or to the end of the
    // text. Markers 4 and 5 give pages 5 and 6; numbers are neither sorted nor checked for
    // duplicates, so pages keep the order of the text.
    const std::size_t begin = matches[i].end();
    const std::size_t end = i + 1 < matches.size() ? matches[i + 1].start() : markdown.size();
    pages.push_back(SplitPage{
        .source_page_number = *number + 1,
        .markdown = std::string(infrastructure::trim(markdown.substr(begin, end - begin))),
    });
  }
  return pages;
}

Result<PreviewBlock> render_events_to_block(std::span<const Event> parsed, std::uint64_t page_index,
                                            std::uint64_t order) {
  // with_text owns the replaced events that the span below views, so it must live as long as
  // `events` is used. Without a value the caller's events are used directly.
  const std::optional<std::vector<Event>> with_text = converter::with_tag_like_text_as_text(parsed);
  const std::span<const Event> events = with_text ? std::span<const Event>(*with_text) : parsed;
  PreviewBlock block;
  block.id = fmt::format("page-{}-block-{}", page_index, order);
  block.order = order;
  block.kind = "other";
  bool has_image = false;
  // The last heading, list or table start wins, while a paragraph only replaces "other": a list
  // whose items hold paragraphs stays a "list", and a quote around a paragraph becomes
  // "paragraph".
  for (const Event& event : events) {
    if (event.kind != EventKind::Start) {
      continue;
    }
    switch (event.tag.kind) {
      case TagKind::Paragraph:
        if (block.kind == "other") {
          block.kind = "paragraph";
        }
        break;
      case TagKind::Heading:
        block.kind = "heading";
        block.heading_level = static_cast<std::uint8_t>(event.tag.level);
        break;
      case TagKind::List:
        block.kind = "list";
        break;
      case TagKind::Table:
        block.kind = "table";
        break;
      case TagKind::Image:
        has_image = true;
        break;
      default:
        break;
    }
  }
  block.plain_text = block_plain_text(events);
  // OCR text can rebuild a tag out of the pieces one pass leaves: what is stored must be what
  // one more pass leaves unchanged, so that every prepared page saves as it is.
  auto sanitized = sanitize_preview_html_until_stable(markdown::render_html(events));
  if (!sanitized) {
    return fail(std::move(sanitized.error()));
  }
  const std::string& html = *sanitized;
  // Decided after rendering because the events alone don't show what else is left in the HTML. A
  // list or table with pictures keeps its kind.
  if (has_image && block.kind == "paragraph" && holds_only_images(html)) {
    block.kind = "image";
  }
  // The image ids are added after sanitising, so they go into the stored HTML as written here.
  // Preview and export HTML start out identical.
  block.preview_html = tag_images(html, block.id);
  block.export_html = block.preview_html;
  return block;
}

Result<std::vector<PreviewBlock>> page_blocks(std::string_view markdown, std::uint64_t page_index) {
  const std::vector<Event> events = markdown::parse(markdown);
  std::vector<PreviewBlock> blocks;
  std::optional<AppError> failure;
  // `depth` counts the open elements and `pending_from` is the first event not yet in a block. For
  // Start, Text, End, Rule, the End closes a block of events 0 to 2 and the Rule makes a second
  // block of event 3.
  std::size_t depth = 0;
  std::size_t pending_from = 0;
  const auto flush = [&](std::size_t end) {
    // An empty range makes no block, so orders run from 0 without gaps. After a failure nothing
    // more is rendered and the first error is kept.
    if (end > pending_from && !failure) {
      auto block = render_events_to_block(
          std::span(events).subspan(pending_from, end - pending_from), page_index, blocks.size());
      if (block) {
        blocks.push_back(std::move(*block));
      } else {
        failure = std::move(block.error());
      }
    }
    pending_from = end;
  };
  for (std::size_t i = 0; i < events.size(); ++i) {
    switch (events[i].kind) {
      case EventKind::Start:
        if (depth == 0) {
          flush(i);
        }
        ++depth;
        break;
      case EventKind::End:
        // The test for zero keeps an End without a Start from wrapping the unsigned depth round to
        // a huge value, after which nothing would count as top level.
        if (depth > 0 && --depth == 0) {
          flush(i + 1);
        }
        break;
      default:
        if (depth == 0) {
          flush(i + 1);
        }
        break;
    }
  }
  // Picks up the events of an element that was never closed.
  flush(events.size());
  if (failure) {
    return fail(std::move(*failure));
  }
  return blocks;
}

Result<PreviewSessionSummary> create_preview_session(PendingConversion resolved,
                                                     std::string history_id,
                                                     const SnapshotStepObserver& observe) {
  const std::string session_id = resolved.conversion_id;
  auto dir = validated_session_dir(session_id);
  if (!dir) {
    return fail(std::move(dir.error()));
  }
  {
    std::error_code error;
    fs::create_directories(*dir / kPagesDirName, error);
    if (error) {
      return fail(AppError::file_operation(
          fmt::format("Failed to create preview pages: {}", error.message())));
    }
  }
  // Kept before the split: a later recovery reads it back instead of running step 2 again.
  if (auto written = write_bytes_atomic(*dir / kResolvedContentFileName, resolved.markdown_content);
      !written) {
    return fail(std::move(written.error()));
  }

  std::vector<SplitPage> split = split_pages(resolved.markdown_content, resolved.start_page);
  // The pages hold their own copies by now; freeing the whole text avoids keeping the book in
  // memory twice.
  resolved.markdown_content.clear();
  resolved.markdown_content.shrink_to_fit();

  std::vector<PreviewChapter> chapters;
  for (std::size_t index = 0; index < split.size(); ++index) {
    PreviewPage page;
    page.page_index = index;
    page.source_page_number = split[index].source_page_number;
    auto blocks = page_blocks(split[index].markdown, index);
    if (!blocks) {
      return fail(std::move(blocks.error()));
    }
    page.blocks = std::move(*blocks);
    split[index].markdown.clear();
    split[index].markdown.shrink_to_fit();
    if (auto chapter = automatic_chapter(page.blocks, index)) {
      chapters.push_back(std::move(*chapter));
    }
    // Pages are written one at a time while no new manifest exists yet, so a failure here returns
    // before the manifest is touched.
    if (auto saved = save_page_canonical(session_id, page); !saved) {
      return fail(std::move(saved.error()));
    }
  }

  const std::int64_t now = unix_now();
  // Moves the fields out of `resolved`, which must not be read for them afterwards. page_count is
  // the number of pages really split, which can differ from end_page - start_page + 1.
  PreviewSessionManifest manifest{
      .is_sample = resolved.is_sample,
      .schema_version = kManifestSchemaVersion,
      .session_id = session_id,
      .title = std::move(resolved.ebook_title),
      .author = std::move(resolved.ebook_author),
      .source_pdf_path = std::move(resolved.source_pdf_path),
      .start_page = resolved.start_page,
      .end_page = resolved.end_page,
      .page_count = split.size(),
      .created_at = now,
      .updated_at = now,
      .status = PreviewStatus::Ready,
      .chapters = std::move(chapters),
      .style = PreviewStyleOptions{},
      .cover_file = std::nullopt,
      .history_id = std::move(history_id),
      .credit_job_id = std::move(resolved.credit_job_id),
  };
  {
    // A run that made more pages (one cut short before its manifest) left their files, which
    // would make every copy of the book refuse to open.
    const SessionLock lock(session_id);
    if (auto removed = remove_page_files_beyond(session_id, {}, split.size()); !removed) {
      return fail(std::move(removed.error()));
    }
    // Saved last under the lock, once the pages are written and surplus files are gone, so a
    // "ready" manifest from this run never counts pages that were not saved.
    if (auto saved = save_manifest(manifest); !saved) {
      return fail(std::move(saved.error()));
    }
  }
  notify_step(observe, "session written");
  if (auto ensured = ensure_committed_snapshot(session_id); !ensured) {
    return fail(std::move(ensured.error()));
  }
  // Reached only after the snapshot succeeded; an earlier removal would take away what a repeated
  // preparation starts from.
  remove_preparation_files(*dir);
  // The new manifest names no cover file, so cover_data_url is null here even though the cover is
  // asked for.
  return summary_from_manifest(manifest, true);
}

}  // namespace tessarine::pdf::preview

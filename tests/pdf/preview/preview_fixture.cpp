/*
 * Builds preview sessions for tests through the store's own save functions, so the files have the
 * format that the code under test reads. A test usually makes pages from plain strings, adjusts
 * them, and has them written together with a matching manifest. Failed writes are reported as test
 * failures, but the helpers carry on and return.
 */
#include "pdf/preview/preview_fixture.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "pdf/preview/checkpoint.hpp"
#include "pdf/preview/session_files.hpp"
#include "pdf/preview/store_files.hpp"

namespace tessarine::pdf::preview::testing {

// Both HTML fields start out the same, so a later difference comes from the code under test. Page
// 0 and order 1 give the ID "page-0-block-1".
PreviewBlock paragraph(std::uint64_t page, std::uint64_t order, const std::string& text) {
  const std::string html = fmt::format("<p>{}</p>\n", text);
  return PreviewBlock{
      .id = fmt::format("page-{}-block-{}", page, order),
      .order = order,
      .kind = "paragraph",
      .preview_html = html,
      .export_html = html,
      .plain_text = text,
      .heading_level = std::nullopt,
  };
}

PreviewSessionManifest ready_manifest(const std::string& session_id, std::uint64_t page_count) {
  PreviewSessionManifest manifest;
  manifest.session_id = session_id;
  manifest.title = "Book";
  manifest.source_pdf_path = "/nowhere/book.pdf";
  manifest.start_page = 1;
  // The range runs from 1 to the page count, so three pages cover 1 to 3. It is not adjusted when
  // a test gives the pages other source numbers.
  manifest.end_page = static_cast<std::uint32_t>(page_count);
  manifest.page_count = page_count;
  manifest.created_at = 1'700'000'000;
  manifest.updated_at = 1'700'000'000;
  manifest.status = PreviewStatus::Ready;
  manifest.history_id = session_id;
  return manifest;
}

std::string PreviewStoreTest::write_session(std::vector<PreviewPage> pages,
                                            const std::string& session_id) {
  for (std::size_t i = 0; i < pages.size(); ++i) {
    // The position in the list decides the index, whatever the caller had set, which keeps indexes
    // free of gaps and in step with the manifest's page_count.
    pages[i].page_index = i;
    EXPECT_TRUE(save_page_canonical(session_id, pages[i]));
  }
  EXPECT_TRUE(save_manifest(ready_manifest(session_id, pages.size())));
  return session_id;
}

std::filesystem::path PreviewStoreTest::session_dir(const std::string& session_id) const {
  return preview_sessions_dir() / session_id;
}

void write_raw_checkpoint(const std::string& session_id, const std::string& history_id,
                          const std::string& title, std::uint32_t start, std::uint32_t end) {
  PendingConversion pending;
  pending.conversion_id = session_id;
  pending.temp_path = preview_sessions_dir() / session_id;
  pending.ebook_title = title;
  pending.source_pdf_path = "/nowhere/book.pdf";
  pending.start_page = start;
  pending.end_page = end;
  // The empty list means that the checkpoint is written without any page content.
  EXPECT_TRUE(persist_raw_ocr_checkpoint(pending, {}, history_id, false));
}

std::vector<PreviewPage> pages_of(const std::vector<std::string>& texts) {
  std::vector<PreviewPage> pages;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    PreviewPage page;
    page.page_index = i;
    // Source numbers count from 1 and indexes from 0, so the first text becomes page 1 at index 0.
    page.source_page_number = static_cast<std::uint32_t>(i + 1);
    page.blocks.push_back(paragraph(i, 0, texts[i]));
    pages.push_back(std::move(page));
  }
  return pages;
}

}  // namespace tessarine::pdf::preview::testing

#include "pdf/preview/openable_copy.hpp"

#include <utility>

#include "pdf/preview/preview_settings.hpp"

namespace tessarine::pdf::preview {
namespace {

using infrastructure::fail;
using infrastructure::Result;

// The checks opening makes, in its order, on a copy whose manifest has been read. With `read`,
// every page is read into it and the chapters are validated against those pages; without, no
// page is read and the chapters are checked as far as the manifest answers.
Result<void> judge(std::string_view session_id, const std::filesystem::path& tree,
                   const PreviewSessionManifest& manifest, OpenableCopy* read) {
  if (read == nullptr) {
    if (auto counted = check_page_count(session_id, tree, manifest.page_count); !counted) {
      return counted;
    }
    return check_chapters_within(manifest.page_count, manifest.chapters);
  }
  auto pages = load_tree_pages(session_id, tree, manifest.page_count);  // the count first
  if (!pages) {
    return fail(std::move(pages.error()));
  }
  read->book.pages = std::move(*pages);
  auto chapters = validate_chapters(read->book.pages, manifest.chapters);
  if (!chapters) {
    return fail(std::move(chapters.error()));
  }
  read->chapters = std::move(*chapters);
  return {};
}

}  // namespace

Result<OpenableCopy> load_openable_copy(std::string_view session_id,
                                        const std::filesystem::path& tree) {
  auto manifest = load_tree_manifest(session_id, tree);
  if (!manifest) {
    return fail(std::move(manifest.error()));
  }
  OpenableCopy copy;
  copy.book.manifest = std::move(*manifest);
  if (auto judged = judge(session_id, tree, copy.book.manifest, &copy); !judged) {
    return fail(std::move(judged.error()));
  }
  return copy;
}

bool copy_may_open(std::string_view session_id, const std::filesystem::path& tree,
                   const PreviewSessionManifest* manifest) {
  if (manifest != nullptr) {
    return judge(session_id, tree, *manifest, nullptr).has_value();
  }
  auto read = load_tree_manifest(session_id, tree);
  return read && judge(session_id, tree, *read, nullptr);
}

}  // namespace tessarine::pdf::preview

#include "pdf/preview/openable_copy.hpp"

#include <cstdint>
#include <set>
#include <utility>

#include "pdf/preview/preview_settings.hpp"

namespace tessarine::pdf::preview {
namespace {

using infrastructure::fail;
using infrastructure::Result;

// The checks opening makes, in its order, on a copy whose manifest has been read. `pages`
// receives every page the copy lists; without it only the pages its chapters point at are read.
Result<std::vector<PreviewChapter>> judged_chapters(std::string_view session_id,
                                                    const std::filesystem::path& tree,
                                                    const PreviewSessionManifest& manifest,
                                                    std::vector<PreviewPage>* pages) {
  if (pages != nullptr) {
    auto every = load_tree_pages(session_id, tree, manifest.page_count);
    if (!every) {
      return fail(std::move(every.error()));
    }
    *pages = std::move(*every);
    return validate_chapters(*pages, manifest.chapters);
  }
  if (auto counted = check_page_count(session_id, tree, manifest.page_count); !counted) {
    return fail(std::move(counted.error()));
  }
  std::set<std::uint64_t> read;
  std::vector<std::pair<std::uint64_t, PreviewPage>> cited;
  for (const PreviewChapter& chapter : manifest.chapters) {
    if (chapter.page_index >= manifest.page_count || !read.insert(chapter.page_index).second) {
      continue;
    }
    auto page = load_tree_page(session_id, tree, chapter.page_index);
    if (!page) {
      return fail(std::move(page.error()));
    }
    cited.emplace_back(chapter.page_index, std::move(*page));
  }
  return validate_chapters(cited, manifest.chapters);
}

}  // namespace

Result<OpenableCopy> load_openable_copy(std::string_view session_id,
                                        const std::filesystem::path& tree) {
  OpenableCopy copy;
  auto manifest = load_tree_manifest(session_id, tree);
  if (!manifest) {
    return fail(std::move(manifest.error()));
  }
  copy.book.manifest = std::move(*manifest);
  auto chapters = judged_chapters(session_id, tree, copy.book.manifest, &copy.book.pages);
  if (!chapters) {
    return fail(std::move(chapters.error()));
  }
  copy.chapters = std::move(*chapters);
  return copy;
}

bool copy_may_open(std::string_view session_id, const std::filesystem::path& tree,
                   const PreviewSessionManifest* manifest) {
  if (manifest != nullptr) {
    return judged_chapters(session_id, tree, *manifest, nullptr).has_value();
  }
  auto read = load_tree_manifest(session_id, tree);
  return read && judged_chapters(session_id, tree, *read, nullptr);
}

}  // namespace tessarine::pdf::preview

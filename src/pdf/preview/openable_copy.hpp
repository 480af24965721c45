// Whether the editor can open a copy of the book inside a session: the working copy, a snapshot
// or a snapshot's staging directory (SessionTree, session_files.hpp). Saving a draft, opening,
// discarding the working copy and the session list all judge a copy here, so what one of them
// accepts the others open. Blocking file work; no locks.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "infrastructure/error.hpp"
#include "pdf/preview/records.hpp"
#include "pdf/preview/session_files.hpp"

namespace tessarine::pdf::preview {

struct OpenableCopy {
  SessionTree book;                      // as read
  std::vector<PreviewChapter> chapters;  // the manifest's, as validate_chapters answers them
};

// The copy opens when its manifest reads (as load_manifest reads it), its page count agrees with
// its page files (check_page_count), every page it lists reads, and its chapters pass
// validate_chapters against those pages. Errors: the first failing check's.
infrastructure::Result<OpenableCopy> load_openable_copy(std::string_view session_id,
                                                        const std::filesystem::path& tree);

// The same judgement for the session list, short of reading the pages: the manifest, the page
// count against the page files, and the chapters as far as the manifest answers
// (check_chapters_within). A damaged page, or a chapter on a block its page lacks, is found when
// the session is opened, which then marks it "corrupt" when no copy opens. `manifest`: the
// copy's manifest when it has just been read, so it is not read again.
bool copy_may_open(std::string_view session_id, const std::filesystem::path& tree,
                   const PreviewSessionManifest* manifest = nullptr);

}  // namespace tessarine::pdf::preview

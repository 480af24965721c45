// Search over the plain text of the pages that are not excluded.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "pdf/preview/search.hpp"
#include "pdf/preview/session_files.hpp"
#include "pdf/preview/preview_fixture.hpp"

namespace tessarine::pdf::preview {
namespace {

// Holds the parts of a result that the case table spells out. The remaining two fields follow from
// these, so the loop checks them by rule.
struct Hit {
  std::uint64_t page;
  std::string block;
  std::string line;
  std::uint64_t start;
  std::uint64_t length;
  bool operator==(const Hit&) const = default;
};

// gtest finds this through the namespace of Hit and uses it to print readable values when the
// vectors differ.
std::ostream& operator<<(std::ostream& out, const Hit& hit) {
  return out << hit.page << " " << hit.block << " [" << hit.line << "] " << hit.start << "+"
             << hit.length;
}

TEST(PreviewSearchTest, FindsEveryOccurrenceByLineWithByteOffsets) {
  testing::PreviewStoreTest store;
  auto pages = testing::pages_of({"ÜBER alles\nund über", "aaaa", "  Foo bar\r\nend\n",
                                  "bar on an excluded page", "İstanbul"});
  pages[0].blocks.push_back(testing::paragraph(0, 1, "über again"));
  // This page contains "bar" too, so the single hit expected for that query shows that excluded
  // pages are skipped.
  pages[3].excluded = true;
  const std::string id = store.write_session(std::move(pages));

  struct Case {
    const char* query;
    std::vector<Hit> hits;
  };
  // Offsets count bytes: "über" is 5 long because "ü" takes two. Matches do not overlap, so "aa"
  // is found in "aaaa" at 0 and 2 but not at 1. The line is returned trimmed, yet the start counts
  // from the untrimmed line: in "  Foo bar" two spaces, "Foo" and a space put "bar" at 6.
  const Case cases[] = {
      {"  Über ",
       {{0, "page-0-block-0", "ÜBER alles", 0, 5},
        {0, "page-0-block-0", "und über", 4, 5},
        {0, "page-0-block-1", "über again", 0, 5}}},
      {"aa", {{1, "page-1-block-0", "aaaa", 0, 2}, {1, "page-1-block-0", "aaaa", 2, 2}}},
      {"bar", {{2, "page-2-block-0", "Foo bar", 6, 3}}},
      {"end", {{2, "page-2-block-0", "end", 0, 3}}},
      // Full lower-casing: "İ" becomes "i" and a combining dot, three bytes.
      {"İSTANBUL", {{4, "page-4-block-0", "İstanbul", 0, 10}}},
      {"   ", {}},
      {"missing", {}},
  };
  for (const Case& c : cases) {
    auto results = search_preview(id, c.query);
    ASSERT_TRUE(results) << results.error().display();
    std::vector<Hit> hits;
    for (const PreviewSearchResult& r : *results) {
      hits.push_back({r.page_index, r.block_id, r.line, r.match_start, r.match_length});
      EXPECT_EQ(r.source_page_number, r.page_index + 1);
      // Reads the order from the last digit of the id, so it holds only for blocks 0 to 9.
      EXPECT_EQ(r.block_order, r.block_id.back() - '0');
    }
    EXPECT_EQ(hits, c.hits) << c.query;
  }
}

TEST(PreviewSearchTest, AnUnreadablePageEndsTheSearch) {
  testing::PreviewStoreTest store;
  const std::string id = store.write_session(testing::pages_of({"word", "word"}));
  // Page 0 still matches, yet the whole search must fail instead of returning partial hits.
  std::filesystem::remove(*page_path(id, 1));
  EXPECT_FALSE(search_preview(id, "word"));
  // A blank query reads no page at all.
  EXPECT_TRUE(search_preview(id, " "));
}

TEST(PreviewSearchTest, ResultKeysAreInOrder) {
  const PreviewSearchResult result{1, 2, "b", 3, "l", 4, 5};
  EXPECT_EQ(to_json(result).dump(),
            R"({"page_index":1,"source_page_number":2,"block_id":"b","block_order":3,)"
            R"("line":"l","match_start":4,"match_length":5})");
}

}  // namespace
}  // namespace tessarine::pdf::preview

#include "pdf/markdown/page_join.hpp"

#include <algorithm>
#include <string_view>

#include "document/markdown/parser.hpp"
#include "pdf/markdown/html_cleanup.hpp"
#include "pdf/markdown/open_blocks.hpp"
#include "pdf/markdown/page_continuation.hpp"

namespace tessarine::pdf {

namespace {

std::size_t trailing_line_feeds(std::string_view text) {
  const std::size_t last = text.find_last_not_of('\n');
  return last == std::string_view::npos ? text.size() : text.size() - last - 1;
}

std::size_t leading_line_feeds(std::string_view text) {
  return std::min(text.find_first_not_of('\n'), text.size());
}

// Appends a page behind its marker and returns where the marker starts. A seam never lies in
// code (every page ends what it leaves open, and no block starts with a blank line), so the
// line feeds around it are cut as the clean-up cuts a run of blank lines: to two.
std::size_t append_page(std::string& book, std::string_view marker, std::string_view text) {
  if (!book.empty()) {
    const std::size_t trailing = trailing_line_feeds(book);
    book.append(trailing >= 2 ? 0 : 2 - trailing, '\n');
  }
  const std::size_t marker_start = book.size();
  book += marker;
  book += '\n';
  const std::size_t leading = leading_line_feeds(text);
  text.remove_prefix(leading >= 2 ? leading - 1 : 0);
  book += text;
  return marker_start;
}

struct Joined {
  std::string markdown;
  std::vector<std::size_t> seams;  // where each page but the first starts, then the text's end
  std::vector<PageSpan> texts;     // where each page's text lies
};

// The pages behind their markers, page `i`'s text being what `text_of(i)` gives.
template <class TextOf>
infrastructure::Result<Joined> join(const std::vector<MarkedPage>& pages, TextOf&& text_of) {
  Joined joined;
  std::size_t size = 0;
  for (const MarkedPage& page : pages) {
    size += page.marker.size() + page.markdown.size() + 3;
  }
  joined.markdown.reserve(size);
  joined.seams.reserve(pages.size());
  for (std::size_t i = 0; i < pages.size(); ++i) {
    infrastructure::Result<std::string> text = text_of(i);
    if (!text) {
      return infrastructure::fail(std::move(text.error()));
    }
    const std::size_t marker_start = append_page(joined.markdown, pages[i].marker, *text);
    joined.texts.push_back({marker_start + pages[i].marker.size() + 1, joined.markdown.size()});
    if (i > 0) {
      joined.seams.push_back(marker_start);
    }
  }
  joined.seams.push_back(joined.markdown.size());
  return joined;
}

// Carries the table rows and sentences that a page end cut on across it, and parses the book
// again when any went on.
void go_on_across_page_ends(const std::vector<MarkedPage>& pages,
                            const std::vector<BlockTags>& tags, Joined& joined,
                            std::vector<markdown::Event>& events) {
  std::optional<std::vector<std::string>> texts =
      carry_continuations(joined.markdown, events, joined.texts, tags);
  if (!texts) {
    return;
  }
  // The old book and its parse are freed before the new ones are made.
  events = {};
  joined = {};
  joined = std::move(*join(pages, [&](std::size_t i) -> infrastructure::Result<std::string> {
    return std::move((*texts)[i]);
  }));
  events = markdown::parse(joined.markdown);
}

}  // namespace

infrastructure::Result<JoinedPages> join_marked_pages(std::vector<MarkedPage> pages) {
  std::vector<BlockTags> tags;  // read before the clean-up removes them
  tags.reserve(pages.size());
  for (const MarkedPage& page : pages) {
    tags.push_back(block_tags_at_ends(page.markdown));
  }
  // Each page is cleaned into the book's text at once; no cleaned copy outlives its turn. Most
  // pages end what they open: the book's own parse shows which do not, and only then are the
  // pages looked at on their own.
  auto first = join(pages, [&](std::size_t i) { return clean_html_tags(pages[i].markdown); });
  if (!first) {
    return infrastructure::fail(std::move(first.error()));
  }
  Joined joined = std::move(*first);
  std::vector<markdown::Event> events = markdown::parse(joined.markdown);
  const std::vector<bool> open = open_seams(joined.markdown, events, joined.seams);
  if (std::ranges::none_of(open, [](bool page_open) { return page_open; })) {
    go_on_across_page_ends(pages, tags, joined, events);
    return JoinedPages{std::move(joined.markdown), std::move(events)};
  }

  // Page by page from the first: what a page leaves open ends with it, unless the next page
  // finishes a listing it left open; then those first lines of the next page go on this page,
  // and the next page goes on from the line after them.
  std::vector<std::size_t> carried(pages.size(), 0);  // bytes of each page's start
  std::vector<std::string> texts;
  texts.reserve(pages.size());
  for (std::size_t i = 0; i < pages.size(); ++i) {
    auto cleaned = clean_html_tags(std::string_view(pages[i].markdown).substr(carried[i]));
    if (!cleaned) {
      return infrastructure::fail(std::move(cleaned.error()));
    }
    std::string text = std::move(*cleaned);
    // The book's parse speaks for a page only where the page started afresh in it and still
    // holds all its text.
    const bool seen_whole = carried[i] == 0 && (i == 0 || !open[i - 1]);
    const OpenEnd end = seen_whole && !open[i] ? OpenEnd{} : find_open_end(text);
    const std::size_t going_on =
        i + 1 < pages.size() ? listing_continuation(end, pages[i + 1].markdown) : 0;
    if (going_on == 0) {
      text += end.closer;
    } else {
      // The lines that finish the listing are its code, not the next page's prose.
      if (!text.empty() && text.back() != '\n' && text.back() != '\r') {
        text += '\n';
      }
      text.append(pages[i + 1].markdown, 0, going_on);
      carried[i + 1] = going_on;
    }
    texts.push_back(std::move(text));
  }
  auto again =
      join(pages, [&](std::size_t i) -> infrastructure::Result<std::string> { return texts[i]; });
  joined = std::move(*again);
  events = markdown::parse(joined.markdown);
  go_on_across_page_ends(pages, tags, joined, events);
  return JoinedPages{std::move(joined.markdown), std::move(events)};
}

}  // namespace tessarine::pdf

#include "pdf/markdown/page_join.hpp"

#include <algorithm>
#include <string_view>

#include "document/markdown/parser.hpp"
#include "pdf/markdown/html_cleanup.hpp"
#include "pdf/markdown/open_blocks.hpp"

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
    if (i > 0) {
      joined.seams.push_back(marker_start);
    }
  }
  joined.seams.push_back(joined.markdown.size());
  return joined;
}

// Ends what page `i` leaves open; a listing that the next page finishes takes that page's
// first lines, and the next page is cleaned again without them.
infrastructure::Result<void> end_page(std::size_t i, std::vector<std::string>& cleaned,
                                      std::vector<std::string>& raw) {
  const OpenEnd open = find_open_end(cleaned[i]);
  const std::size_t carried_on = i + 1 < raw.size() ? listing_continuation(open, raw[i + 1]) : 0;
  if (carried_on == 0) {
    cleaned[i] += open.closer;
    return {};
  }
  // The lines that finish the listing are its code, not the next page's prose.
  std::string& text = cleaned[i];
  if (!text.empty() && text.back() != '\n' && text.back() != '\r') {
    text += '\n';
  }
  text.append(raw[i + 1], 0, carried_on);
  raw[i + 1].erase(0, carried_on);
  auto next = clean_html_tags(raw[i + 1]);
  if (!next) {
    return infrastructure::fail(std::move(next.error()));
  }
  cleaned[i + 1] = std::move(*next);
  return {};
}

}  // namespace

infrastructure::Result<JoinedPages> join_marked_pages(std::vector<MarkedPage> pages) {
  // Each page is cleaned into the book's text at once; no cleaned copy outlives its turn. Most
  // pages end what they open: the book's own parse shows which do not, and only those are
  // looked at on their own.
  auto first = join(pages, [&](std::size_t i) { return clean_html_tags(pages[i].markdown); });
  if (!first) {
    return infrastructure::fail(std::move(first.error()));
  }
  Joined joined = std::move(*first);
  std::vector<markdown::Event> events = markdown::parse(joined.markdown);
  std::vector<bool> open = open_seams(joined.markdown, events, joined.seams);
  if (std::ranges::none_of(open, [](bool page_open) { return page_open; })) {
    return JoinedPages{std::move(joined.markdown), std::move(events)};
  }

  std::vector<std::string> raw;
  std::vector<std::string> cleaned;
  raw.reserve(pages.size());
  cleaned.reserve(pages.size());
  for (MarkedPage& page : pages) {
    auto text = clean_html_tags(page.markdown);
    if (!text) {
      return infrastructure::fail(std::move(text.error()));
    }
    cleaned.push_back(std::move(*text));
    raw.push_back(std::move(page.markdown));
  }
  // Ending one page can open the next (a listing carried on), so the book is looked at again
  // until every page is ended.
  std::vector<bool> ended(pages.size(), false);
  for (;;) {
    bool changed = false;
    for (std::size_t i = 0; i < open.size(); ++i) {
      if (!open[i] || ended[i]) {
        continue;
      }
      if (auto done = end_page(i, cleaned, raw); !done) {
        return infrastructure::fail(std::move(done.error()));
      }
      ended[i] = true;
      changed = true;
    }
    if (!changed) {
      break;
    }
    auto again = join(
        pages, [&](std::size_t i) -> infrastructure::Result<std::string> { return cleaned[i]; });
    joined = std::move(*again);
    events = markdown::parse(joined.markdown);
    open = open_seams(joined.markdown, events, joined.seams);
  }
  return JoinedPages{std::move(joined.markdown), std::move(events)};
}

}  // namespace tessarine::pdf

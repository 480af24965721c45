/*
 * Cuts a book's Markdown into chapters and renders each to an XHTML body. The text is parsed once
 * into a flat list of events, and a splitter walks it, closing the current run of events at each
 * heading that begins a chapter. Headings with the marker class decide the cuts when there is at
 * least one, otherwise level 1 headings do. OpenContainers follows the walk, so that a cut inside
 * a list or quote still gives balanced events on both sides.
 */
#include "converter/chapter_split.hpp"

#include <algorithm>
#include <span>
#include <string>

#include <fmt/format.h>

#include "converter/picture_paragraphs.hpp"
#include "converter/tag_like_text.hpp"
#include "converter/xhtml_repair.hpp"
#include "document/markdown/html_renderer.hpp"
#include "document/markdown/parser.hpp"

namespace tessarine::converter::epub_generator {

namespace {

using markdown::Event;
using markdown::EventKind;
using markdown::TagKind;

bool is_heading_start(const Event& event) {
  return event.kind == EventKind::Start && event.tag.kind == TagKind::Heading;
}

bool is_heading_end(const Event& event) {
  return event.kind == EventKind::End && event.tag.kind == TagKind::Heading;
}

bool is_marker_heading(const Event& event) {
  const auto& classes = event.tag.heading().classes;
  return is_heading_start(event) &&
         std::find(classes.begin(), classes.end(), kChapterMarkerClass) != classes.end();
}

// Levels outside 1 to 6 are pulled to the nearest end, so a Chapter has a valid heading level.
std::uint8_t heading_level(const Event& event) {
  return static_cast<std::uint8_t>(std::clamp(event.tag.level, 1, 6));
}

// The picture pass comes first, so the style attributes it adds go through the same XHTML check as
// the rest of the chapter.
std::string render_chapter(std::span<const Event> events) {
  return chapter_body_xhtml(unindented_picture_paragraphs(markdown::render_html(events)));
}

bool is_block_container(const markdown::Tag& tag) {
  return tag.kind == TagKind::BlockQuote || tag.kind == TagKind::List || tag.kind == TagKind::Item;
}

// The block quotes, lists and list items open at the current point of the walk. A chapter cut
// inside them closes them at the end of the one chapter and opens them again at the start of
// the next (an ordered list going on at the number it had reached), so that each chapter is
// whole.
class OpenContainers {
 public:
  // Expects balanced events in document order: an end event pops the innermost container without
  // comparing kinds.
  void track(const Event& event) {
    if (event.kind == EventKind::Start && is_block_container(event.tag)) {
      // The innermost open container is the item's list at this point, because the item itself is
      // pushed only afterwards.
      if (event.tag.kind == TagKind::Item && !open_.empty()) {
        ++open_.back().items;
      }
      open_.push_back({event, 0});
    } else if (event.kind == EventKind::End && is_block_container(event.tag) && !open_.empty()) {
      open_.pop_back();
    }
  }

  std::vector<Event> starts() const {
    std::vector<Event> starts;
    for (const auto& container : open_) {
      Event start = container.start;
      // The item that was cut is opened again under its own number: a list starting at 3 and cut
      // in its second item resumes at 3 + 2 - 1 = 4. Counts run from the list's original start, so
      // further cuts in the same list stay right. A list without a start number is left alone.
      if (start.tag.start && container.items > 0) {
        *start.tag.start += container.items - 1;
      }
      starts.push_back(std::move(start));
    }
    return starts;
  }

  std::vector<Event> ends() const {
    std::vector<Event> ends;
    // Innermost first, the reverse of starts(), so that the end events nest properly.
    for (auto container = open_.rbegin(); container != open_.rend(); ++container) {
      Event end;
      end.kind = EventKind::End;
      end.tag = container->start.tag;
      end.range = container->start.range;
      ends.push_back(std::move(end));
    }
    return ends;
  }

 private:
  struct Container {
    Event start;
    std::uint64_t items;  // items of a list started so far, the open one included
  };
  std::vector<Container> open_;
};

// The events of one chapter: a run [begin, end) of the parsed stream, after the start events of
// the containers it was cut inside.
struct Run {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::vector<Event> reopened;
  bool empty() const { return begin == end; }
};

// Renders the run, closing the containers still open where it ends.
std::string render_chapter(std::span<const Event> all, const Run& run, const OpenContainers& open) {
  const auto events = all.subspan(run.begin, run.end - run.begin);
  const std::vector<Event> still_open = open.ends();
  // A run cut outside all containers is rendered straight from the parsed events, without copying
  // them.
  if (run.reopened.empty() && still_open.empty()) {
    return render_chapter(events);
  }
  std::vector<Event> whole = run.reopened;
  whole.insert(whole.end(), events.begin(), events.end());
  whole.insert(whole.end(), still_open.begin(), still_open.end());
  return render_chapter(whole);
}

bool has_chapter_marker(std::span<const Event> events) {
  return std::any_of(events.begin(), events.end(), is_marker_heading);
}

// Events before the first marker form a chapter of their own with an empty title and level 1; no
// events give no chapters. With a marker at event 4 of 10, the runs are [0, 4) and [4, 10).
std::vector<Chapter> split_by_chapter_markers(std::span<const Event> events) {
  const std::span<const Event> all(events);
  std::vector<Chapter> chapters;
  Run current;
  std::string title;
  std::uint8_t level = 1;
  bool capturing = false;

  OpenContainers open;

  // Must run before `current`, `title` and `level` are replaced, since it reads the finished
  // chapter's values. An empty run adds nothing, as when the first event is itself a marker.
  auto close = [&] {
    if (!current.empty()) {
      chapters.push_back(Chapter{std::move(title), render_chapter(all, current, open), level});
    }
  };

  for (std::size_t i = 0; i < events.size(); ++i) {
    const Event& event = events[i];
    if (is_marker_heading(event)) {
      close();
      current = Run{i, i, open.starts()};
      // close() may have moved the title out, so it is cleared before new text is appended.
      title.clear();
      level = heading_level(event);
      capturing = true;
    } else if (is_heading_start(event) || is_heading_end(event)) {
      capturing = false;
    } else if (capturing && event.kind == EventKind::Text) {
      title += event.text;
    }
    open.track(event);
    current.end = i + 1;
  }
  close();
  return chapters;
}

// Works like the marker split, but every chapter has level 1, and lower headings stay inside the
// chapter.
std::vector<Chapter> split_by_h1(std::span<const Event> events) {
  const std::span<const Event> all(events);
  std::vector<Chapter> chapters;
  Run current;
  std::string title;
  bool in_h1 = false;
  OpenContainers open;

  auto close = [&] {
    if (current.empty()) {
      return;
    }
    // The number is the chapter's position, counting titled ones too: an untitled opening part is
    // "Chapter 1", and an empty heading right after it gives "Chapter 2".
    std::string chapter_title =
        title.empty() ? fmt::format("Chapter {}", chapters.size() + 1) : std::move(title);
    chapters.push_back(Chapter{std::move(chapter_title), render_chapter(all, current, open), 1});
  };

  for (std::size_t i = 0; i < events.size(); ++i) {
    const Event& event = events[i];
    if (is_heading_start(event) && event.tag.level == 1) {
      close();
      current = Run{i, i, open.starts()};
      title.clear();
      in_h1 = true;
    } else if (is_heading_end(event) && event.tag.level == 1) {
      in_h1 = false;
    } else if (in_h1 && event.kind == EventKind::Text) {
      title += event.text;
    }
    open.track(event);
    current.end = i + 1;
  }
  close();

  // Reached only when there are no events, since a single event already makes a run; the caller
  // therefore gets at least one chapter.
  if (chapters.empty()) {
    chapters.push_back(Chapter{"Content", render_chapter(all), 1});
  }
  return chapters;
}

}  // namespace

bool has_chapter_marker(std::string_view text) {
  return has_chapter_marker(markdown::parse(text));
}

// An empty result from the tag pass means nothing had to change, and the parser's events are then
// returned as they are.
std::vector<Event> parse_book_markdown(std::string_view markdown) {
  std::vector<Event> events = markdown::parse(markdown);
  if (auto with_text = with_tag_like_text_as_text(events)) {
    return std::move(*with_text);
  }
  return events;
}

std::vector<Chapter> split_by_chapter_markers(std::string_view text) {
  return split_by_chapter_markers(parse_book_markdown(text));
}

std::vector<Chapter> split_by_h1(std::string_view text) {
  return split_by_h1(parse_book_markdown(text));
}

std::vector<Chapter> split_into_chapters(std::string_view text) {
  // One parse serves both the look for markers and the split.
  return split_into_chapters(parse_book_markdown(text));
}

// One marker anywhere switches the whole book to marker splitting, and level 1 headings without
// the class no longer begin chapters.
std::vector<Chapter> split_into_chapters(std::span<const Event> events) {
  return has_chapter_marker(events) ? split_by_chapter_markers(events) : split_by_h1(events);
}

}  // namespace tessarine::converter::epub_generator

#include "converter/chapter_split.hpp"

#include <algorithm>
#include <span>
#include <string>

#include <fmt/format.h>

#include "converter/html_to_xhtml.hpp"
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

std::uint8_t heading_level(const Event& event) {
  return static_cast<std::uint8_t>(std::clamp(event.tag.level, 1, 6));
}

std::string render_chapter(std::span<const Event> events) {
  return html_to_xhtml(markdown::render_html(events));
}

// The events of one chapter: a run [begin, end) of the parsed stream.
struct Run {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool empty() const { return begin == end; }
};

}  // namespace

bool has_chapter_marker(std::string_view text) {
  const auto events = markdown::parse(text);
  return std::any_of(events.begin(), events.end(), is_marker_heading);
}

std::vector<Chapter> split_by_chapter_markers(std::string_view text) {
  const std::vector<Event> events = markdown::parse(text);
  const std::span<const Event> all(events);
  std::vector<Chapter> chapters;
  Run current;
  std::string title;
  std::uint8_t level = 1;
  bool capturing = false;

  auto close = [&] {
    if (!current.empty()) {
      chapters.push_back(
          Chapter{std::move(title),
                  render_chapter(all.subspan(current.begin, current.end - current.begin)), level});
    }
  };

  for (std::size_t i = 0; i < events.size(); ++i) {
    const Event& event = events[i];
    if (is_marker_heading(event)) {
      close();
      current = Run{i, i};
      title.clear();
      level = heading_level(event);
      capturing = true;
    } else if (is_heading_start(event) || is_heading_end(event)) {
      capturing = false;
    } else if (capturing && event.kind == EventKind::Text) {
      title += event.text;
    }
    current.end = i + 1;
  }
  close();
  return chapters;
}

std::vector<Chapter> split_by_h1(std::string_view text) {
  const std::vector<Event> events = markdown::parse(text);
  const std::span<const Event> all(events);
  std::vector<Chapter> chapters;
  Run current;
  std::string title;
  bool in_h1 = false;

  auto close = [&] {
    if (current.empty()) {
      return;
    }
    std::string chapter_title =
        title.empty() ? fmt::format("Chapter {}", chapters.size() + 1) : std::move(title);
    chapters.push_back(
        Chapter{std::move(chapter_title),
                render_chapter(all.subspan(current.begin, current.end - current.begin)), 1});
  };

  for (std::size_t i = 0; i < events.size(); ++i) {
    const Event& event = events[i];
    if (is_heading_start(event) && event.tag.level == 1) {
      close();
      current = Run{i, i};
      title.clear();
      in_h1 = true;
    } else if (is_heading_end(event) && event.tag.level == 1) {
      in_h1 = false;
    } else if (in_h1 && event.kind == EventKind::Text) {
      title += event.text;
    }
    current.end = i + 1;
  }
  close();

  if (chapters.empty()) {
    chapters.push_back(Chapter{"Content", render_chapter(all), 1});
  }
  return chapters;
}

std::vector<Chapter> split_into_chapters(std::string_view text) {
  return has_chapter_marker(text) ? split_by_chapter_markers(text) : split_by_h1(text);
}

}  // namespace tessarine::converter::epub_generator

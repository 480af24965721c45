// Cuts a book's Markdown into chapters: at headings carrying the class "chapter-marker" when
// the text has any, otherwise at level-1 headings. Each chapter's HTML is rendered from the
// parser's events and made a well-formed XHTML body (xhtml_repair.hpp). Pure functions.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "converter/chapter.hpp"
#include "document/markdown/events.hpp"

namespace tessarine::converter::epub_generator {

// The class that makes a heading start a chapter (compared whole and case-sensitively).
inline constexpr std::string_view kChapterMarkerClass = "chapter-marker";

// True when any heading, of any level, carries the chapter-marker class.
bool has_chapter_marker(std::string_view markdown);

// One chapter per marker heading, titled with the heading's text and at its level; text before
// the first marker becomes an untitled chapter of level 1.
std::vector<Chapter> split_by_chapter_markers(std::string_view markdown);

// One chapter per level-1 heading, all of level 1, titled with the heading's text or
// "Chapter {n}" when that is empty; leading text before the first such heading is "Chapter 1".
// A document without events gives one chapter "Content".
std::vector<Chapter> split_by_h1(std::string_view markdown);

// The book's Markdown parsed, its raw HTML that is text (tag_like_text.hpp) made text: what the
// Markdown forms below split.
std::vector<markdown::Event> parse_book_markdown(std::string_view markdown);

// Chooses the rule: chapter markers when present, else level-1 headings.
std::vector<Chapter> split_into_chapters(std::string_view markdown);

// The same over events already made: parsed (parse_book_markdown), or put together by a caller,
// whose raw HTML events then reach the chapters as they are.
std::vector<Chapter> split_into_chapters(std::span<const markdown::Event> events);

}  // namespace tessarine::converter::epub_generator

// A book's Markdown through the event layer and the chapter split into chapter pages, as the EPUB
// builder writes them. Fails on broken event invariants and on a chapter page that is not
// well-formed XML or carries active content. The text is outside input (OCR output).
#include <cstdint>
#include <string>
#include <string_view>

#include <libxml/parser.h>

#include "converter/chapter_split.hpp"
#include "converter/page_templates.hpp"
#include "document/markdown/parser.hpp"
#include "epub_test_support.hpp"
#include "event_checks.hpp"
#include "finding.hpp"
#include "infrastructure/text/utf8_check.hpp"

using tessarine::fuzz::finding;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  xmlInitParser();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = tessarine::fuzz::as_text(data, size);
  // The builder refuses a Markdown file that is not UTF-8 before it splits anything.
  if (!tessarine::infrastructure::is_valid_utf8(text))
    return -1;

  const auto events = tessarine::markdown::parse(text);
  if (const auto sound = tessarine::markdown::testing::events_are_well_formed(text, events);
      !sound) {
    finding("broken event invariants", sound.message());
  }

  namespace book = tessarine::converter::epub_generator;
  for (const book::Chapter& chapter : book::split_into_chapters(text)) {
    if (chapter.level < 1 || chapter.level > 6)
      finding("a chapter level outside 1 to 6");
    const std::string page = book::generate_chapter_page(chapter.title, chapter.content);
    namespace checks = tessarine::converter::epub_testing;
    auto fault = checks::xml_error(page);
    if (!fault)
      fault = checks::active_content(page);
    if (fault) {
      constexpr std::size_t kShown = 4000;
      finding("a chapter page: " + *fault,
              page.size() <= kShown ? page : page.substr(0, kShown) + "\n[...]");
    }
  }
  return 0;
}

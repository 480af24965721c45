/*
 * Writes sample books to disk and builds them into EPUB files. Each book function puts content.md
 * and any pictures in its own folder under root, so several books can share one root, and returns
 * a SampleBook with the path, title and options. build_sample then hands that record to the
 * converter. The files must still exist at that point, since the record holds paths and not
 * contents.
 */
#include "sample_books.hpp"

#include <fmt/format.h>

#include "converter/ebook_processor.hpp"
#include "image_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace tessarine::converter::epub_testing {

namespace fs = std::filesystem;
using tessarine::testing::write_text_file;

SampleBook plain_book(const fs::path& root) {
  const fs::path dir = root / "plain";
  // One sample of each common Markdown construct. After C++ unescaping the second heading reads
  // \<Angles\>, which makes the brackets literal text, and the two spaces after "Line one" make a
  // hard line break.
  write_text_file(dir / "content.md",
                  "# The Beginning\n\n"
                  "A paragraph with *emphasis*, **strong**, ~~struck~~ and `code`.\n\n"
                  "> A quotation.\n\n"
                  "- one\n- two\n\n"
                  "1. first\n2. second\n\n"
                  "| A | B |\n|:--|--:|\n| 1 | 2 |\n\n"
                  "```\nfn main() {}\n```\n\n"
                  "- [ ] open task\n- [x] done task\n\n"
                  "# Ampersands & \\<Angles\\>\n\n"
                  "Line one  \nline two.\n\n---\n\nThe end.\n");
  // The title holds &, < and >, which must be escaped wherever it is written into XML. The author
  // has spaces at both ends, so the builder also meets a name that isn't trimmed.
  SampleBook book{"plain", dir / "content.md", "Plain & Simple <Book>", false, {}, {}};
  book.options.author = "  Ann Author  ";
  book.options.include_title_page = true;
  return book;
}

SampleBook images_and_cover_book(const fs::path& root) {
  const fs::path dir = root / "illustrated";
  write_text_file(dir / "images/page-0001-img-0001.png", png_bytes(40, 30));
  write_text_file(dir / "images/photo.jpg", jpeg_bytes(32, 24));
  write_text_file(dir / "images/opaque.webp", webp_bytes(24, 24, false));
  write_text_file(dir / "images/translucent.webp", webp_bytes(24, 24, true));
  write_text_file(dir / "images/drawing.svg",
                  "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\">"
                  "<rect width=\"10\" height=\"10\"/></svg>");
  // The upper-case extension brings in a file name whose type can't be found by a case-sensitive
  // match on ".png".
  write_text_file(dir / "cover.PNG", png_bytes(60, 90));
  // Lies beside the book's folder, not in it. The file exists, so what sets its references apart
  // from the missing picture is its place and not its absence.
  write_text_file(root / "outside.png", png_bytes(4, 4));
  // The first page image is referenced twice, in two sections, so one file serves several
  // references. The outside picture is reached both by a relative path and by an absolute one
  // built from root, and text stands before the first heading.
  write_text_file(dir / "content.md",
                  "Front matter before the first chapter.\n\n"
                  "# Part One {.chapter-marker epub-type=\"chapter\"}\n\n"
                  "![Page image](images/page-0001-img-0001.png)\n\n"
                  "A photo: <img src='images/photo.jpg' alt=\"photo\" loading=\"lazy\">\n\n"
                  "## Section {.unlisted}\n\n"
                  "![again](images/page-0001-img-0001.png) ![webp](images/opaque.webp)\n\n"
                  "## Chapter Two {.chapter-marker}\n\n"
                  "![alpha](images/translucent.webp) ![svg](images/drawing.svg)\n\n"
                  "![missing](images/missing.png)\n\n"
                  "![outside](../outside.png)\n\n"
                  "![absolute](" +
                      (root / "outside.png").string() +
                      ")\n\n"
                      "# Part Three {.chapter-marker}\n\nLast words.\n");
  SampleBook book{"illustrated", dir / "content.md", "Illustrated", false, {}, {}};
  book.options.author = "Ann";
  book.options.cover_image = dir / "cover.PNG";
  // Must be kept in step with the Markdown above. The entry "outside.png" is the common ending of
  // the relative and the absolute reference.
  book.unpackaged_references = {"images/missing.png", "outside.png"};
  book.options.include_title_page = true;
  return book;
}

SampleBook formula_book(const fs::path& root) {
  const fs::path dir = root / "formulas";
  // Formula pictures have an alpha channel, unlike the default Rgb8 of png_bytes.
  write_text_file(dir / "math_images/formula_1.png",
                  png_bytes(80, 20, image_codec::PixelLayout::Rgba8));
  write_text_file(dir / "math_images/formula_2.png",
                  png_bytes(20, 10, image_codec::PixelLayout::Rgba8));
  write_text_file(dir / "content.md",
                  "# Equations {.chapter-marker epub-type=\"chapter\"}\n\n"
                  "<div class=\"math-block-row\"><img class=\"math-display fill\" "
                  "src=\"math_images/formula_1.png\" alt=\"E = mc^2\" data-tall=\"true\">"
                  "<span class=\"eq-num\">(1)</span></div>\n\n"
                  "Inline <img class=\"math-inline\" style=\"height: 1.1em\" "
                  "src=\"math_images/formula_2.png\" alt=\"x\"> in text.\n");
  // The flag is true because the Markdown uses the classes math-display and eq-num, which the
  // formula style rules address.
  return SampleBook{"formulas", dir / "content.md", "Formulas", true, {}, {}};
}

SampleBook custom_css_book(const fs::path& root) {
  const fs::path dir = root / "custom";
  write_text_file(dir / "content.md",
                  "No headings at all, so the book title leads the contents.\n");
  SampleBook book{"custom", dir / "content.md", "Custom Styles", false, {}, {}};
  book.options.custom_css = "p { color: #333; }\n";
  // An author made of spaces alone is a different input from an author left unset.
  book.options.author = "   ";
  return book;
}

SampleBook thousand_chapter_book(const fs::path& root) {
  const fs::path dir = root / "thousand";
  std::string markdown;
  // Every heading and text carries its own number, so a lost, repeated or misplaced chapter can be
  // told from its neighbours.
  for (int i = 1; i <= 1000; ++i) {
    markdown += fmt::format("# Chapter number {}\n\nText of chapter {}.\n\n", i, i);
  }
  write_text_file(dir / "content.md", markdown);
  return SampleBook{"thousand", dir / "content.md", "A Thousand Chapters", false, {}, {}};
}

std::expected<fs::path, std::string> build_sample(const SampleBook& book,
                                                  const fs::path& output_dir) {
  // The name doubles as the file name, "plain" giving "plain.epub", so books built into one output
  // folder need distinct names.
  auto written = ebook_processor::convert_markdown_to_epub_with_options(
      book.markdown_path, book.title, book.name + ".epub", book.include_formula_css,
      ConverterConfig{output_dir}, book.options);
  // Reduces the converter's error to its message text, so callers need not know its error type.
  if (!written) {
    return std::unexpected(written.error().message);
  }
  return fs::path(*written);
}

}  // namespace tessarine::converter::epub_testing

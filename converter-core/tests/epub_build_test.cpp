/*
 * Builds EPUB files in temporary folders, then opens the finished packages to check their entries,
 * metadata, contents, images and file names. Some tests go from a sample book through
 * build_sample() or the converter's options function; others fill an EpubWriter by hand, with
 * metadata, resources and pages before write(), to reach one behaviour directly. The zip helpers
 * read results back, and temporary_files() looks for partial books beside the target. Tests that
 * touch the disk make their own TempDir, so they share no files. The last test passes five sample
 * books to epubcheck in one run.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <map>
#include <set>
#include <thread>
#include <tuple>

#include <fmt/format.h>

#include "converter/ebook_processor.hpp"
#include "converter/epub_writer.hpp"
#include "converter/resources.hpp"
#include "converter/style_sheet.hpp"
#include "epub_test_support.hpp"
#include "image_fixtures.hpp"
#include "sample_books.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace tessarine::converter {
namespace {

namespace fs = std::filesystem;
using epub_testing::read_zip_entries;
using epub_testing::read_zip_entry;
using tessarine::testing::TempDir;
using tessarine::testing::write_text_file;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Names keep the order in which read_zip_entries() returns them. Callers compare whole lists and
// look at the last name, so sorting here would change what they check.
std::vector<std::string> entry_names(const fs::path& epub) {
  std::vector<std::string> names;
  for (const auto& entry : read_zip_entries(epub))
    names.push_back(entry.name);
  return names;
}

// Matches names that end in ".tmp" or hold ".tmp." and does not look into subfolders. The iterator
// throws when `dir` does not exist, so the folder has to be there first. The order of the result
// is unspecified.
std::vector<std::string> temporary_files(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().ends_with(".tmp") ||
        entry.path().filename().string().find(".tmp.") != std::string::npos) {
      found.push_back(entry.path().filename().string());
    }
  }
  return found;
}

TEST(EpubBuildTest, PlainBookHasTheFixedEntriesMetadataAndNesting) {
  TempDir dir;
  auto book = epub_testing::plain_book(dir.path());
  auto written = epub_testing::build_sample(book, dir / "out" / "nested");
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, dir / "out" / "nested" / "plain.epub");

  const auto entries = read_zip_entries(*written);
  // An ASSERT returns from the test, so entries[0] is not read from an empty list.
  ASSERT_GE(entries.size(), 3u);
  // The EPUB container format wants mimetype first and uncompressed, so that a reader can
  // recognise the file from its opening bytes.
  EXPECT_EQ(entries[0].name, "mimetype");
  EXPECT_TRUE(entries[0].stored);
  EXPECT_EQ(entries[0].data, "application/epub+zip");
  EXPECT_EQ(entry_names(*written),
            (std::vector<std::string>{"mimetype", "META-INF/container.xml", "OEBPS/content.opf",
                                      "OEBPS/toc.ncx", "OEBPS/nav.xhtml", "OEBPS/stylesheet.css",
                                      "OEBPS/title.xhtml", "OEBPS/chapter_001.xhtml",
                                      "OEBPS/chapter_002.xhtml"}));
  EXPECT_EQ(*read_zip_entry(*written, "OEBPS/stylesheet.css"), epub_generator::base_style_sheet());

  const std::string opf = *read_zip_entry(*written, "OEBPS/content.opf");
  // The title holds an ampersand and angle brackets, so this fails both when escaping is left out
  // and when it is done twice, which would give "&amp;amp;".
  EXPECT_TRUE(contains(opf, "<dc:title>Plain &amp; Simple &lt;Book&gt;</dc:title>"));
  EXPECT_TRUE(contains(opf, "<dc:creator opf:role=\"aut\">Ann Author</dc:creator>"));
  EXPECT_TRUE(contains(opf, "<dc:language>en</dc:language>"));
  EXPECT_TRUE(contains(opf, "<meta name=\"generator\" content=\"Morrowleaf ("));
  EXPECT_TRUE(
      contains(opf, "<reference type=\"title-page\" title=\"Title Page\" href=\"title.xhtml\"/>"));
  // The manifest's properties attribute belongs to EPUB 3, while this package uses EPUB 2 forms
  // such as opf:role and the guide.
  EXPECT_FALSE(contains(opf, "properties="));

  const std::string title_page = *read_zip_entry(*written, "OEBPS/title.xhtml");
  EXPECT_TRUE(contains(title_page, "<title>Plain &amp; Simple &lt;Book&gt;</title>"));
  const std::string second = *read_zip_entry(*written, "OEBPS/chapter_002.xhtml");
  EXPECT_TRUE(contains(second, "<title>Ampersands &amp; &lt;Angles&gt;</title>"));

  // The NCX's uid is the package identifier, play order has no gaps, labels are the plain titles.
  const std::string ncx = *read_zip_entry(*written, "OEBPS/toc.ncx");
  const auto id_start = opf.find("urn:uuid:");
  ASSERT_NE(id_start, std::string::npos);
  // "urn:uuid:" has 9 characters and a UUID in text form has 36, so substr() cuts out the whole
  // identifier without parsing the XML.
  const std::string identifier = opf.substr(id_start, 9 + 36);
  EXPECT_TRUE(contains(ncx, "<meta name=\"dtb:uid\" content=\"" + identifier + "\"/>"));
  EXPECT_TRUE(contains(ncx, "<text>Title Page</text>"));
  EXPECT_TRUE(contains(ncx, "<text>Ampersands &amp; &lt;Angles&gt;</text>"));
  // The title page and two chapters take play orders 1 to 3; a 4 would mean an entry too many.
  for (int order = 1; order <= 3; ++order) {
    EXPECT_TRUE(contains(ncx, fmt::format("playOrder=\"{}\"", order))) << order;
  }
  EXPECT_FALSE(contains(ncx, "playOrder=\"4\""));
}

TEST(EpubBuildTest, IllustratedBookPackagesImagesCoverAndLeavesUnsafeReferencesOut) {
  TempDir dir;
  auto written =
      epub_testing::build_sample(epub_testing::images_and_cover_book(dir.path()), dir / "out");
  ASSERT_TRUE(written) << written.error();
  const auto entries = read_zip_entries(*written);
  // Returns a pointer into `entries`, valid while that vector is unchanged, or null when the
  // package has no entry of that name.
  auto find = [&](const std::string& name) -> const epub_testing::ZipEntryInfo* {
    for (const auto& entry : entries) {
      if (entry.name == name)
        return &entry;
    }
    return nullptr;
  };
  const auto* cover = find("OEBPS/cover.png");
  ASSERT_NE(cover, nullptr);
  // PNG data is already compressed, so it is expected stored as it is. The SVG further down is
  // text and is expected compressed.
  EXPECT_TRUE(cover->stored);
  EXPECT_EQ(cover->data, epub_testing::png_bytes(60, 90));
  const auto* page_image = find("OEBPS/images/page-0001-img-0001.png");
  ASSERT_NE(page_image, nullptr);
  EXPECT_TRUE(page_image->stored);
  ASSERT_NE(find("OEBPS/images/photo.jpg"), nullptr);
  ASSERT_NE(find("OEBPS/images/drawing.svg"), nullptr);
  EXPECT_FALSE(find("OEBPS/images/drawing.svg")->stored);
  // The opaque WebP is expected to hold JPEG data but to keep its .webp entry name, so a reference
  // to that name still resolves; the manifest then has to declare image/jpeg. The translucent one
  // must keep its own bytes, since JPEG has no alpha channel.
  const auto* opaque = find("OEBPS/images/opaque.webp");
  ASSERT_NE(opaque, nullptr);
  EXPECT_EQ(image_codec::guess_format(opaque->data), image_codec::ImageFormat::Jpeg);
  const auto* translucent = find("OEBPS/images/translucent.webp");
  ASSERT_NE(translucent, nullptr);
  EXPECT_EQ(translucent->data, epub_testing::webp_bytes(24, 24, true));
  // Counting by a part of the name also catches a second copy of the page image packaged under
  // another folder or number.
  EXPECT_EQ(
      std::count_if(entries.begin(), entries.end(),
                    [](const auto& e) { return e.name.find("page-0001") != std::string::npos; }),
      1);
  // Looks for name parts in the whole package instead of exact paths, so a refused file is noticed
  // in whatever folder it might land.
  for (const auto& entry : entries) {
    EXPECT_EQ(entry.name.find("outside"), std::string::npos) << entry.name;
    EXPECT_EQ(entry.name.find("missing"), std::string::npos) << entry.name;
  }

  const std::string opf = *read_zip_entry(*written, "OEBPS/content.opf");
  // The cover meta element names a manifest id, not a file. Its content and the id checked on the
  // next line have to agree, or a reader cannot find the cover.
  EXPECT_TRUE(contains(opf, "<meta name=\"cover\" content=\"cover-image\"/>"));
  EXPECT_TRUE(contains(opf, "id=\"cover-image\" href=\"cover.png\" media-type=\"image/png\""));
  EXPECT_TRUE(contains(opf, "href=\"images/opaque.webp\" media-type=\"image/jpeg\""));
  EXPECT_TRUE(contains(opf, "href=\"images/translucent.webp\" media-type=\"image/webp\""));
  EXPECT_TRUE(contains(opf, "href=\"images/drawing.svg\" media-type=\"image/svg+xml\""));
  EXPECT_FALSE(contains(opf, "properties="));

  // Title page first; the level-2 marker chapter nests under the level-1 one before it; the
  // untitled front matter chapter is in the spine but not in the contents.
  const std::string ncx = *read_zip_entry(*written, "OEBPS/toc.ncx");
  const auto title_page = ncx.find("<text>Title Page</text>");
  const auto part_one = ncx.find("<text>Part One</text>");
  const auto chapter_two = ncx.find("<text>Chapter Two</text>");
  const auto part_three = ncx.find("<text>Part Three</text>");
  ASSERT_TRUE(title_page < part_one && part_one < chapter_two && chapter_two < part_three);
  // A navPoint that opens straight after the content element, before its parent closes, is a
  // child. A sibling would follow the closing tag instead.
  EXPECT_TRUE(contains(ncx, "<content src=\"chapter_002.xhtml\"/>\n      <navPoint"));
  EXPECT_FALSE(contains(ncx, "chapter_001.xhtml"));
  EXPECT_TRUE(contains(opf, "href=\"chapter_001.xhtml\""));
}

TEST(EpubBuildTest, ThousandthChapterEntryHasFourDigits) {
  TempDir dir;
  auto written =
      epub_testing::build_sample(epub_testing::thousand_chapter_book(dir.path()), dir / "out");
  ASSERT_TRUE(written) << written.error();
  const auto names = entry_names(*written);
  // Three digits are the least width, not a limit: 999 gives chapter_999 and 1000 gives
  // chapter_1000.
  EXPECT_NE(std::find(names.begin(), names.end(), "OEBPS/chapter_999.xhtml"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "OEBPS/chapter_1000.xhtml"), names.end());
  // As text, chapter_1000 sorts before chapter_999, so finding it last shows that chapters are
  // packaged by number and not by name.
  EXPECT_EQ(names.back(), "OEBPS/chapter_1000.xhtml");
  const std::string ncx = *read_zip_entry(*written, "OEBPS/toc.ncx");
  EXPECT_TRUE(contains(ncx, "playOrder=\"1000\""));
  EXPECT_FALSE(contains(ncx, "playOrder=\"1001\""));
}

TEST(EpubBuildTest, BookWithoutTitledPagesGetsOneContentsEntryAndCustomCss) {
  TempDir dir;
  auto book = epub_testing::custom_css_book(dir.path());
  auto written = epub_testing::build_sample(book, dir / "out");
  ASSERT_TRUE(written) << written.error();
  // The custom rules come after the base sheet, so at equal specificity they win by the order of
  // the cascade.
  EXPECT_EQ(*read_zip_entry(*written, "OEBPS/stylesheet.css"),
            std::string(epub_generator::base_style_sheet()) +
                "\n\n/* Additional styles */\np { color: #333; }\n");
  const std::string opf = *read_zip_entry(*written, "OEBPS/content.opf");
  // Both searches use the bare element name, so even an empty creator or guide would fail them.
  EXPECT_FALSE(contains(opf, "dc:creator"));
  EXPECT_FALSE(contains(opf, "<guide>"));
  const std::string ncx = *read_zip_entry(*written, "OEBPS/toc.ncx");
  EXPECT_TRUE(contains(ncx, "<text>Chapter 1</text>"));

  // With no titled page at all, the book title points at the first page.
  EpubWriter writer;
  ASSERT_TRUE(writer.set_metadata("title", "Untitled Pages"));
  // The third value is the page's title; std::nullopt makes the page untitled.
  ASSERT_TRUE(
      writer.add_content(ContentPage{"chapter_001.xhtml", "<x/>", std::nullopt, 1, std::nullopt}));
  // toc_ncx() gives its text without write(), so this case needs no file on disk.
  const std::string fallback = writer.toc_ncx();
  EXPECT_TRUE(contains(fallback,
                       "<navLabel><text>Untitled Pages</text></navLabel>\n"
                       "      <content src=\"chapter_001.xhtml\"/>"));
}

TEST(EpubBuildTest, WritingReplacesAnExistingBookAndLeavesNoTemporaryFile) {
  TempDir dir;
  auto book = epub_testing::formula_book(dir.path());
  // This text is not a zip, so reading the mimetype entry would fail if the build left the old
  // file in place.
  write_text_file(dir / "out" / "formulas.epub", "an older file");
  auto written = epub_testing::build_sample(book, dir / "out");
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(read_zip_entry(*written, "mimetype"), "application/epub+zip");
  EXPECT_TRUE(temporary_files(dir / "out").empty());
  // A rename keeps the permission bits of the temporary file, so one created for its owner alone
  // would stay unreadable to others as a finished book.
  const auto mode = fs::status(*written).permissions();
  EXPECT_NE(mode & fs::perms::others_read, fs::perms::none);
  EXPECT_EQ(*read_zip_entry(*written, "OEBPS/stylesheet.css"),
            epub_generator::build_style_sheet(true, std::nullopt));
  const std::string page = *read_zip_entry(*written, "OEBPS/chapter_001.xhtml");
  // The alt text carries the formula's source, so the formula can still be read where the picture
  // is not shown.
  EXPECT_TRUE(contains(page, "src=\"math_images/formula_1.png\" alt=\"E = mc^2\" />"));
  EXPECT_FALSE(contains(page, "data-tall"));
}

TEST(EpubBuildTest, APartialBookOfAKilledExportGoesAtTheNextExportOfTheSameBook) {
  TempDir dir;
  fs::create_directories(dir / "out");
  const fs::path stall = dir / "stalls.png";
  // Opening a FIFO for reading blocks until some process opens it for writing. That stops the
  // child's export at a known point, with its temporary file already begun.
  ASSERT_EQ(::mkfifo(stall.c_str(), 0600), 0);
  // Gives both exports the same title and page. Only the first gets the stalling image, so the
  // second runs to its end without a writer on the FIFO.
  auto book = [](const std::optional<fs::path>& image) {
    EpubWriter writer;
    EXPECT_TRUE(writer.set_metadata("title", "Book"));
    if (image) {
      EXPECT_TRUE(writer.add_resource("images/stall.png", FileEntrySource{*image}, "image/png"));
    }
    EXPECT_TRUE(
        writer.add_content(ContentPage{"chapter_001.xhtml", "<x/>", "Book", 1, std::nullopt}));
    return writer;
  };

  // An export killed while it packs an image (a FIFO holds it there) leaves its partial book.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit(), so it does not return into the test framework and run the
  // rest of the tests a second time. The alarm ends it after 60 seconds if the parent dies before
  // killing it.
  if (child == 0) {
    ::alarm(60);
    (void)book(stall).write(dir / "out" / "Book.epub");
    ::_exit(0);
  }
  int fifo = -1;
  // Polls for about 30 seconds, 3000 tries 10 ms apart. A non-blocking open for writing fails
  // while nobody reads the FIFO, so success proves that the child has reached the image. The
  // descriptor then stays open, which keeps the child waiting for data.
  for (int attempt = 0; attempt < 3000 && fifo < 0; ++attempt) {
    fifo = ::open(stall.c_str(), O_WRONLY | O_NONBLOCK);  // succeeds once the child reads
    if (fifo < 0) {
      ::usleep(10'000);
    }
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // Closed only after the child is killed and reaped. Closing sooner would give the child an end
  // of file and let its export run to completion.
  if (fifo >= 0) {
    ::close(fifo);
  }
  ASSERT_GE(fifo, 0) << "the export never reached the image";
  // Without this check the comparison at the end could pass although no partial book had ever
  // existed.
  ASSERT_EQ(temporary_files(dir / "out").size(), 1u) << "the kill left a partial book";

  // Not the same book, or not ours: they stay.
  const std::string other_book =
      fmt::format(".Other.epub.{}-{}.tmp", tessarine::testing::ended_process_id(),
                  "0b6a3f2e-5c1d-4e8f-9a7b-2c3d4e5f6a7b");
  // This name has the shape of a partial book, with a process id and a UUID, but belongs to
  // another target, so the book name alone has to save it. The next file has the right book name
  // but lacks the id and UUID, so there the shape has to save it.
  write_text_file(dir / "out" / other_book, "partial");
  write_text_file(dir / "out" / ".Book.epub.notes.tmp", "someone else's");

  auto written = book(std::nullopt).write(dir / "out" / "Book.epub");
  ASSERT_TRUE(written) << written.error().message;
  auto left = temporary_files(dir / "out");
  // The folder lists names in no fixed order. Sorted, ".Book" comes before ".Other", as in the
  // expected list.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".Book.epub.notes.tmp", other_book}));
}

// A one-chapter book whose text is `words`.
EpubWriter small_book(const std::string& words) {
  // `words` goes into the markup unescaped, so it must not hold characters such as & or <. The
  // checks are EXPECTs because a gtest ASSERT needs a function that returns void.
  EpubWriter writer;
  EXPECT_TRUE(writer.set_metadata("title", "Book"));
  EXPECT_TRUE(writer.add_content(
      ContentPage{"chapter_001.xhtml", "<p>" + words + "</p>", "Book", 1, std::nullopt}));
  return writer;
}

TEST(EpubBuildTest, AKeptFileGivesTheBookTheFirstFreeNumberedNameUnlessItIsTheBooksOwn) {
  struct Case {
    std::string name;
    std::vector<std::string> others;  // files of the folder that are not the book's
    std::vector<std::string> own;     // the book's earlier files, as recorded ("out/..." exist)
    std::string written;
  };
  // The first gap wins: with "Book.epub" and "Book (3).epub" taken, the result is 2, not 4. The
  // book's own file is written again even when a lower number is free, but it counts only if it
  // still exists, lies in the target's folder and has the target's name or a numbered form of it.
  // "Book (02).epub" is no such form, so it is passed over.
  const Case cases[] = {
      {"a free name", {}, {}, "Book.epub"},
      {"a taken name", {"Book.epub"}, {}, "Book (2).epub"},
      {"two taken names", {"Book.epub", "Book (2).epub"}, {}, "Book (3).epub"},
      {"a taken name beside a free numbered one",
       {"Book.epub", "Book (3).epub"},
       {},
       "Book (2).epub"},
      {"its own file", {}, {"out/Book.epub"}, "Book.epub"},
      {"its own numbered file", {"Book.epub"}, {"out/Book (3).epub"}, "Book (3).epub"},
      {"its own file, recorded through another spelling of the folder",
       {},
       {"out/./Book.epub"},
       "Book.epub"},
      {"its own file in another folder", {"Book.epub"}, {"elsewhere/Book.epub"}, "Book (2).epub"},
      {"its own file under another title", {"Book.epub"}, {"out/Other.epub"}, "Book (2).epub"},
      {"its own file recorded but gone",
       {"Book.epub"},
       {"gone:out/Book (3).epub"},
       "Book (2).epub"},
      {"a name that only looks numbered", {"Book.epub"}, {"out/Book (02).epub"}, "Book (2).epub"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new folder, since files left by one case would take names in the next.
    TempDir dir;
    fs::create_directories(dir / "out");
    fs::create_directories(dir / "elsewhere");
    for (const std::string& other : c.others) {
      write_text_file(dir / "out" / other, "not the book: " + other);
    }
    std::vector<fs::path> own;
    // The "gone:" marker is private to this table. Its five characters are cut off and the file is
    // not created, yet its path is still recorded as the book's own. `file` is a copy because the
    // table is const.
    for (std::string file : c.own) {
      const bool gone = file.starts_with("gone:");
      if (gone) {
        file = file.substr(5);
      }
      if (!gone) {
        write_text_file(dir / file, "the book's earlier file");
      }
      // Joining paths does not normalise them, so "out/./Book.epub" keeps its dot and differs from
      // the target as text, though both name one file.
      own.push_back(dir / file);
    }
    auto written = small_book("new words")
                       .write(dir / "out" / "Book.epub", ExistingFiles{.keep = true, .own = own});
    ASSERT_TRUE(written) << written.error().message;
    // write() returns the path it settled on, which may differ from the one it was given.
    EXPECT_EQ(*written, dir / "out" / c.written);
    EXPECT_EQ(read_zip_entry(*written, "mimetype"), "application/epub+zip");
    EXPECT_TRUE(contains(*read_zip_entry(*written, "OEBPS/chapter_001.xhtml"), "new words"));
    // Each foreign file holds its own name in its text, so a book written over one of them would
    // show here.
    for (const std::string& other : c.others) {
      EXPECT_EQ(tessarine::testing::read_text_file(dir / "out" / other), "not the book: " + other);
    }
    EXPECT_TRUE(temporary_files(dir / "out").empty());
  }
}

TEST(EpubBuildTest, BooksWrittenAtOnceUnderOneNameEachKeepTheirOwnFile) {
  TempDir dir;
  fs::create_directories(dir / "out");
  write_text_file(dir / "out" / "Book.epub", "the user's own");
  constexpr int kBooks = 6;
  // Both vectors have their full size before the threads start and each thread touches only the
  // slot of its own index, so they need no lock.
  std::vector<std::optional<fs::path>> written(kBooks);
  std::vector<std::string> errors(kBooks);
  {
    // A jthread joins when it is destroyed, so the end of this block waits for the writers before
    // the results are read.
    std::vector<std::jthread> writers;
    for (int i = 0; i < kBooks; ++i) {
      // `i` is captured by value because the loop changes it while earlier threads are still
      // running.
      writers.emplace_back([&, i] {
        auto path = small_book(fmt::format("words of book {}", i))
                        .write(dir / "out" / "Book.epub", ExistingFiles{.keep = true, .own = {}});
        if (path) {
          written[static_cast<std::size_t>(i)] = *path;
        } else {
          // Errors are kept and reported after the join, since an ASSERT inside the thread would
          // leave only the lambda and not the test.
          errors[static_cast<std::size_t>(i)] = path.error().message;
        }
      });
    }
  }
  std::set<fs::path> names;
  for (int i = 0; i < kBooks; ++i) {
    ASSERT_TRUE(written[static_cast<std::size_t>(i)])
        << i << ": " << errors[static_cast<std::size_t>(i)];
    const fs::path& path = *written[static_cast<std::size_t>(i)];
    names.insert(path.filename());
    EXPECT_TRUE(contains(*read_zip_entry(path, "OEBPS/chapter_001.xhtml"),
                         fmt::format("words of book {}", i)))
        << path;
  }
  // Timing decides which book gets which number, so the names are compared as a set. Six books
  // beside the taken "Book.epub" fill 2 to 7; two books sharing a name would leave fewer than six.
  EXPECT_EQ(names, (std::set<fs::path>{"Book (2).epub", "Book (3).epub", "Book (4).epub",
                                       "Book (5).epub", "Book (6).epub", "Book (7).epub"}));
  EXPECT_EQ(tessarine::testing::read_text_file(dir / "out" / "Book.epub"), "the user's own");
}

TEST(EpubBuildTest, NumberedNamesStayWithinAFileNameAndCutAtACharacter) {
  auto repeated = [](std::string_view text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
      out += text;
    }
    return out;
  };
  // The limit is 255 bytes. " (2)" and ".epub" take 9, which leaves 246 for the rest: 246 letters,
  // or 82 characters of 3 bytes each. " (10)" takes one byte more and leaves 245, so the last stem
  // is cut right after its space; that space goes too, or the name would hold two in a row.
  const std::tuple<std::string, unsigned, std::string> cases[] = {
      {"Book.epub", 1, "Book.epub"},
      {"Book.epub", 2, "Book (2).epub"},
      {"Book.epub", 12, "Book (12).epub"},
      {".epub", 2, " (2).epub"},
      {std::string(250, 'a') + ".epub", 2, std::string(246, 'a') + " (2).epub"},
      {repeated("书", 83) + ".epub", 2, repeated("书", 82) + " (2).epub"},
      {std::string(244, 'a') + " bcd.epub", 10, std::string(244, 'a') + " (10).epub"},
  };
  for (const auto& [name, number, numbered] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(numbered_file_name(name, number), numbered);
    // size() counts bytes, the unit of the limit, and not characters.
    EXPECT_LE(numbered.size(), 255u);
  }
}

TEST(EpubBuildTest, FailuresCarryTheirMessagesAndLeaveNothingBehind) {
  TempDir dir;
  auto book = epub_testing::plain_book(dir.path());
  using Kind = ConverterError::Kind;
  // The failing cases vary just these three arguments; the title, the flag and the options stay
  // the same.
  auto build = [&](const fs::path& markdown, const fs::path& output_dir, std::string file_name) {
    return ebook_processor::convert_markdown_to_epub_with_options(
        markdown, "T", file_name, false, ConverterConfig{output_dir}, book.options);
  };

  auto missing = build(dir / "nowhere.md", dir / "out", "x.epub");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, Kind::FileOperation);
  EXPECT_TRUE(missing.error().message.starts_with("Failed to read markdown file: "))
      << missing.error().message;
  // The Markdown file has to be read before the output folder is made, so a missing input leaves
  // no empty folder behind.
  EXPECT_FALSE(fs::exists(dir / "out"));

  // In UTF-8 the byte 0xE9 opens a three-byte sequence, and the line feed after it cannot continue
  // one, so the text is invalid.
  write_text_file(dir / "latin1.md", "caf\xe9\n");
  auto latin1 = build(dir / "latin1.md", dir / "out", "x.epub");
  ASSERT_FALSE(latin1);
  EXPECT_EQ(latin1.error().message,
            "Failed to read markdown file: stream did not contain valid UTF-8");

  // A regular file cannot have entries below it, so creating a-file/sub fails whatever rights the
  // test runs with.
  write_text_file(dir / "a-file", "");
  auto no_dir = build(book.markdown_path, dir / "a-file" / "sub", "x.epub");
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error().kind, Kind::FileOperation);
  EXPECT_TRUE(no_dir.error().message.starts_with("Failed to create output directory: "));

  // The target name is taken by a directory: the rename fails, the temporary file goes.
  fs::create_directories(dir / "out" / "taken.epub" / "inside");
  // This failure comes at the last step, when the package has already been written out, which is
  // why leftovers are looked for here.
  auto blocked = build(book.markdown_path, dir / "out", "taken.epub");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind, Kind::FileOperation);
  EXPECT_TRUE(blocked.error().message.starts_with("Failed to write EPUB file: "))
      << blocked.error().message;
  EXPECT_TRUE(temporary_files(dir / "out").empty());
  EXPECT_TRUE(fs::is_directory(dir / "out" / "taken.epub" / "inside"));
}

// The package is written in large blocks: a block the file system refuses (here: past the
// process's file size limit) fails the write, and neither the book nor its temporary file stays.
TEST(EpubBuildTest, APackageTheDiskRefusesFailsAndLeavesNothingBehind) {
  TempDir dir;
  // These 3 MiB exceed the 2 MiB limit set below. A run of one letter would compress to almost
  // nothing, so the test depends on PNG entries being stored uncompressed.
  write_text_file(dir / "large.png", std::string(std::size_t{3} << 20, 'x'));
  // The size limit holds for a whole process, and a lowered hard limit cannot be raised again
  // without privileges, so it is set in a child. SIGXFSZ would end that child by default; once it
  // is ignored, the write fails with EFBIG and the writer can report it.
  const auto outcome = tessarine::testing::run_in_bounded_child([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{std::size_t{2} << 20, std::size_t{2} << 20};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    EpubWriter writer;
    (void)writer.set_metadata("title", "T");
    (void)writer.add_resource("images/large.png", FileEntrySource{dir / "large.png"}, "image/png");
    (void)writer.add_content(ContentPage{"chapter_001.xhtml", "<x/>", "T", 1, std::nullopt});
    auto written = writer.write(dir / "book.epub");
    if (written) {
      return std::string("written");
    }
    // The result leaves the child as text. fmt prints a bool as true or false, so a leading "true
    // " means that the failure came at the Write stage.
    return fmt::format("{} {}", written.error().stage == EpubWriteError::Stage::Write,
                       written.error().message);
  });
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->starts_with("true ")) << *outcome;
  // The system's own wording for EFBIG shows that the size limit caused the failure and not some
  // other error.
  EXPECT_TRUE(contains(*outcome, std::strerror(EFBIG))) << *outcome;
  EXPECT_FALSE(fs::exists(dir / "book.epub"));
  EXPECT_TRUE(temporary_files(dir.path()).empty());
}

TEST(EpubBuildTest, AnImageGoneBeforeItIsPackedIsLeftOutOfTheBook) {
  TempDir dir;
  write_text_file(dir / "kept.png", epub_testing::png_bytes(4, 4));
  write_text_file(dir / "gone.png", epub_testing::png_bytes(4, 4));
  EpubWriter writer;
  ASSERT_TRUE(writer.set_metadata("title", "T"));
  // FileEntrySource holds a path that is read while the package is written, so the file can vanish
  // between this call and write().
  ASSERT_TRUE(
      writer.add_resource("images/gone.png", FileEntrySource{dir / "gone.png"}, "image/png"));
  ASSERT_TRUE(
      writer.add_resource("images/kept.png", FileEntrySource{dir / "kept.png"}, "image/png"));
  ASSERT_TRUE(writer.add_content(ContentPage{"chapter_001.xhtml", "<x/>", "T", 1, std::nullopt}));
  fs::remove(dir / "gone.png");  // after collection, before packaging

  auto written = writer.write(dir / "book.epub");
  ASSERT_TRUE(written) << written.error().message;
  const auto names = entry_names(dir / "book.epub");
  EXPECT_NE(std::find(names.begin(), names.end(), "OEBPS/images/kept.png"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "OEBPS/images/gone.png"), names.end());
  // The manifest has to drop the image as well: an item listed there without an entry in the
  // package makes the book invalid.
  const std::string opf = *read_zip_entry(dir / "book.epub", "OEBPS/content.opf");
  EXPECT_TRUE(contains(opf, "images/kept.png"));
  EXPECT_FALSE(contains(opf, "images/gone.png"));
  EXPECT_TRUE(temporary_files(dir.path()).empty());
}

// `entry` and `media_type` are read only for accepted covers; refused ones leave them empty.
struct CoverCase {
  const char* file_name;
  bool create;
  const char* expected_error;  // empty: accepted
  const char* entry;
  const char* media_type;
};

TEST(EpubBuildTest, CoverFormatsAndFailures) {
  TempDir dir;
  // The extension decides the format, in upper or lower case: the files created here all hold JPEG
  // bytes, even those named .Gif or .webp. ".png" counts as having no extension, since
  // std::filesystem takes a leading dot as part of the stem. The .bmp that does not exist gets the
  // format error, not the open error, so the format is checked first.
  const CoverCase cases[] = {
      {"front.JPEG", true, "", "cover.jpg", "image/jpeg"},
      {"front.jpg", true, "", "cover.jpg", "image/jpeg"},
      {"front.Gif", true, "", "cover.gif", "image/gif"},
      {"front.webp", true, "", "cover.webp", "image/webp"},
      {"front.bmp", false, "Unsupported EPUB cover image format", "", ""},
      {"front.bmp", true, "Unsupported EPUB cover image format", "", ""},
      {"front", true, "Unsupported EPUB cover image format", "", ""},
      {".png", true, "Unsupported EPUB cover image format", "", ""},
      {"absent.png", false, "Failed to open cover image: No such file or directory", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file_name);
    const fs::path path = dir / c.file_name;
    if (c.create)
      write_text_file(path, epub_testing::jpeg_bytes(8, 8));
    EpubWriter writer;
    auto added = epub_generator::add_cover_image(writer, path);
    if (std::string(c.expected_error).empty()) {
      ASSERT_TRUE(added) << added.error().message;
      const std::string opf = writer.content_opf();
      EXPECT_TRUE(
          contains(opf, fmt::format("href=\"{}\" media-type=\"{}\"", c.entry, c.media_type)));
    } else {
      ASSERT_FALSE(added);
      EXPECT_EQ(added.error().kind, ConverterError::Kind::FileOperation);
      EXPECT_EQ(added.error().message, c.expected_error);
    }
    // Removing the file keeps the cases independent of their order, as front.bmp appears both with
    // and without a file. The error code overload reports a failure without throwing.
    std::error_code ignored;
    fs::remove(path, ignored);
  }
}

TEST(EpubBuildTest, ResourceCollectionFollowsTheReferencePattern) {
  TempDir dir;
  write_text_file(dir / "a.png", epub_testing::png_bytes(4, 4));
  write_text_file(dir / "b.jpg", epub_testing::jpeg_bytes(4, 4));
  write_text_file(dir / "C.PNG", epub_testing::png_bytes(4, 4));
  write_text_file(dir / "q.png", epub_testing::png_bytes(4, 4));
  write_text_file(dir / "noise.webp", "not a picture");
  fs::create_directories(dir / "folder.png");
  // Links inside the book's folder are not followed, and a FIFO is never opened to wait on.
  TempDir outside;
  // The links lead to a real PNG, so a missing or broken target cannot be the reason they are left
  // out.
  write_text_file(outside / "secret.png", epub_testing::png_bytes(4, 4));
  fs::create_symlink(outside / "secret.png", dir / "linked.png");
  fs::create_directory_symlink(outside.path(), dir / "elsewhere");
  ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0600), 0);
  // Files exist for C.PNG and q.png, so those two references are dropped for their form, an
  // upper-case extension and a query. a.png is named several times and still yields one key.
  const std::string html =
      "<img src=\"a.png\" /><img src='b.jpg' /><a href=\"a.png\">again</a>"
      "<img src=\"C.PNG\" /><img src=\"q.png?x=1\" /><img src = \"a.png\" />"
      "<img src=\"missing.gif\" /><img src=\"folder.png\" /><img src=\"noise.webp\" />"
      "<img src=\"../a.png\" /><img src=\"sub/../a.png\" /><img src=\"/etc/x.png\" />"
      "<img src=\"linked.png\" /><img src=\"elsewhere/secret.png\" /><img src=\"pipe.png\" />";
  const auto resources = epub_generator::collect_resources(dir.path(), html);
  std::vector<std::string> keys;
  for (const auto& [reference, resource] : resources)
    keys.push_back(reference);
  EXPECT_EQ(keys, (std::vector<std::string>{"a.png", "b.jpg", "noise.webp"}));
  EXPECT_EQ(resources.at("a.png").media_type, "image/png");
  EXPECT_EQ(resources.at("b.jpg").media_type, "image/jpeg");
  EXPECT_EQ(resources.at("noise.webp").media_type, "image/webp");
  // A file that is no picture is still collected, with its bytes unchanged and the media type of
  // its extension. std::get throws if the source is not held as a string, which fails the test
  // too.
  EXPECT_EQ(std::get<std::string>(resources.at("noise.webp").source), "not a picture");
}

TEST(EpubBuildTest, TableOfContentsNestsByLevel) {
  std::vector<TocEntry> entries;
  // An entry goes under the nearest earlier one of a lower level. A (2) goes under Title Page (1)
  // and B (3) under A; C (2) returns to Title Page; D (1) starts a new top entry; E (3) goes
  // straight under D although level 2 is skipped; F (1) is top again. That leaves three top
  // entries.
  for (auto [title, level] : std::vector<std::pair<const char*, int>>{
           {"Title Page", 1}, {"A", 2}, {"B", 3}, {"C", 2}, {"D", 1}, {"E", 3}, {"F", 1}}) {
    nest_toc_entry(entries, TocEntry{title, "x.xhtml", static_cast<std::uint8_t>(level), {}});
  }
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].title, "Title Page");
  ASSERT_EQ(entries[0].children.size(), 2u);
  EXPECT_EQ(entries[0].children[0].title, "A");
  ASSERT_EQ(entries[0].children[0].children.size(), 1u);
  EXPECT_EQ(entries[0].children[0].children[0].title, "B");
  EXPECT_EQ(entries[0].children[1].title, "C");
  ASSERT_EQ(entries[1].children.size(), 1u);
  EXPECT_EQ(entries[1].children[0].title, "E");
  EXPECT_TRUE(entries[2].children.empty());
}

// One epubcheck run over every kind of book the tests write.
TEST(EpubcheckTest, GeneratedBooksPassEpubcheck) {
  TempDir dir;
  const std::vector<epub_testing::SampleBook> books = {
      epub_testing::plain_book(dir.path()), epub_testing::images_and_cover_book(dir.path()),
      epub_testing::formula_book(dir.path()), epub_testing::custom_css_book(dir.path()),
      epub_testing::thousand_chapter_book(dir.path())};
  std::vector<fs::path> written;
  for (const auto& book : books) {
    auto path = epub_testing::build_sample(book, dir / "out");
    ASSERT_TRUE(path) << book.name << ": " << path.error();
    written.push_back(*path);
    // Parsing the XML entries here names the book and the entry at fault before the packages go to
    // epubcheck.
    for (const auto& entry : read_zip_entries(*path)) {
      if (entry.name.ends_with(".xhtml") || entry.name.ends_with(".opf") ||
          entry.name.ends_with(".ncx") || entry.name.ends_with(".xml")) {
        EXPECT_EQ(epub_testing::xml_error(entry.data), std::nullopt)
            << book.name << " " << entry.name;
      }
    }
  }

  const auto report = epub_testing::run_epubcheck(written);
  // If epubcheck did not run, its empty message list would look like a pass, so that case stops
  // the test and shows the output.
  ASSERT_TRUE(report.ran) << report.output;
  std::map<std::string, std::pair<int, int>> per_book;  // allowed, refused
  std::map<std::string, std::vector<std::string>> unpackaged;
  for (std::size_t i = 0; i < books.size(); ++i) {
    // operator[] inserts a pair of zeros, so a book without messages still gets its summary line.
    // Both maps are keyed by file name, which means the sample books need distinct names.
    per_book[written[i].filename().string()];
    unpackaged[written[i].filename().string()] = books[i].unpackaged_references;
  }
  // RSC-007 is epubcheck's code for a reference to a resource that the package lacks. It is
  // excused only when the text names a reference listed for that same book. A book not in the map
  // gets an empty list from operator[], so nothing is excused for it.
  auto deliberately_unpackaged = [&](const epub_testing::EpubcheckMessage& message) {
    const auto& references = unpackaged[message.book];
    return message.code == "RSC-007" &&
           std::any_of(references.begin(), references.end(), [&](const std::string& reference) {
             return message.text.find(reference + "\" could not be found") != std::string::npos;
           });
  };
  for (const auto& message : report.messages) {
    if (epub_testing::is_allowed_content_message(message) || deliberately_unpackaged(message)) {
      ++per_book[message.book].first;
    } else {
      // ADD_FAILURE records the message and carries on, so one run reports all refused messages
      // together.
      ++per_book[message.book].second;
      ADD_FAILURE() << message.severity << "(" << message.code << ") " << message.book << "/"
                    << message.location << ": " << message.text;
    }
  }
  // Printed when the test passes too, so the number of allowed messages stays visible.
  for (const auto& [book, counts] : per_book) {
    std::cout << "epubcheck " << book << ": " << counts.second << " faults, " << counts.first
              << " allowed content messages\n";
  }
}

}  // namespace
}  // namespace tessarine::converter

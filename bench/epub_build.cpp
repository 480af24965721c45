// Builds a generated 100,000-word book with 200 images and prints the time beside pandoc
// converting the same Markdown to EPUB 2, and beside libzip writing the finished book's entries
// (the same bytes) into a ZIP that stores them uncompressed, all in the same run.
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "converter/ebook_processor.hpp"
#include "converter/image_codec.hpp"
#include "peak_memory.hpp"

namespace fs = std::filesystem;
using namespace tessarine::converter;

namespace {

// The counts are chosen to divide evenly: 100,000 words over 40 chapters gives 2,500 words each,
// and 200 images gives 5 each. The divisions in generate_book are integer divisions, so counts
// that leave a remainder would make a smaller book than the one main announces.
constexpr int kWords = 100'000;
constexpr int kImages = 200;
constexpr int kChapters = 40;

// Creates the parent directories first, because opening an ofstream does not create them. The
// first picture is written before content.md, so this call is what makes both the book directory
// and its images directory.
void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A page-like picture: noise over a gradient, so it compresses like a real scan.
image_codec::Image page_picture(std::mt19937& random, std::uint32_t width, std::uint32_t height) {
  image_codec::Image image{width, height, image_codec::PixelLayout::Rgb8, {}};
  // Three bytes per pixel with no padding between rows, so 800 x 600 takes 1,440,000 bytes.
  image.pixels.resize(std::size_t{width} * height * 3);
  std::uniform_int_distribution<int> noise(0, 24);
  for (std::size_t i = 0; i < image.pixels.size(); ++i) {
    // i / 3 is the pixel and its remainder by width the column, so a pixel's three channels share
    // one gradient value but draw separate noise. The last of 800 columns gives 799 * 200 / 800 =
    // 199, and with at most 24 of noise the sum is 223, which fits a byte.
    image.pixels[i] = static_cast<std::uint8_t>((i / 3 % width) * 200 / width + noise(random));
  }
  return image;
}

std::string generate_book(const fs::path& dir) {
  // A fixed seed repeats the same sequence on each run. Words and picture noise draw from this one
  // generator, so changing the number or order of draws changes everything generated after it.
  std::mt19937 random(42);
  static const char* kVocabulary[] = {
      "the",     "river", "of",    "time",     "carried",  "small", "stones", "toward", "an",
      "unknown", "sea",   "while", "scholars", "measured", "every", "ripple", "with",   "care"};
  // The distribution includes its upper bound, hence the - 1: 18 words give indexes 0 to 17.
  std::uniform_int_distribution<int> pick(0, sizeof kVocabulary / sizeof *kVocabulary - 1);
  std::string markdown;
  int image = 0;
  const int words_per_chapter = kWords / kChapters;
  const int images_per_chapter = kImages / kChapters;
  for (int chapter = 1; chapter <= kChapters; ++chapter) {
    // Doubled braces are fmt's escape for literal ones, so the heading ends in {.chapter-marker
    // epub-type="chapter"}.
    markdown += fmt::format("# Chapter {} {{.chapter-marker epub-type=\"chapter\"}}\n\n", chapter);
    for (int word = 0; word < words_per_chapter; ++word) {
      markdown += kVocabulary[pick(random)];
      // The paragraph test comes first because word 119 meets both conditions (119 = 7 * 15 + 14);
      // it must end the paragraph, not take a comma.
      markdown += (word % 120 == 119) ? ".\n\n" : (word % 15 == 14 ? ", " : " ");
      // 2,500 / 5 = 500, so pictures follow words 0, 500, 1000, 1500 and 2000 of each chapter. The
      // second condition caps the total at kImages if the counts stop dividing evenly.
      if (word % (words_per_chapter / images_per_chapter) == 0 && image < kImages) {
        ++image;
        // Every fourth picture is a JPEG: 50 of the 200, with the other 150 as PNG.
        const bool jpeg = image % 4 == 0;
        const std::string name =
            fmt::format("images/page-{:04}-img-{:04}.{}", image, 1, jpeg ? "jpg" : "png");
        auto picture = page_picture(random, 800, 600);
        write_file(dir / name, jpeg ? *image_codec::encode_jpeg(picture, 85)
                                    : *image_codec::encode_png(picture));
        // The same relative name serves as file path and link, which works because content.md is
        // written into dir itself.
        markdown += fmt::format("\n\n![Figure {}]({})\n\n", image, name);
      }
    }
    markdown += "\n\n";
  }
  write_file(dir / "content.md", markdown);
  return markdown;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Holds an entry uncompressed in memory. write_stored_zip lends these bytes to libzip without
// copying them, so the vector must stay alive and unchanged until that function returns.
struct ZipEntry {
  std::string name;
  std::string bytes;
};

// Gives an empty list when the archive cannot be opened.
std::vector<ZipEntry> read_entries(const fs::path& path) {
  std::vector<ZipEntry> entries;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, nullptr);
  if (archive == nullptr) {
    return entries;
  }
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
    // stat.size is the uncompressed size, so the buffer has room for the whole inflated entry. The
    // name is copied because stat.name points into the archive, which is discarded below.
    ZipEntry entry{stat.name, std::string(stat.size, '\0')};
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    zip_fread(file, entry.bytes.data(), entry.bytes.size());
    zip_fclose(file);
    entries.push_back(std::move(entry));
  }
  zip_discard(archive);
  return entries;
}

// The reference: every entry from memory into a new ZIP, stored (no compression).
bool write_stored_zip(const fs::path& path, const std::vector<ZipEntry>& entries) {
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, nullptr);
  if (archive == nullptr) {
    return false;
  }
  for (const ZipEntry& entry : entries) {
    // The final 0 leaves ownership with the caller. libzip keeps only the pointer and reads the
    // bytes when the archive is closed.
    zip_source_t* source = zip_source_buffer(archive, entry.bytes.data(), entry.bytes.size(), 0);
    const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    // The method has to be set for each entry, since libzip compresses added files by default.
    if (index < 0 ||
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0) != 0) {
      zip_discard(archive);
      return false;
    }
  }
  // Closing is when libzip writes the archive, so the measured time must include this call.
  return zip_close(archive) == 0;
}

}  // namespace

int main() {
  // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
  // pointer to a literal.
  char pattern[] = "/tmp/tessarine-bench-XXXXXX";
  const char* made = mkdtemp(pattern);
  if (made == nullptr)
    return 1;
  const fs::path dir(made);
  std::printf("generating %d words and %d images in %s ...\n", kWords, kImages, dir.c_str());
  generate_book(dir / "book");

  // Reset after generation, so that encoding 200 pictures does not set the peak reported for the
  // build.
  tessarine::bench::reset_peak_memory();
  auto start = std::chrono::steady_clock::now();
  auto written = ebook_processor::convert_markdown_to_epub_with_options(
      dir / "book" / "content.md", "Benchmark Book", "ours.epub", true,
      ConverterConfig{dir / "out"},
      epub_generator::EpubOptions{"Bench Author", std::nullopt, std::nullopt, true});
  const double ours = seconds_since(start);
  if (!written) {
    std::printf("build failed: %s\n", written.error().message.c_str());
    return 1;
  }
  std::printf("tessarine: %.3f s  peak %.0f MiB resident  (%ju bytes)\n", ours,
              tessarine::bench::peak_memory_mib(),
              static_cast<std::uintmax_t>(fs::file_size(*written)));

  // Reading back and inflating the book stays outside the timed stretch; the reference measures
  // writing alone.
  const auto entries = read_entries(*written);
  std::size_t entry_bytes = 0;
  for (const ZipEntry& entry : entries) {
    entry_bytes += entry.bytes.size();
  }
  start = std::chrono::steady_clock::now();
  const bool stored = write_stored_zip(dir / "out" / "stored.zip", entries);
  const double stored_zip = seconds_since(start);
  if (stored) {
    std::printf("stored ZIP: %.3f s  (%zu entries, %zu bytes from memory)\n", stored_zip,
                entries.size(), entry_bytes);
    // Above 1 means the build took longer than plain storing: 0.30 s against 0.02 s prints 15.0x.
    // The pandoc ratio below is the other way up, so there a larger figure favours tessarine.
    std::printf("ratio:     tessarine / stored ZIP = %.1fx\n", ours / stored_zip);
  } else {
    std::printf("stored ZIP: could not be written\n");
  }

  // The cd lets pandoc resolve the relative image links. run_peer puts this text between double
  // quotes, so the paths and the title use single quotes.
  const std::string command = fmt::format(
      "cd '{}' && pandoc content.md -f markdown -t epub2 --metadata title='Benchmark Book' "
      "-o '{}' 2>/dev/null",
      (dir / "book").string(), (dir / "out" / "pandoc.epub").string());
  const tessarine::bench::PeerRun pandoc = tessarine::bench::run_peer(command);
  if (pandoc.status == 0) {
    std::printf("pandoc:    %.3f s  peak %.0f MiB resident  (%ju bytes)\n", pandoc.seconds,
                pandoc.peak_mib,
                static_cast<std::uintmax_t>(fs::file_size(dir / "out" / "pandoc.epub")));
    std::printf("ratio:     pandoc / tessarine = %.1fx\n", pandoc.seconds / ours);
  } else {
    std::printf("pandoc:    not available (status %d)\n", pandoc.status);
  }
  // The error_code overload keeps a failed cleanup from throwing after the results are printed.
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return 0;
}

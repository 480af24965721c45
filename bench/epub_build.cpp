// Builds a generated 100,000-word book with 200 images and prints the time beside pandoc
// converting the same Markdown to EPUB 2 in the same run.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <fmt/format.h>

#include "converter/ebook_processor.hpp"
#include "converter/image_codec.hpp"

namespace fs = std::filesystem;
using namespace tessarine::converter;

namespace {

constexpr int kWords = 100'000;
constexpr int kImages = 200;
constexpr int kChapters = 40;

void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A page-like picture: noise over a gradient, so it compresses like a real scan.
image_codec::Image page_picture(std::mt19937& random, std::uint32_t width, std::uint32_t height) {
  image_codec::Image image{width, height, image_codec::PixelLayout::Rgb8, {}};
  image.pixels.resize(std::size_t{width} * height * 3);
  std::uniform_int_distribution<int> noise(0, 24);
  for (std::size_t i = 0; i < image.pixels.size(); ++i) {
    image.pixels[i] = static_cast<std::uint8_t>((i / 3 % width) * 200 / width + noise(random));
  }
  return image;
}

std::string generate_book(const fs::path& dir) {
  std::mt19937 random(42);
  static const char* kVocabulary[] = {
      "the",     "river", "of",    "time",     "carried",  "small", "stones", "toward", "an",
      "unknown", "sea",   "while", "scholars", "measured", "every", "ripple", "with",   "care"};
  std::uniform_int_distribution<int> pick(0, sizeof kVocabulary / sizeof *kVocabulary - 1);
  std::string markdown;
  int image = 0;
  const int words_per_chapter = kWords / kChapters;
  const int images_per_chapter = kImages / kChapters;
  for (int chapter = 1; chapter <= kChapters; ++chapter) {
    markdown += fmt::format("# Chapter {} {{.chapter-marker epub-type=\"chapter\"}}\n\n", chapter);
    for (int word = 0; word < words_per_chapter; ++word) {
      markdown += kVocabulary[pick(random)];
      markdown += (word % 120 == 119) ? ".\n\n" : (word % 15 == 14 ? ", " : " ");
      if (word % (words_per_chapter / images_per_chapter) == 0 && image < kImages) {
        ++image;
        const bool jpeg = image % 4 == 0;
        const std::string name =
            fmt::format("images/page-{:04}-img-{:04}.{}", image, 1, jpeg ? "jpg" : "png");
        auto picture = page_picture(random, 800, 600);
        write_file(dir / name, jpeg ? *image_codec::encode_jpeg(picture, 85)
                                    : *image_codec::encode_png(picture));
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

}  // namespace

int main() {
  char pattern[] = "/tmp/tessarine-bench-XXXXXX";
  const char* made = mkdtemp(pattern);
  if (made == nullptr)
    return 1;
  const fs::path dir(made);
  std::printf("generating %d words and %d images in %s ...\n", kWords, kImages, dir.c_str());
  generate_book(dir / "book");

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
  std::printf("tessarine: %.3f s  (%ju bytes)\n", ours,
              static_cast<std::uintmax_t>(fs::file_size(*written)));

  const std::string command = fmt::format(
      "cd '{}' && pandoc content.md -f markdown -t epub2 --metadata title='Benchmark Book' "
      "-o '{}' 2>/dev/null",
      (dir / "book").string(), (dir / "out" / "pandoc.epub").string());
  start = std::chrono::steady_clock::now();
  const int status = std::system(command.c_str());
  const double pandoc = seconds_since(start);
  if (status == 0) {
    std::printf("pandoc:    %.3f s  (%ju bytes)\n", pandoc,
                static_cast<std::uintmax_t>(fs::file_size(dir / "out" / "pandoc.epub")));
    std::printf("ratio:     pandoc / tessarine = %.1fx\n", pandoc / ours);
  } else {
    std::printf("pandoc:    not available (status %d)\n", status);
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return 0;
}

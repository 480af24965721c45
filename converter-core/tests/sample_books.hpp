// Generated sample books (Markdown, images, options) shared by the build tests and the
// epubcheck run, so every kind of book the tests write is also validated.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "converter/config.hpp"
#include "converter/epub_generator.hpp"

namespace tessarine::converter::epub_testing {

struct SampleBook {
  std::string name;
  std::filesystem::path markdown_path;
  std::string title;
  bool include_formula_css = false;
  epub_generator::EpubOptions options;
  // References the book makes on purpose to images that are not packaged (missing, or outside
  // its folder); epubcheck reports them as unresolved, and only them.
  std::vector<std::string> unpackaged_references;
};

// Writes the book's Markdown and images under `root/<name>/`.
SampleBook plain_book(const std::filesystem::path& root);
SampleBook images_and_cover_book(const std::filesystem::path& root);
SampleBook formula_book(const std::filesystem::path& root);
SampleBook custom_css_book(const std::filesystem::path& root);
SampleBook thousand_chapter_book(const std::filesystem::path& root);

// Builds the book into `output_dir` as "<name>.epub"; the written path or the error's text.
std::expected<std::filesystem::path, std::string> build_sample(
    const SampleBook& book, const std::filesystem::path& output_dir);

}  // namespace tessarine::converter::epub_testing

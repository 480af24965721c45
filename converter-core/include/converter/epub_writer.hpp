// The EPUB container writer: collects metadata, cover, style sheet, resources and content pages,
// then writes an EPUB 2.0.1 package (mimetype, container.xml, content.opf, toc.ncx, nav.xhtml and
// the entries under OEBPS/) with libzip.
//
// Ownership: the writer owns every buffer it is given; file-backed entries are read only while
// the package is written, so large images are never held in memory. Not thread-safe; one writer
// builds one package. Failures are plain texts that the caller wraps into its own message.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "converter/config.hpp"

namespace tessarine::converter {

// Bytes of one entry: held in memory, or read from a file when the package is written.
struct FileEntrySource {
  std::filesystem::path path;
};
using EntrySource = std::variant<std::string, FileEntrySource>;

// A table-of-contents entry as the writer nests it: by level, under the last entry whose level
// is lower.
struct TocEntry {
  std::string title;  // plain text, escaped when written
  std::string href;   // entry name relative to OEBPS/
  std::uint8_t level = 1;
  std::vector<TocEntry> children;
};

// Appends `entry` to `entries`, or hands it down to the last entry's children while its level
// is greater than that entry's.
void nest_toc_entry(std::vector<TocEntry>& entries, TocEntry entry);

struct ContentPage {
  std::string entry_name;  // relative to OEBPS/, e.g. "chapter_001.xhtml"
  std::string xhtml;
  std::optional<std::string> toc_title;  // no entry in the table of contents when absent
  std::uint8_t toc_level = 1;
  std::optional<std::string> reference_type;  // guide reference, e.g. "title-page"
};

// `name` numbered for the book that finds it taken: "<stem> (n)<extension>" for n > 1, the name
// itself for 1. The stem is cut at a character boundary so that the name fits 255 bytes.
std::string numbered_file_name(std::string_view name, unsigned number);

struct EpubWriteError {
  enum class Stage { Generate, Write };
  Stage stage;
  std::string message;
};

class EpubWriter {
 public:
  EpubWriter();

  // Keys "title", "generator" and "author"; any other key is refused.
  std::expected<void, std::string> set_metadata(std::string_view key, std::string value);
  void set_language(std::string language);
  // The cover image entry, declared as the book's cover in the package metadata.
  std::expected<void, std::string> add_cover_image(std::string entry_name, EntrySource source,
                                                   std::string media_type);
  std::expected<void, std::string> set_stylesheet(std::string css);
  std::expected<void, std::string> add_resource(std::string path, EntrySource source,
                                                std::string media_type);
  std::expected<void, std::string> add_content(ContentPage page);

  // Writes the package into a temporary file beside `output_path`, flushes it to disk and renames
  // it over `output_path`, or, when `existing.keep`, to the first of `output_path`'s numbered
  // names that no file has (an own file under one of those names is replaced instead). On any
  // failure the temporary file is removed and existing files are left as they were. A
  // file-backed resource whose file is gone by then (also while the package is written) is
  // logged and left out of the package and its manifest. Temporary files of an earlier write of
  // the same file name whose process was killed are removed first. Answers the path written.
  std::expected<std::filesystem::path, EpubWriteError> write(
      const std::filesystem::path& output_path, const ExistingFiles& existing = {});

  // The generated package documents (exposed for tests).
  const std::string& identifier() const { return identifier_; }
  std::string content_opf() const;
  std::string toc_ncx() const;
  std::string nav_xhtml() const;
  std::vector<TocEntry> table_of_contents() const;

 private:
  struct Entry {
    std::string name;  // relative to OEBPS/
    std::string id;    // manifest id
    std::string media_type;
    EntrySource source;
    bool compress = true;
  };

  std::expected<void, std::string> check_new_entry_name(std::string_view name) const;
  std::expected<std::filesystem::path, EpubWriteError> write_package(
      const std::filesystem::path& output_path, const ExistingFiles& existing) const;
  // Removes the file-backed resources that cannot be read now; true when any went.
  bool drop_vanished_resources();

  std::string identifier_;
  std::string date_;
  std::string title_;
  std::string generator_;
  std::optional<std::string> author_;
  std::string language_ = "en";
  std::optional<Entry> cover_;
  std::optional<std::string> stylesheet_;
  std::vector<Entry> resources_;
  std::vector<ContentPage> pages_;
};

// Percent-encodes an entry name for use as a URL in the package documents.
std::string encode_href(std::string_view entry_name);
// Escapes text for XML content and attribute values; drops the characters XML forbids.
std::string escape_xml(std::string_view text);

}  // namespace tessarine::converter

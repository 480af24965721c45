// Helpers for tests of written EPUB files: reading their entries, checking XML well-formedness
// and running epubcheck once over a set of books.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessarine::converter::epub_testing {

struct ZipEntryInfo {
  std::string name;
  bool stored = false;  // no compression
  std::string data;
};

// Every entry of the archive in its stored order; empty when the file is no ZIP archive.
std::vector<ZipEntryInfo> read_zip_entries(const std::filesystem::path& archive);
std::optional<std::string> read_zip_entry(const std::filesystem::path& archive,
                                          const std::string& name);
// The chapter pages of a book, joined in their stored order.
std::string chapter_text(const std::filesystem::path& book);
// The chapter pages of a book, one by one in their stored order.
std::vector<std::string> chapter_pages(const std::filesystem::path& book);
// The text of every code element of the book's chapter pages (block code sits in <pre><code>),
// in order (a pre element without a code element counts as one), as a reader gets it: entities and
// character references decoded, carriage returns kept as the file holds them. Markup inside a code
// element is kept, written back as XML, so a tag placed into code shows in the text. A page that is
// not well-formed fails the current test.
std::vector<std::string> chapter_code_texts(const std::filesystem::path& book);

// Parser error text, or nullopt when `text` is well-formed, namespace-correct XML.
std::optional<std::string> xml_error(const std::string& text);

// What in `html` would run code or load something from outside when a browser reads it as HTML
// (a script element; an iframe, frame, frameset, object, embed, applet or form, or a base, meta
// or link outside the head; an on* or srcdoc attribute; a javascript: URL; a data: URL that is
// not a picture), described; nullopt when there is none.
std::optional<std::string> active_content(const std::string& html);

struct EpubcheckMessage {
  std::string severity;  // "FATAL", "ERROR", "WARNING", ...
  std::string code;      // e.g. "RSC-005"
  std::string book;      // file name of the checked book
  std::string location;  // the entry inside the book, as epubcheck reports it
  std::string text;
};

struct EpubcheckReport {
  bool ran = false;  // false when java or epubcheck could not be started
  std::string output;
  std::vector<EpubcheckMessage> messages;
};

// Runs epubcheck over every book in one JVM where a Java compiler is available (otherwise one
// run per book) and collects its FATAL, ERROR and WARNING lines.
EpubcheckReport run_epubcheck(const std::vector<std::filesystem::path>& books);

// True for messages that come only from markup the book format fixes: the templates' HTML
// doctype and meta charset, nav.xhtml in an EPUB 2 package, the epub-type heading attribute,
// task-list inputs, an untitled leading chapter with nothing visible in it, and display formula
// images standing alone in the body. Everything else is a fault of the package.
bool is_allowed_content_message(const EpubcheckMessage& message);

// Runs epubcheck over the books and fails the current test for every message outside the
// allow-list above.
void expect_only_allowed_epubcheck_messages(const std::vector<std::filesystem::path>& books);

}  // namespace tessarine::converter::epub_testing

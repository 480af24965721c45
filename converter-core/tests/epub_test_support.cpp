/*
 * Opens a finished book as a ZIP archive with libzip and hands its entries to the checks: libxml2
 * for well-formedness and code text, and the external epubcheck program for the whole package. The
 * readers stack up: read_zip_entries loads everything, chapter_pages filters that list, and
 * chapter_text and chapter_code_texts work on the pages. Nothing is cached, so each call reads the
 * archive again. Separately, active_content takes HTML text and searches the tree Gumbo builds
 * from it. For epubcheck, run_epubcheck builds shell commands and turns their output into
 * messages, which expect_only_allowed_epubcheck_messages passes through the allow-list.
 */
#include "epub_test_support.hpp"

#include <gtest/gtest.h>
#include <gumbo.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <zip.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <memory>

#include "infrastructure/text/regex.hpp"

namespace tessarine::converter::epub_testing {

namespace fs = std::filesystem;

namespace {

// The archives are only read, so discarding closes them without trying to write anything back.
struct ZipCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};

// Returns what the command writes to standard output; error output is included only when the
// command redirects it, which is why the callers append 2>&1. The status is the raw value from
// pclose, or -1 when no pipe could be opened, so only zero means success.
std::string run_command(const std::string& command, int* status) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    *status = -1;
    return output;
  }
  std::array<char, 4096> buffer;
  std::size_t read = 0;
  // Reads until the pipe is empty before pclose waits for the child; a child still writing to a
  // pipe nobody reads could not finish normally.
  while ((read = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
    output.append(buffer.data(), read);
  }
  *status = pclose(pipe);
  return output;
}

// Makes one shell word of any path, spaces and dollar signs included, because nothing is special
// inside single quotes except the quote itself.
std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      // Closes the quoted part, adds an escaped quote and opens a new part: it's becomes
      // 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

constexpr const char* kEpubcheckJar = "/usr/share/java/epubcheck.jar";

// Level 0 and format 0 keep libxml2 from adding indentation, so the result holds no white space
// that the page lacks. The string copies the buffer before the buffer is freed.
std::string written_back(xmlNodePtr node) {
  std::unique_ptr<xmlBuffer, decltype(&xmlBufferFree)> buffer(xmlBufferCreate(), &xmlBufferFree);
  xmlNodeDump(buffer.get(), node->doc, node, 0, 0);
  return std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())),
                     static_cast<std::size_t>(xmlBufferLength(buffer.get())));
}

// A pre element without a code element in it: an HTML code block the book took over as written.
bool is_bare_pre(xmlNodePtr node) {
  if (!xmlStrEqual(node->name, BAD_CAST "pre")) {
    return false;
  }
  // Looks at direct children only. A code element deeper down, say inside a b element, leaves the
  // pre bare, and it then shows as markup in the text of that pre.
  for (xmlNodePtr child = node->children; child != nullptr; child = child->next) {
    if (child->type == XML_ELEMENT_NODE && xmlStrEqual(child->name, BAD_CAST "code")) {
      return false;
    }
  }
  return true;
}

// Walks a sibling list and recurses into elements that are not code themselves, which gives the
// texts in document order. A matching element is not searched further, so code nested in code is
// not counted twice. A null node, such as the children of an empty element, adds nothing.
void collect_code_texts(xmlNodePtr node, std::vector<std::string>& texts) {
  for (; node != nullptr; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) {
      continue;
    }
    if (!xmlStrEqual(node->name, BAD_CAST "code") && !is_bare_pre(node)) {
      collect_code_texts(node->children, texts);
      continue;
    }
    // Text nodes arrive with references already decoded, so &lt;b&gt; adds <b>, while other nodes,
    // comments included, are serialized. An element without children still adds an empty string,
    // which keeps positions in the list in step with the elements of the page.
    std::string text;
    for (xmlNodePtr child = node->children; child != nullptr; child = child->next) {
      if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
        text += reinterpret_cast<const char*>(child->content);
      } else {
        text += written_back(child);
      }
    }
    texts.push_back(std::move(text));
  }
}

}  // namespace

std::vector<ZipEntryInfo> read_zip_entries(const fs::path& archive_path) {
  std::vector<ZipEntryInfo> entries;
  int error = 0;
  // A null result covers a missing file as well as one that is no archive; the error code is not
  // passed on, so callers see just an empty list.
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open(archive_path.c_str(), ZIP_RDONLY, &error));
  if (!archive) {
    return entries;
  }
  zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    // Entries are addressed by index, not by name, so two entries with the same name both appear.
    // One whose details cannot be read is left out.
    if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), 0, &stat) != 0) {
      continue;
    }
    ZipEntryInfo entry;
    entry.name = stat.name;
    entry.stored = stat.comp_method == ZIP_CM_STORE;
    zip_file_t* file = zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(i), 0);
    // An entry that cannot be opened stays in the list with empty data, so its name and order can
    // still be checked.
    if (file != nullptr) {
      // Makes room for the uncompressed size, then cuts the string to the bytes really read; a
      // negative count reports a read error and leaves it empty.
      entry.data.resize(stat.size);
      zip_int64_t got = zip_fread(file, entry.data.data(), stat.size);
      entry.data.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
      zip_fclose(file);
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

// The name must match the full path inside the archive, and the first match wins. An unreadable
// archive gives nullopt just like an absent entry. Moving the data out is fine because the list is
// a temporary that ends with the loop.
std::optional<std::string> read_zip_entry(const fs::path& archive, const std::string& name) {
  for (auto& entry : read_zip_entries(archive)) {
    if (entry.name == name) {
      return std::move(entry.data);
    }
  }
  return std::nullopt;
}

// Pages are joined with nothing between them, so a search over the result can also match across a
// page boundary.
std::string chapter_text(const fs::path& book) {
  std::string text;
  for (const std::string& page : chapter_pages(book)) {
    text += page;
  }
  return text;
}

// An entry counts as a page when its path contains chapter_ anywhere. The order is that of the
// archive, not one taken from the book's spine or page numbers.
std::vector<std::string> chapter_pages(const fs::path& book) {
  std::vector<std::string> pages;
  for (auto& entry : read_zip_entries(book)) {
    if (entry.name.find("chapter_") != std::string::npos) {
      pages.push_back(std::move(entry.data));
    }
  }
  return pages;
}

std::vector<std::string> chapter_code_texts(const fs::path& book) {
  std::vector<std::string> texts;
  for (const std::string& page : chapter_pages(book)) {
    // A reader folds a carriage return in the file into a line feed; as a reference it stays,
    // so the text compares with the file's bytes.
    std::string escaped;
    // With this, the bytes CR LF reach the parser as &#13; and LF, and the text node holds CR LF
    // again.
    for (char c : page) {
      if (c == '\r') {
        escaped += "&#13;";
      } else {
        escaped += c;
      }
    }
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> document(
        xmlReadMemory(escaped.data(), static_cast<int>(escaped.size()), "chapter.xhtml", nullptr,
                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
        &xmlFreeDoc);
    // The parser returns no document for a malformed page, so xml_error parses the page once more
    // to get the message. ADD_FAILURE is used because the fatal assertions need a function
    // returning void; the remaining pages still add their texts.
    if (!document) {
      ADD_FAILURE() << "a chapter page is not well-formed: " << xml_error(page).value_or("") << "\n"
                    << page;
      continue;
    }
    collect_code_texts(xmlDocGetRootElement(document.get()), texts);
  }
  return texts;
}

std::optional<std::string> xml_error(const std::string& text) {
  xmlParserCtxtPtr context = xmlNewParserCtxt();
  xmlDocPtr document =
      xmlCtxtReadMemory(context, text.data(), static_cast<int>(text.size()), "entry.xml", nullptr,
                        XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  std::optional<std::string> error;
  // A document alone proves too little: an undeclared namespace prefix still yields a tree and
  // only clears nsWellFormed.
  if (document == nullptr || context->wellFormed == 0 || context->nsWellFormed == 0) {
    // The error record belongs to the context, so its message is copied before the context is
    // freed below.
    const xmlError* last = xmlCtxtGetLastError(context);
    error = last != nullptr && last->message != nullptr ? std::string(last->message)
                                                        : std::string("not well-formed");
  }
  xmlFreeDoc(document);
  xmlFreeParserCtxt(context);
  return error;
}

// Parses the way a browser does, repairing broken markup, so what counts is the resulting tree
// rather than the spelling of the source. The search ends at the first finding; since the last
// child is taken from the stack first, that need not be the first one in the document.
std::optional<std::string> active_content(const std::string& html) {
  GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
  std::optional<std::string> found;
  std::vector<const GumboNode*> pending{output->document};
  while (!pending.empty() && !found) {
    const GumboNode* node = pending.back();
    pending.pop_back();
    // Stays null for text and comment nodes, which have no children to visit.
    const GumboVector* children = nullptr;
    if (node->type == GUMBO_NODE_DOCUMENT) {
      children = &node->v.document.children;
    } else if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) {
      const GumboElement& element = node->v.element;
      children = &element.children;
      switch (element.tag) {
        case GUMBO_TAG_SCRIPT:
        case GUMBO_TAG_IFRAME:
        case GUMBO_TAG_FRAME:
        case GUMBO_TAG_FRAMESET:
        case GUMBO_TAG_OBJECT:
        case GUMBO_TAG_EMBED:
        case GUMBO_TAG_APPLET:
        case GUMBO_TAG_FORM:
          found = std::string(gumbo_normalized_tagname(element.tag)) + " element";
          break;
        // The page's own head links its style sheet; in the body these load or redirect.
        case GUMBO_TAG_BASE:
        case GUMBO_TAG_META:
        case GUMBO_TAG_LINK:
          if (node->parent != nullptr && node->parent->type == GUMBO_NODE_ELEMENT &&
              node->parent->v.element.tag != GUMBO_TAG_HEAD) {
            found = std::string(gumbo_normalized_tagname(element.tag)) + " element in the body";
          }
          break;
        default:
          break;
      }
      for (unsigned i = 0; i < element.attributes.length && !found; ++i) {
        const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[i]);
        std::string name = attribute->name;
        // Browsers skip tabs and line breaks inside a URL scheme and ignore its case, so the value
        // is compared without white space and control characters and in lower case:
        // "Java\nScript:x" becomes "javascript:x".
        std::string value;
        for (char c : std::string(attribute->value)) {
          if (!std::isspace(static_cast<unsigned char>(c)) &&
              static_cast<unsigned char>(c) > 0x20) {
            value += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          }
        }
        // A javascript: value is reported in any attribute, while data: matters only in src and
        // href, where four bitmap types pass. An SVG picture is reported, since SVG can carry
        // script. The length test keeps an attribute named just "on" out.
        if ((name.size() > 2 && name.starts_with("on")) || name == "srcdoc") {
          found = "active attribute " + name;
        } else if (value.starts_with("javascript:")) {
          found = "javascript: URL in " + name;
        } else if ((name == "src" || name == "href" || name == "xlink:href") &&
                   value.starts_with("data:") && !value.starts_with("data:image/png") &&
                   !value.starts_with("data:image/jpeg") && !value.starts_with("data:image/gif") &&
                   !value.starts_with("data:image/webp")) {
          found = "data: URL that is not a picture in " + name;
        }
      }
    }
    for (unsigned i = 0; children != nullptr && i < children->length; ++i) {
      pending.push_back(static_cast<const GumboNode*>(children->data[i]));
    }
  }
  // The findings are strings of their own, so they outlive the tree. The loop has no early return,
  // which means this line is reached on every finding.
  gumbo_destroy_output(&kGumboDefaultOptions, output);
  return found;
}

// Leaves ran false when the jar is missing or no books are given, so callers can tell "not
// checked" from "no messages".
EpubcheckReport run_epubcheck(const std::vector<fs::path>& books) {
  EpubcheckReport report;
  if (!fs::exists(kEpubcheckJar) || books.empty()) {
    return report;
  }
  std::string arguments;
  for (const auto& book : books) {
    arguments += " " + shell_quote(book.string());
  }
  const fs::path batch = fs::path(TESSARINE_CONVERTER_TESTS_DIR) / "EpubcheckBatch.java";
  int status = 0;
  std::string output = run_command("java -cp " + shell_quote(kEpubcheckJar) + " " +
                                       shell_quote(batch.string()) + arguments + " 2>&1",
                                   &status);
  if (status != 0 || output.find("=== BOOK") == std::string::npos) {
    // No Java compiler for the batch launcher: one JVM per book.
    output.clear();
    // Writes a marker line before each book's output. The exit status of these runs is not
    // consulted, because epubcheck also exits with an error when it merely finds faults in a book.
    for (const auto& book : books) {
      output += "=== BOOK " + book.string() + "\n";
      output += run_command(
          "java -jar " + shell_quote(kEpubcheckJar) + " " + shell_quote(book.string()) + " 2>&1",
          &status);
    }
  }
  // Judges by epubcheck's own words in the output, which a shell error such as a missing java
  // command does not contain.
  report.ran = output.find("EPUBCheck") != std::string::npos ||
               output.find("Check finished") != std::string::npos;
  report.output = output;

  // e.g. "ERROR(RSC-005): /tmp/x/book.epub/OEBPS/nav.xhtml(5,60): Error while parsing file: ..."
  static const infrastructure::Regex kLine(
      R"(^(FATAL|ERROR|WARNING|USAGE)\(([A-Z]+-[0-9]+[a-z]?)\): (.*?\.epub)(?:/([^(:]*))?(?:\([0-9-]+,[0-9-]+\))?: (.*)$)",
      {.multiline = true});
  // The sample line gives severity ERROR, code RSC-005, book book.epub and location
  // OEBPS/nav.xhtml; the position (5,60) is matched but not kept. A message about the book as a
  // whole has no path after .epub and gets an empty location.
  kLine.for_each(output, [&](const infrastructure::RegexMatch& match) {
    EpubcheckMessage message;
    message.severity = std::string(*match.group(1));
    message.code = std::string(*match.group(2));
    message.book = fs::path(std::string(*match.group(3))).filename().string();
    message.location = std::string(match.group(4).value_or(""));
    message.text = std::string(*match.group(5));
    if (message.severity != "USAGE") {
      report.messages.push_back(std::move(message));
    }
    return true;
  });
  return report;
}

// The order of the checks matters: the WebP rules come before the content-document gate because
// their messages can point at the picture or the package instead of a page. Severity plays no
// part. For example, RSC-005 in OEBPS/content.opf stops at the gate and is refused.
bool is_allowed_content_message(const EpubcheckMessage& message) {
  // The package documents (container, OPF, NCX) must be clean: nothing is allowed there.
  const bool content_document =
      message.location.ends_with(".xhtml") && message.location.starts_with("OEBPS/");
  // A WebP picture converted to JPEG keeps its .webp entry name, so the reference in the page
  // needs no rewriting; epubcheck judges the bytes by that name.
  if (message.code == "PKG-021" && message.location.ends_with(".webp")) {
    return true;
  }
  // A WebP picture the JPEG encoder cannot take (it has alpha) stays WebP, which EPUB 2 does
  // not count among its core image types.
  if (message.code == "MED-003" &&
      message.text.find(".webp\" of type \"image/webp\"") != std::string::npos) {
    return true;
  }
  if (!content_document) {
    return false;
  }
  // The navigation document is an HTML5 <nav> page inside an EPUB 2 package.
  if (message.location == "OEBPS/nav.xhtml") {
    return true;
  }
  const std::string& text = message.text;
  // Every page carries the HTML doctype, which XHTML 1.1 calls irregular.
  if (message.code == "HTM-004" && text.find("Irregular DOCTYPE") != std::string::npos) {
    return true;
  }
  // The rules below look only at the wording, so they are limited to this one code, under which
  // epubcheck reports schema errors.
  if (message.code != "RSC-005") {
    return false;
  }
  // Every page's head carries <meta charset>, unknown to XHTML 1.1.
  if (text.find("\"charset\" not allowed") != std::string::npos) {
    return true;
  }
  // Heading attributes such as epub-type="chapter" end up on the h1-h6 element.
  if (text.find("\"epub-type\" not allowed") != std::string::npos) {
    return true;
  }
  // Text before the first chapter heading makes a chapter of its own even when it renders to
  // nothing visible, such as the page marker comment in front of a book's first heading.
  if (text.find("element \"body\" incomplete") != std::string::npos) {
    return true;
  }
  // A display formula's image stands alone between blank lines, an HTML block of its own.
  if (text.find("element \"img\" not allowed here") != std::string::npos) {
    return true;
  }
  // Task-list items render as <input type="checkbox" disabled="" />.
  if (text.find("element \"input\" not allowed") != std::string::npos ||
      text.find("\"disabled\"") != std::string::npos) {
    return true;
  }
  return false;
}

void expect_only_allowed_epubcheck_messages(const std::vector<std::filesystem::path>& books) {
  const auto report = run_epubcheck(books);
  // Without this check a run that never started would pass with no messages. It also fails for an
  // empty list of books. The assertion leaves only this function, so the calling test goes on.
  ASSERT_TRUE(report.ran) << report.output;
  for (const auto& message : report.messages) {
    EXPECT_TRUE(is_allowed_content_message(message))
        << message.book << " " << message.severity << " " << message.code << " " << message.location
        << ": " << message.text;
  }
}

}  // namespace tessarine::converter::epub_testing

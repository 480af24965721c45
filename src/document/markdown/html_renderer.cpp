/*
 * Turns a flat run of events into HTML in one forward pass, appending to a string. The event loop
 * hands container tags to a start and an end half, except that a whole image is consumed at its
 * Start. Table tags share a stack of open tables, which tells a cell whether it belongs to the
 * head and which column it is in. The output itself is state too: block elements look at its last
 * byte to decide whether a line feed is due. The public functions each run one writer over the
 * events, and one of them also collects where raw HTML landed.
 */
#include "document/markdown/html_renderer.hpp"

#include <cstddef>
#include <vector>

namespace tessarine::markdown {
namespace {

// Progress through one open table. `alignments` points at the vector the Table tag hands out, so
// the events must stay alive and unchanged while the table is open. `cell` is the 0-based column,
// reset by the head and by each row.
struct TableState {
  const std::vector<Alignment>* alignments = nullptr;
  bool in_head = false;
  // Set by the first body row, so `<tbody>` is written once and closed only if it was opened.
  bool body_open = false;
  std::size_t cell = 0;
};

class HtmlWriter {
 public:
  // Both targets are borrowed and must outlive the writer; null `placements` means that raw HTML
  // is written but not recorded.
  explicit HtmlWriter(std::string& out, std::vector<RawHtmlPlacement>* placements = nullptr)
      : out_(out), placements_(placements) {}

  void write(std::span<const Event> events) {
    for (std::size_t i = 0; i < events.size(); ++i) {
      const Event& event = events[i];
      switch (event.kind) {
        case EventKind::Start:
          if (event.tag.kind == TagKind::Image) {
            // The returned index is that of the image's End, and the loop's increment then steps
            // past it, so the content is not rendered a second time as markup.
            i = image(events, i);
          } else {
            start(event.tag);
          }
          break;
        case EventKind::End:
          end(event.tag);
          break;
        case EventKind::Text:
          append_escaped(event.text, out_);
          break;
        case EventKind::Code:
          out_ += "<code>";
          append_escaped(event.text, out_);
          out_ += "</code>";
          break;
        case EventKind::Html:
          // Must come before raw_html() notes its begin offset, so that the added line feed stays
          // outside the recorded range.
          fresh_line();
          raw_html(i, event.text);
          break;
        case EventKind::InlineHtml:
          raw_html(i, event.text);
          break;
        case EventKind::SoftBreak:
          out_ += '\n';
          break;
        case EventKind::HardBreak:
          out_ += "<br />\n";
          break;
        case EventKind::Rule:
          fresh_line();
          out_ += "<hr />\n";
          break;
        case EventKind::TaskListMarker:
          out_ += event.checked ? R"(<input type="checkbox" checked="" disabled="" />)"
                                : R"(<input type="checkbox" disabled="" />)";
          break;
      }
    }
  }

 private:
  void raw_html(std::size_t index, std::string_view text) {
    // Taken before the append: with 10 bytes already written, a 4-byte text is recorded as [10,
    // 14).
    const std::size_t begin = out_.size();
    out_ += text;
    if (placements_ != nullptr) {
      placements_->push_back({index, begin, out_.size()});
    }
  }

  void fresh_line() {
    // Empty output counts as the start of a line. When appending to a filled buffer, the last byte
    // may come from an earlier run.
    if (!out_.empty() && out_.back() != '\n') {
      out_ += '\n';
    }
  }

  // Escapes only the value. The name goes out as it is, so it must already be a valid attribute
  // name; for heading keys the token parser's key rule provides that.
  void attribute(std::string_view name, std::string_view value) {
    out_ += ' ';
    out_ += name;
    out_ += "=\"";
    append_escaped(value, out_);
    out_ += '"';
  }

  static char heading_digit(int level) {
    // Levels outside 1 to 6 become 1, so the result is one digit, and the opening and closing tags
    // agree when both carry the same level.
    return static_cast<char>('0' + (level >= 1 && level <= 6 ? level : 1));
  }

  void heading_start(const Tag& tag) {
    fresh_line();
    out_ += "<h";
    out_ += heading_digit(tag.level);
    const HeadingAttributes& attributes = tag.heading();
    if (!attributes.id.empty()) {
      attribute("id", attributes.id);
    }
    if (!attributes.classes.empty()) {
      std::string joined;
      for (const std::string& name : attributes.classes) {
        if (!joined.empty()) {
          joined += ' ';
        }
        joined += name;
      }
      attribute("class", joined);
    }
    for (const auto& [key, value] : attributes.attributes) {
      // id and class are written once, from their own tokens, when those are present.
      if ((key == "id" && !attributes.id.empty()) ||
          (key == "class" && !attributes.classes.empty())) {
        // Without a `#id` token, an `id=x` pair is not skipped here and still supplies the id;
        // `class=x` works the same way.
        continue;
      }
      attribute(key, value);
    }
    out_ += '>';
  }

  void cell_start() {
    // A run may begin inside a table, leaving the stack empty; the cell is then a plain `<td>`
    // without a style.
    TableState* table = tables_.empty() ? nullptr : &tables_.back();
    const bool head = table != nullptr && table->in_head;
    out_ += head ? "<th" : "<td";
    // Cells beyond the alignment list get no style: with two alignments, the cell at index 2 fails
    // this test.
    if (table != nullptr && table->alignments != nullptr &&
        table->cell < table->alignments->size()) {
      switch ((*table->alignments)[table->cell]) {
        case Alignment::Left:
          attribute("style", "text-align: left");
          break;
        case Alignment::Center:
          attribute("style", "text-align: center");
          break;
        case Alignment::Right:
          attribute("style", "text-align: right");
          break;
        case Alignment::None:
          break;
      }
    }
    out_ += '>';
  }

  void cell_end() {
    TableState* table = tables_.empty() ? nullptr : &tables_.back();
    out_ += table != nullptr && table->in_head ? "</th>\n" : "</td>\n";
    if (table != nullptr) {
      // Advanced when the cell ends, so the index names the open cell until then.
      ++table->cell;
    }
  }

  void start(const Tag& tag) {
    switch (tag.kind) {
      case TagKind::Paragraph:
        fresh_line();
        out_ += "<p>";
        break;
      case TagKind::Heading:
        heading_start(tag);
        break;
      case TagKind::BlockQuote:
        fresh_line();
        out_ += "<blockquote>\n";
        break;
      case TagKind::CodeBlock: {
        fresh_line();
        out_ += "<pre><code";
        const std::string_view info = tag.info();
        // Only the first word of the info string names the language: "cpp numbered" gives
        // `language-cpp`. With no blank, the position is npos and substr takes the whole string.
        const std::size_t word_end = info.find_first_of(" \t");
        const std::string_view language = info.substr(0, word_end);
        if (!language.empty()) {
          attribute("class", std::string("language-").append(language));
        }
        out_ += '>';
        break;
      }
      case TagKind::List:
        fresh_line();
        // No start number means a bullet list. A start of 1 is HTML's default and is left out,
        // while 0 or 3 is written.
        if (!tag.start) {
          out_ += "<ul>\n";
        } else if (*tag.start == 1) {
          out_ += "<ol>\n";
        } else {
          out_ += "<ol";
          attribute("start", std::to_string(*tag.start));
          out_ += ">\n";
        }
        break;
      case TagKind::Item:
        fresh_line();
        out_ += "<li>";
        break;
      case TagKind::Table:
        fresh_line();
        tables_.push_back(TableState{&tag.alignments()});
        out_ += "<table>\n";
        break;
      case TagKind::TableHead:
        if (!tables_.empty()) {
          tables_.back().in_head = true;
          tables_.back().cell = 0;
        }
        // The head event stands for its row as well, so it opens the `<tr>` that its End closes.
        out_ += "<thead>\n<tr>\n";
        break;
      case TagKind::TableRow:
        if (!tables_.empty()) {
          TableState& table = tables_.back();
          table.in_head = false;
          table.cell = 0;
          // The body opens lazily at the first row, so a table with only a head gets no `<tbody>`.
          if (!table.body_open) {
            table.body_open = true;
            out_ += "<tbody>\n";
          }
        }
        out_ += "<tr>\n";
        break;
      case TagKind::TableCell:
        cell_start();
        break;
      case TagKind::Emphasis:
        out_ += "<em>";
        break;
      case TagKind::Strong:
        out_ += "<strong>";
        break;
      case TagKind::Strikethrough:
        out_ += "<del>";
        break;
      case TagKind::Link:
        out_ += "<a";
        attribute("href", tag.url());
        if (!tag.title().empty()) {
          attribute("title", tag.title());
        }
        out_ += '>';
        break;
      case TagKind::Image:
        break;  // written whole by image()
    }
  }

  void end(const Tag& tag) {
    switch (tag.kind) {
      case TagKind::Paragraph:
        out_ += "</p>\n";
        break;
      case TagKind::Heading:
        out_ += "</h";
        out_ += heading_digit(tag.level);
        out_ += ">\n";
        break;
      case TagKind::BlockQuote:
        fresh_line();
        out_ += "</blockquote>\n";
        break;
      case TagKind::CodeBlock:
        // No fresh_line() here: inside `<pre>` an added line feed would become part of the code.
        out_ += "</code></pre>\n";
        break;
      case TagKind::List:
        // An item's End already leaves a line feed, so this acts only when something else came
        // last, such as text in an unbalanced run.
        fresh_line();
        // The closing tag is chosen from the End's own tag, which must carry the same `start` as
        // its Start.
        out_ += tag.start ? "</ol>\n" : "</ul>\n";
        break;
      case TagKind::Item:
        out_ += "</li>\n";
        break;
      case TagKind::Table:
        if (!tables_.empty()) {
          if (tables_.back().body_open) {
            out_ += "</tbody>\n";
          }
          tables_.pop_back();
        }
        out_ += "</table>\n";
        break;
      case TagKind::TableHead:
        out_ += "</tr>\n</thead>\n";
        if (!tables_.empty()) {
          tables_.back().in_head = false;
        }
        break;
      case TagKind::TableRow:
        out_ += "</tr>\n";
        break;
      case TagKind::TableCell:
        cell_end();
        break;
      case TagKind::Emphasis:
        out_ += "</em>";
        break;
      case TagKind::Strong:
        out_ += "</strong>";
        break;
      case TagKind::Strikethrough:
        out_ += "</del>";
        break;
      case TagKind::Link:
        out_ += "</a>";
        break;
      case TagKind::Image:
        break;  // an End whose Start is outside the run: the image was written elsewhere
    }
  }

  // Writes the image starting at `index` with the plain text of its content as alt text;
  // returns the index of its End (or the last event of the run).
  std::size_t image(std::span<const Event> events, std::size_t index) {
    const Tag& tag = events[index].tag;
    std::string alt;
    // Counts nested images so that an inner End does not finish the outer one: `![a ![b](u) c](v)`
    // gives the alt text "a b c".
    int depth = 1;
    std::size_t i = index + 1;
    for (; i < events.size(); ++i) {
      const Event& event = events[i];
      if (event.kind == EventKind::Start && event.tag.kind == TagKind::Image) {
        ++depth;
      } else if (event.kind == EventKind::End && event.tag.kind == TagKind::Image) {
        if (--depth == 0) {
          break;
        }
      } else if (event.kind == EventKind::Text || event.kind == EventKind::Code) {
        // Kept unescaped, because attribute() escapes the finished alt text; escaping here too
        // would turn "&" into "&amp;amp;".
        alt += event.text;
      } else if (event.kind == EventKind::SoftBreak || event.kind == EventKind::HardBreak) {
        alt += ' ';
      }
    }
    out_ += "<img";
    attribute("src", tag.url());
    attribute("alt", alt);
    if (!tag.title().empty()) {
      attribute("title", tag.title());
    }
    out_ += " />";
    // Without an End, `i` has reached the size, so the last event's index is returned and the
    // caller's loop stops.
    return i < events.size() ? i : events.size() - 1;
  }

  std::string& out_;
  std::vector<RawHtmlPlacement>* placements_;
  // The innermost open table is at the back.
  std::vector<TableState> tables_;
};

}  // namespace

void append_escaped(std::string_view text, std::string& out) {
  // Start of the stretch not yet copied. For "a<b", the "<" at 1 flushes "a", writes "&lt;" and
  // sets this to 2; the final append adds "b". Working by bytes is sound for UTF-8, whose
  // multi-byte sequences contain no ASCII bytes.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char* replacement = nullptr;
    switch (text[i]) {
      case '&':
        replacement = "&amp;";
        break;
      case '<':
        replacement = "&lt;";
        break;
      case '>':
        replacement = "&gt;";
        break;
      case '"':
        replacement = "&quot;";
        break;
      default:
        // Continues the for loop, so ordinary bytes stay in the pending stretch.
        continue;
    }
    out.append(text, run, i - run);
    out += replacement;
    run = i + 1;
  }
  out.append(text, run, text.size() - run);
}

void append_html(std::span<const Event> events, std::string& out) {
  HtmlWriter writer(out);
  writer.write(events);
}

std::string render_html(std::span<const Event> events) {
  std::string out;
  // A rough size guess that only saves reallocations; the string still grows as needed.
  out.reserve(events.size() * 16);
  append_html(events, out);
  return out;
}

std::string render_html(std::span<const Event> events, std::vector<RawHtmlPlacement>& placements) {
  // Starts empty, so the recorded offsets count from the start of the returned string.
  std::string out;
  out.reserve(events.size() * 16);
  HtmlWriter writer(out, &placements);
  writer.write(events);
  return out;
}

}  // namespace tessarine::markdown

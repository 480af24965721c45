#include "pdf/markdown/html_cleanup.hpp"

#include <vector>

#include "infrastructure/text/regex.hpp"
#include "pdf/markdown/sequential_replace.hpp"

namespace tessarine::pdf {

using infrastructure::Regex;

infrastructure::Result<std::string> clean_html_tags(std::string_view markdown) {
  struct Row {
    Regex pattern;
    const char* replacement;
  };
  static const std::vector<Row> rows = [] {
    std::vector<Row> list;
    auto add = [&](const char* pattern, const char* replacement) {
      list.push_back({Regex(pattern), replacement});
    };
    add(R"(<p(?:\s[^>]*)?>)", "\n\n");
    add(R"(</p>)", "\n\n");
    add(R"(</?div(?:\s[^>]*)?>)", "");
    add(R"(</?span(?:\s[^>]*)?>)", "");
    add(R"(<strong>)", "**");
    add(R"(</strong>)", "**");
    add(R"(<b>)", "**");
    add(R"(</b>)", "**");
    add(R"(<em>)", "*");
    add(R"(</em>)", "*");
    add(R"(<i>)", "*");
    add(R"(</i>)", "*");
    add(R"(</?(?:article|section|header|footer|nav)(?:\s[^>]*)?>)", "");
    return list;
  }();
  static const Regex blank_runs(R"(\n{3,})");

  std::string text(markdown);
  for (const char* br : {"<br>", "<br/>", "<br />", "<BR>", "<BR/>", "<BR />"}) {
    text = replace_all_plain(text, br, "  \n");
  }
  for (const auto& row : rows) {
    if (text.find('<') == std::string::npos) {
      break;  // every remaining row needs a tag
    }
    auto cleaned = row.pattern.try_replace_all_literal(text, row.replacement);
    if (!cleaned) {
      return cleaned;
    }
    text = std::move(*cleaned);
  }
  return blank_runs.try_replace_all_literal(text, "\n\n");
}

}  // namespace tessarine::pdf

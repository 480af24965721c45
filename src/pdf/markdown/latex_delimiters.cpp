#include "pdf/markdown/latex_delimiters.hpp"

#include <fmt/format.h>

#include "infrastructure/text/regex.hpp"
#include "infrastructure/text/unicode.hpp"

namespace tessarine::pdf {

using infrastructure::Regex;
using infrastructure::RegexMatch;
using infrastructure::trim;

infrastructure::Result<std::string> normalize_latex_delimiters(std::string_view markdown) {
  static const Regex display_brackets(R"((?s)\\\[(.*?)\\\])");
  static const Regex inline_brackets(R"(\\\((.*?)\\\))");
  auto displayed = display_brackets.try_replace_all(markdown, [](const RegexMatch& match) {
    return fmt::format("\n\n$$\n{}\n$$\n\n", trim(*match.group(1)));
  });
  if (!displayed) {
    return displayed;
  }
  return inline_brackets.try_replace_all(*displayed, [](const RegexMatch& match) {
    return fmt::format("${}$", trim(*match.group(1)));
  });
}

infrastructure::Result<std::string> normalize_tag_numbers(std::string_view markdown) {
  static const Regex tagged(R"((?s)\$\$(.*?)\\tag\s*\*?\s*\{(\d+)\}(.*?)\$\$)");
  return tagged.try_replace_all(markdown, [](const RegexMatch& match) {
    std::string_view body = infrastructure::trim_end(*match.group(1));
    std::string_view number = *match.group(2);
    std::string_view rest = trim(*match.group(3));
    if (rest.empty()) {
      return fmt::format("$$ {} $$ ({})", body, number);
    }
    return fmt::format("$$ {} {} $$ ({})", body, rest, number);
  });
}

}  // namespace tessarine::pdf

/*
 * Parses a version by cutting the text from the right: first the build part, then the pre-release,
 * and what remains must be three numbers. Comparison works on the parsed form and relies on what
 * the parser refused, above all leading zeros in numeric identifiers. A ReleaseVersion filled in
 * by other means must keep the same rules to be ordered correctly.
 */
#include "updater/release_version.hpp"

#include <algorithm>
#include <charconv>

namespace tessarine::updater {
namespace {

bool is_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Refuses leading zeros, so 0 passes and 01 does not; a number above 18446744073709551615 fails in
// from_chars instead of wrapping.
std::optional<std::uint64_t> numeric_part(std::string_view text) {
  if (!is_digits(text) || (text.size() > 1 && text.front() == '0'))
    return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  return value;
}

// Yields at least one part and keeps empty ones: "1..2" gives "1", "" and "2". The callers' checks
// on the parts thereby refuse doubled, leading and trailing dots. The parts are views into the
// text.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto dot = text.find('.');
    parts.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos)
      return parts;
    text.remove_prefix(dot + 1);
  }
}

// Pre-release identifiers: numbers compare as numbers and sort before words.
std::strong_ordering compare_identifiers(const std::string& a, const std::string& b) {
  const bool a_number = is_digits(a);
  const bool b_number = is_digits(b);
  if (a_number && b_number) {
    // Without leading zeros the longer number is the larger, so 9 sorts before 10 with no
    // conversion; equal lengths compare digit by digit.
    if (a.size() != b.size())
      return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (a_number != b_number)
    return a_number ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::optional<ReleaseVersion> parse_release_version(std::string_view text) {
  ReleaseVersion version;
  // The build part goes first because it may itself contain a dash: in 1.0.0+a-b the dash starts
  // no pre-release.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    const std::string_view build = text.substr(plus + 1);
    for (const auto part : split_dots(build)) {
      if (!is_identifier(part))
        return std::nullopt;
    }
    version.build = std::string(build);
    text = text.substr(0, plus);
  }
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    for (const auto part : split_dots(text.substr(dash + 1))) {
      // A pre-release of beta.01 is refused here, while a build part may hold 01.
      if (!is_identifier(part) || (is_digits(part) && !numeric_part(part)))
        return std::nullopt;
      version.pre_release.emplace_back(part);
    }
    text = text.substr(0, dash);
  }
  const auto core = split_dots(text);
  if (core.size() != 3)
    return std::nullopt;
  const auto major = numeric_part(core[0]);
  const auto minor = numeric_part(core[1]);
  const auto patch = numeric_part(core[2]);
  if (!major || !minor || !patch)
    return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

std::strong_ordering compare_versions(const ReleaseVersion& a, const ReleaseVersion& b) {
  if (auto order = a.major <=> b.major; order != 0)
    return order;
  if (auto order = a.minor <=> b.minor; order != 0)
    return order;
  if (auto order = a.patch <=> b.patch; order != 0)
    return order;
  // A release ranks above its own pre-releases.
  if (a.pre_release.empty() != b.pre_release.empty())
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  const std::size_t common = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (auto order = compare_identifiers(a.pre_release[i], b.pre_release[i]); order != 0)
      return order;
  }
  // When the common identifiers are equal, the longer list is the later version: 1.0.0-beta sorts
  // before 1.0.0-beta.2.
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace tessarine::updater

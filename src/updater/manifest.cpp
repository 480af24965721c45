/*
 * Turns the update manifest's JSON into a checked release record, or stops with a display text at
 * the first rule it breaks. read_manifest runs manifest_version first, which proves that the
 * manifest is an object with a usable version, then reads the optional fields and last the entry
 * for the wanted platform. Dates go through parse_release_time, which reads fixed columns with
 * `digits` and checks ranges afterwards. No state is kept between calls.
 */
#include "updater/manifest.hpp"

#include <fmt/format.h>

#include "infrastructure/text/debug_quote.hpp"

namespace tessarine::updater {
namespace {

// Reads exactly `count` decimal digits and refuses signs and spaces. The error is an empty string
// because callers only test for success and build their own message. Text that is too short is an
// error too, so callers need not check its length first.
std::expected<unsigned, std::string> digits(std::string_view text, std::size_t at,
                                            std::size_t count) {
  unsigned value = 0;
  if (at + count > text.size())
    return std::unexpected(std::string());
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9')
      return std::unexpected(std::string());
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return value;
}

bool leap_year(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// `month` must be 1 to 12, because it indexes the table unchecked.
unsigned days_in_month(int year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap_year(year) ? 29 : kDays[month - 1];
}

// A JSON null counts as a missing key, so "notes": null reads the same as no notes. The result
// points into `object` and must not outlive it.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

}  // namespace

std::expected<app::ReleaseTime, std::string> parse_release_time(std::string_view text) {
  const auto invalid = [&] {
    return std::unexpected(
        fmt::format("The release date {} is not a valid time", infrastructure::debug_quoted(text)));
  };
  // YYYY-MM-DDTHH:MM:SS, then an optional fraction, then Z or +HH:MM / -HH:MM.
  const auto year = digits(text, 0, 4);
  const auto month = digits(text, 5, 2);
  const auto day = digits(text, 8, 2);
  const auto hour = digits(text, 11, 2);
  const auto minute = digits(text, 14, 2);
  const auto second = digits(text, 17, 2);
  // The digit results are tested first: once `second` has parsed, the text has at least 19
  // characters, so the separator lookups after it stay in range.
  if (!year || !month || !day || !hour || !minute || !second || text[4] != '-' || text[7] != '-' ||
      (text[10] != 'T' && text[10] != 't' && text[10] != ' ') || text[13] != ':' ||
      text[16] != ':') {
    return invalid();
  }
  app::ReleaseTime time;
  time.year = static_cast<int>(*year);
  time.month = *month;
  time.day = *day;
  time.hour = *hour;
  time.minute = *minute;
  time.second = *second;
  // The month's range must be tested before days_in_month uses it. 2023-02-29 fails here, while
  // 2024-02-29 passes. A leap second written as 60 is refused.
  if (time.month < 1 || time.month > 12 || time.day < 1 ||
      time.day > days_in_month(time.year, time.month) || time.hour > 23 || time.minute > 59 ||
      time.second > 59) {
    return invalid();
  }
  std::size_t at = 19;
  if (at < text.size() && text[at] == '.') {
    ++at;
    std::size_t count = 0;
    std::uint32_t nanos = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      // Nine digits reach nanoseconds, and their largest value, 999999999, fits in 32 bits. A
      // tenth digit is refused rather than rounded away.
      if (++count > 9)
        return invalid();
      nanos = nanos * 10 + static_cast<std::uint32_t>(text[at] - '0');
      ++at;
    }
    if (count == 0)
      return invalid();
    // Scales a short fraction up to nanoseconds: ".25" gives 25 with two digits, and seven
    // multiplications by ten make it 250000000.
    for (; count < 9; ++count)
      nanos *= 10;
    time.nanosecond = nanos;
  }
  const std::string_view zone = text.substr(std::min(at, text.size()));
  if (zone == "Z" || zone == "z") {
    time.offset_seconds = 0;
    return time;
  }
  const auto zone_hours = digits(zone, 1, 2);
  const auto zone_minutes = digits(zone, 4, 2);
  // A missing zone is refused, as is anything after a complete one. The length test comes first so
  // that an empty zone is never indexed.
  if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':' || !zone_hours ||
      !zone_minutes || *zone_hours > 23 || *zone_minutes > 59) {
    return invalid();
  }
  // "+02:00" gives 7200 and "-05:30" gives -19800. The other fields keep the local time as
  // written; nothing is converted to UTC.
  const int offset = static_cast<int>(*zone_hours * 3600 + *zone_minutes * 60);
  time.offset_seconds = zone[0] == '-' ? -offset : offset;
  return time;
}

std::expected<ReleaseVersion, std::string> manifest_version(const nlohmann::json& manifest) {
  if (!manifest.is_object())
    return std::unexpected(std::string("The update manifest is not a JSON object"));
  const auto* version = member(manifest, "version");
  if (version == nullptr || !version->is_string())
    return std::unexpected(std::string("The update manifest names no version"));
  auto parsed = parse_release_version(version->get<std::string>());
  if (!parsed) {
    return std::unexpected(fmt::format("The update manifest's version {} is not valid",
                                       infrastructure::debug_quoted(version->get<std::string>())));
  }
  return std::move(*parsed);
}

std::expected<app::UpdateRelease, std::string> read_manifest(const nlohmann::json& manifest,
                                                             const ManifestLimits& limits) {
  // Must come before the lookup of "version" below: on a const JSON object, operator[] requires
  // that the key exists.
  if (auto version = manifest_version(manifest); !version)
    return std::unexpected(version.error());
  app::UpdateRelease release;
  release.version = manifest["version"].get<std::string>();
  // The whole manifest is kept, so keys not read here, such as `required`, stay available to the
  // caller.
  release.raw = manifest;
  if (const auto* notes = member(manifest, "notes")) {
    if (!notes->is_string())
      return std::unexpected(std::string("The update manifest's notes are not text"));
    release.notes = notes->get<std::string>();
  }
  if (const auto* page = member(manifest, "release_page")) {
    if (!page->is_string())
      return std::unexpected(std::string("The update manifest's release page is not text"));
    release.page = page->get<std::string>();
  }
  if (const auto* date = member(manifest, "pub_date")) {
    if (!date->is_string())
      return std::unexpected(std::string("The update manifest's date is not text"));
    // A date may be missing, but one that is present and malformed rejects the whole manifest.
    auto time = parse_release_time(date->get<std::string>());
    if (!time)
      return std::unexpected(time.error());
    release.date = *time;
  }

  const auto* platforms = member(manifest, "platforms");
  // Stays null when "platforms" is missing, is not an object or lacks this platform; these cases
  // share one message.
  const nlohmann::json* entry = nullptr;
  if (platforms != nullptr && platforms->is_object())
    entry = member(*platforms, limits.platform.c_str());
  if (entry == nullptr) {
    return std::unexpected(
        fmt::format("The update manifest offers no release for {}", limits.platform));
  }
  const auto* url = entry->is_object() ? member(*entry, "url") : nullptr;
  const auto* signature = entry->is_object() ? member(*entry, "signature") : nullptr;
  const auto* size = entry->is_object() ? member(*entry, "size") : nullptr;
  // A size written as 12.0 is a floating-point number in JSON terms and is refused. The sign is
  // tested before the value is read as unsigned below, where -1 would turn into a huge size.
  if (url == nullptr || !url->is_string() || signature == nullptr || !signature->is_string() ||
      size == nullptr || !size->is_number_integer() || size->get<std::int64_t>() < 0) {
    return std::unexpected(
        fmt::format("The update manifest's release for {} needs a url, a signature and a size",
                    limits.platform));
  }
  release.download_url = url->get<std::string>();
  release.signature = signature->get<std::string>();
  release.size = size->get<std::uint64_t>();
  // Accepts 1 up to and including max_size. With the default limit of 0, no release passes.
  if (release.size == 0 || release.size > limits.max_size) {
    return std::unexpected(
        fmt::format("The update's declared size of {} bytes is not allowed", release.size));
  }
  return release;
}

}  // namespace tessarine::updater

/*
 * Converts preview session records to and from JSON. Going out, each record is built as an ordered
 * object whose keys keep the order of assignment, with nested records delegated to their own
 * overloads. Coming in, a record reader makes a local field reader over the parsed value, pulls
 * the fields straight down, then tests once for failure and returns either the finished record or
 * the error text. Nested values and arrays run through further readers of the same shape, so a
 * fault deep in a chapter or block surfaces as the error of the whole record.
 */
#include "pdf/preview/records.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "infrastructure/json_or_null.hpp"
#include "infrastructure/json_strict.hpp"

namespace tessarine::pdf::preview {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Reads the fields of one JSON object; the first failure is kept and every later read is a
// no-op, so a record reader reads straight down its fields and checks once at the end.
class FieldReader {
 public:
  // A value that is not an object fails here, before a field is asked for, so the reads that
  // follow return placeholders and the caller's final check reports this message.
  FieldReader(const json& object, std::string_view record) : object_(object) {
    if (!object.is_object()) {
      error_ = fmt::format("invalid type: expected struct {}", record);
    }
  }

  // Values handed out by the read methods mean something only while this is true; after a failure
  // they are empty strings, zeros or fallbacks.
  bool ok() const { return error_.empty(); }
  // Moves the message out, so call it once, after the last read; ok() can't be relied on
  // afterwards.
  std::string take_error() { return std::move(error_); }

  // Gives a pointer into the object, or null when there is nothing to read. Null alone doesn't
  // tell an absent optional field from a failure; ok() does. A null under a required key is handed
  // back as a value, so the typed reader reports "invalid type" rather than "missing field".
  const json* field(std::string_view key, bool required) {
    if (!ok()) {
      return nullptr;
    }
    const auto found = object_.find(key);
    if (found == object_.end() || (!required && found->is_null())) {
      if (required) {
        error_ = fmt::format("missing field `{}`", key);
      }
      return nullptr;
    }
    return &*found;
  }

  std::string text(std::string_view key) {
    const json* value = field(key, true);
    if (value == nullptr) {
      return {};
    }
    if (!value->is_string()) {
      error_ = fmt::format("invalid type for `{}`: expected a string", key);
      return {};
    }
    return value->get<std::string>();
  }

  // Absent and null both give nullopt without an error, which matches the null the writers put out
  // for an empty optional.
  std::optional<std::string> optional_text(std::string_view key) {
    const json* value = field(key, false);
    if (value == nullptr) {
      return std::nullopt;
    }
    if (!value->is_string()) {
      error_ = fmt::format("invalid type for `{}`: expected a string", key);
      return std::nullopt;
    }
    return value->get<std::string>();
  }

  // The fallback also decides whether the key is required: without one, a missing key is an error;
  // with one, a missing or null key gives the fallback.
  bool boolean(std::string_view key, std::optional<bool> fallback = std::nullopt) {
    const json* value = field(key, !fallback.has_value());
    if (value == nullptr) {
      return fallback.value_or(false);
    }
    if (!value->is_boolean()) {
      error_ = fmt::format("invalid type for `{}`: expected a boolean", key);
      return false;
    }
    return value->get<bool>();
  }

  // Takes JSON integers only: 1.0 is a floating-point value and is refused. The range is checked
  // before narrowing, so 70000 for a 16-bit font_size is an error (the maximum is 65535) and
  // doesn't wrap to 4464.
  template <class T>
  T number(const json& value, std::string_view key) {
    static_assert(std::is_integral_v<T>);
    if (value.is_number_unsigned()) {
      const auto number = value.get<std::uint64_t>();
      if (number <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        return static_cast<T>(number);
      }
      error_ = fmt::format("invalid value: integer `{}` for `{}` is out of range", number, key);
      return T{};
    }
    // Reached for integers stored as signed: negatives, and values built in code from a signed
    // type. For an unsigned field, -1 fails the sign test before the cast to unsigned could turn
    // it into a huge number, while a signed 5 passes.
    if (value.is_number_integer()) {
      const auto number = value.get<std::int64_t>();
      if (std::is_signed_v<T> || number >= 0) {
        if (std::is_signed_v<T> || static_cast<std::uint64_t>(number) <=
                                       static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
          return static_cast<T>(number);
        }
      }
      error_ = fmt::format("invalid value: integer `{}` for `{}` is out of range", number, key);
      return T{};
    }
    error_ = fmt::format("invalid type for `{}`: expected an integer", key);
    return T{};
  }

  template <class T>
  T integer(std::string_view key) {
    const json* value = field(key, true);
    return value == nullptr ? T{} : number<T>(*value, key);
  }

  // The fallback stands in only for a missing or null key; a value of the wrong type or range is
  // still an error.
  template <class T>
  T integer_or(std::string_view key, T fallback) {
    const json* value = field(key, false);
    return value == nullptr ? fallback : number<T>(*value, key);
  }

  // A bad value sets the error yet returns an engaged optional holding zero, so has_value()
  // doesn't show that the read succeeded.
  template <class T>
  std::optional<T> optional_integer(std::string_view key) {
    const json* value = field(key, false);
    if (value == nullptr) {
      return std::nullopt;
    }
    return number<T>(*value, key);
  }

  float single(std::string_view key) {
    const json* value = field(key, true);
    if (value == nullptr) {
      return 0.0f;
    }
    // Integers count as numbers here, so a line_height of 2 reads as 2.0f.
    if (!value->is_number()) {
      error_ = fmt::format("invalid type for `{}`: expected a number", key);
      return 0.0f;
    }
    const double number = value->get<double>();
    // Converting a finite double beyond the float range is undefined behaviour, so it is refused
    // first: 1e39 fails, as the float maximum is about 3.4e38.
    if (std::isfinite(number) && std::abs(number) > std::numeric_limits<float>::max()) {
      error_ = fmt::format("invalid value: `{}` for `{}` does not fit f32", number, key);
      return 0.0f;
    }
    return static_cast<float>(number);
  }

  // Runs `reader` on a nested value; its failure becomes this reader's.
  template <class T, class Reader>
  T nested(std::string_view key, Reader reader) {
    // The key is required, and after an earlier failure the nested reader isn't run, so it can't
    // replace the first error.
    const json* value = field(key, true);
    if (value == nullptr) {
      return T{};
    }
    auto result = reader(*value);
    if (!result) {
      // The inner message is taken over as it is, without the outer key.
      error_ = std::move(result.error());
      return T{};
    }
    return std::move(*result);
  }

 private:
  // Held by reference, so the JSON value must outlive the reader; the record readers below keep
  // theirs local to the call that receives the value.
  const json& object_;
  // Empty means success, so a nested reader must fail with a non-empty message or its failure
  // would go unnoticed.
  std::string error_;
};

// The shortest decimal that reads back as the same single-precision value (1.6f -> 1.6),
// held as the double of that decimal so the JSON writer prints it unchanged.
ordered_json single_precision(float value) {
  // Widening 1.6f directly would give about 1.600000024 and print that way; going through the
  // shortest text "1.6" gives the double nearest to 1.6.
  return ordered_json(std::strtod(fmt::format("{}", value).c_str(), nullptr));
}

// Stops at the first bad element and drops those already read; the message doesn't say which index
// failed. An empty array gives an empty vector, while null is an error.
template <class T, class Reader>
std::expected<std::vector<T>, std::string> array_of(const json& value, std::string_view what,
                                                    Reader reader) {
  if (!value.is_array()) {
    return std::unexpected(fmt::format("invalid type: expected a sequence of {}", what));
  }
  std::vector<T> out;
  out.reserve(value.size());
  for (const json& item : value) {
    auto read = reader(item);
    if (!read) {
      return std::unexpected(std::move(read.error()));
    }
    out.push_back(std::move(*read));
  }
  return out;
}

}  // namespace

std::string_view status_name(PreviewStatus status) noexcept {
  switch (status) {
    case PreviewStatus::Preparing:
      return "preparing";
    case PreviewStatus::Ready:
      return "ready";
    case PreviewStatus::Finalizing:
      return "finalizing";
    case PreviewStatus::Exported:
      return "exported";
    case PreviewStatus::Corrupt:
      return "corrupt";
  }
  // Reached only by a value outside the enumerators, such as one cast from a stray integer.
  return "corrupt";
}

// Inverts status_name by comparing against its output, so spellings are kept in one place and
// matching is case-sensitive. A new status must join this list too, or its written name would be
// refused on reading.
std::optional<PreviewStatus> parse_status(std::string_view name) noexcept {
  for (PreviewStatus status :
       {PreviewStatus::Preparing, PreviewStatus::Ready, PreviewStatus::Finalizing,
        PreviewStatus::Exported, PreviewStatus::Corrupt}) {
    if (status_name(status) == name) {
      return status;
    }
  }
  return std::nullopt;
}

ordered_json to_json(PreviewStatus status) {
  return ordered_json(std::string(status_name(status)));
}

ordered_json to_json(const PreviewStyleOptions& style) {
  ordered_json out;
  out["font_family"] = style.font_family;
  out["font_size"] = style.font_size;
  out["line_height"] = single_precision(style.line_height);
  return out;
}

ordered_json to_json(const PreviewChapter& chapter) {
  ordered_json out;
  out["block_order"] = chapter.block_order;
  out["id"] = chapter.id;
  out["page_index"] = chapter.page_index;
  out["block_id"] = chapter.block_id;
  out["title"] = chapter.title;
  out["level"] = chapter.level;
  return out;
}

ordered_json to_json(const PreviewBlock& block) {
  ordered_json out;
  out["id"] = block.id;
  out["order"] = block.order;
  out["kind"] = block.kind;
  out["preview_html"] = block.preview_html;
  out["export_html"] = block.export_html;
  out["plain_text"] = block.plain_text;
  out["heading_level"] = infrastructure::json_or_null(block.heading_level);
  return out;
}

// Blocks are written in vector order; their `order` fields are not used to sort them.
ordered_json to_json(const PreviewPage& page) {
  ordered_json out;
  out["page_index"] = page.page_index;
  out["source_page_number"] = page.source_page_number;
  out["excluded"] = page.excluded;
  out["blocks"] = to_json_array(page.blocks);
  return out;
}

// The assignments below set the key order of session.json, so moving a line changes the file.
// Times and status are copied from the record as they stand.
ordered_json to_json(const PreviewSessionManifest& manifest) {
  ordered_json out;
  out["is_sample"] = manifest.is_sample;
  out["schema_version"] = manifest.schema_version;
  out["session_id"] = manifest.session_id;
  out["title"] = manifest.title;
  out["author"] = infrastructure::json_or_null(manifest.author);
  out["source_pdf_path"] = manifest.source_pdf_path;
  out["start_page"] = manifest.start_page;
  out["end_page"] = manifest.end_page;
  out["page_count"] = manifest.page_count;
  out["created_at"] = manifest.created_at;
  out["updated_at"] = manifest.updated_at;
  out["status"] = to_json(manifest.status);
  out["chapters"] = to_json_array(manifest.chapters);
  out["style"] = to_json(manifest.style);
  out["cover_file"] = infrastructure::json_or_null(manifest.cover_file);
  out["history_id"] = manifest.history_id;
  out["credit_job_id"] = infrastructure::json_or_null(manifest.credit_job_id);
  return out;
}

std::expected<PreviewStatus, std::string> status_from_json(const json& value) {
  if (!value.is_string()) {
    return std::unexpected(std::string("invalid type: expected a preview status"));
  }
  const auto status = parse_status(value.get_ref<const std::string&>());
  if (!status) {
    // The names are spelled out in this text, so it has to change along with the enumeration.
    return std::unexpected(fmt::format(
        "unknown variant `{}`, expected one of `preparing`, `ready`, `finalizing`, `exported`, "
        "`corrupt`",
        value.get_ref<const std::string&>()));
  }
  return *status;
}

// All three fields are required: the struct's defaults don't fill in for a missing key. Whether
// the font and sizes are supported isn't checked here.
std::expected<PreviewStyleOptions, std::string> style_from_json(const json& value) {
  FieldReader read(value, "PreviewStyleOptions");
  PreviewStyleOptions style;
  style.font_family = read.text("font_family");
  style.font_size = read.integer<std::uint16_t>("font_size");
  style.line_height = read.single("line_height");
  if (!read.ok()) {
    return std::unexpected(read.take_error());
  }
  return style;
}

std::expected<PreviewChapter, std::string> chapter_from_json(const json& value) {
  FieldReader read(value, "PreviewChapter");
  PreviewChapter chapter;
  // May be left out, since validation derives it from the target block; 0 stands in until then.
  chapter.block_order = read.integer_or<std::uint64_t>("block_order", 0);
  chapter.id = read.text("id");
  chapter.page_index = read.integer<std::uint64_t>("page_index");
  chapter.block_id = read.text("block_id");
  chapter.title = read.text("title");
  // Only the 8-bit range is enforced here, so 0 or 9 is read without an error; the limit of 1 to 3
  // belongs to chapter validation.
  chapter.level = read.integer<std::uint8_t>("level");
  if (!read.ok()) {
    return std::unexpected(read.take_error());
  }
  return chapter;
}

std::expected<std::vector<PreviewChapter>, std::string> chapters_from_json(const json& value) {
  return array_of<PreviewChapter>(value, "PreviewChapter", chapter_from_json);
}

std::expected<PreviewBlock, std::string> block_from_json(const json& value) {
  FieldReader read(value, "PreviewBlock");
  PreviewBlock block;
  block.id = read.text("id");
  block.order = read.integer<std::uint64_t>("order");
  block.kind = read.text("kind");
  block.preview_html = read.text("preview_html");
  block.export_html = read.text("export_html");
  block.plain_text = read.text("plain_text");
  block.heading_level = read.optional_integer<std::uint8_t>("heading_level");
  if (!read.ok()) {
    return std::unexpected(read.take_error());
  }
  return block;
}

std::expected<PreviewPage, std::string> page_from_json(const json& value) {
  FieldReader read(value, "PreviewPage");
  PreviewPage page;
  page.page_index = read.integer<std::uint64_t>("page_index");
  page.source_page_number = read.integer<std::uint32_t>("source_page_number");
  page.excluded = read.boolean("excluded");
  // The lambda binds the element name and reader, because nested() calls its reader with the value
  // alone.
  page.blocks = read.nested<std::vector<PreviewBlock>>("blocks", [](const json& blocks) {
    return array_of<PreviewBlock>(blocks, "PreviewBlock", block_from_json);
  });
  if (!read.ok()) {
    return std::unexpected(read.take_error());
  }
  return page;
}

// With several faults, the one reported is the first in the order of these reads, not in the order
// of the text. Fields are checked one by one for type and range: schema_version isn't compared
// with kManifestSchemaVersion, nor page_count with the start and end pages.
std::expected<PreviewSessionManifest, std::string> manifest_from_json(const json& value) {
  FieldReader read(value, "PreviewSessionManifest");
  PreviewSessionManifest manifest;
  manifest.is_sample = read.boolean("is_sample", false);
  manifest.schema_version = read.integer<std::uint32_t>("schema_version");
  manifest.session_id = read.text("session_id");
  manifest.title = read.text("title");
  manifest.author = read.optional_text("author");
  manifest.source_pdf_path = read.text("source_pdf_path");
  manifest.start_page = read.integer<std::uint32_t>("start_page");
  manifest.end_page = read.integer<std::uint32_t>("end_page");
  manifest.page_count = read.integer<std::uint64_t>("page_count");
  manifest.created_at = read.integer<std::int64_t>("created_at");
  manifest.updated_at = read.integer<std::int64_t>("updated_at");
  manifest.status = read.nested<PreviewStatus>("status", status_from_json);
  manifest.chapters = read.nested<std::vector<PreviewChapter>>("chapters", chapters_from_json);
  manifest.style = read.nested<PreviewStyleOptions>("style", style_from_json);
  manifest.cover_file = read.optional_text("cover_file");
  manifest.history_id = read.text("history_id");
  manifest.credit_job_id = read.optional_text("credit_job_id");
  if (!read.ok()) {
    return std::unexpected(read.take_error());
  }
  return manifest;
}

// The strict parse comes first because repeated keys can be seen only in the text, not in a parsed
// value. Errors of both stages come back as the same kind of plain string.
std::expected<PreviewSessionManifest, std::string> manifest_from_text(std::string_view text) {
  auto parsed = infrastructure::parse_json_strict(text);
  if (!parsed) {
    return std::unexpected(std::move(parsed.error()));
  }
  return manifest_from_json(*parsed);
}

}  // namespace tessarine::pdf::preview

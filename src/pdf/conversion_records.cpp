/*
 * Converts the records to and from JSON and holds pending conversions until they are collected by
 * id. The readers check one key at a time and return the first error, so a caller never receives a
 * half-filled record. In the map, insert adds or replaces a record, copy leaves it in place and
 * take removes it. All three lock the same mutex, and records are passed by value, so no reference
 * into the map leaves it.
 */
#include "pdf/conversion_records.hpp"

#include <fmt/format.h>

#include "infrastructure/json_or_null.hpp"
#include "infrastructure/json_strict.hpp"
#include "infrastructure/text/utf8_check.hpp"

namespace tessarine::pdf {

using infrastructure::AppError;
using nlohmann::json;
using nlohmann::ordered_json;

infrastructure::Result<ordered_json> to_json(const PendingConversion& pending) {
  std::string temp_path = pending.temp_path.string();
  // A path can hold arbitrary bytes on Linux, and nlohmann's dump throws on invalid UTF-8.
  // Checking here gives the caller an ordinary error instead of an exception later.
  if (!infrastructure::is_valid_utf8(temp_path)) {
    return infrastructure::fail(AppError::json("path contains invalid UTF-8 characters"));
  }
  ordered_json out;
  // ordered_json writes keys in the order they are first assigned, so these lines must follow the
  // field order of the struct.
  out["is_sample"] = pending.is_sample;
  out["conversion_id"] = pending.conversion_id;
  out["temp_path"] = temp_path;
  out["markdown_content"] = pending.markdown_content;
  out["ebook_title"] = pending.ebook_title;
  out["ebook_author"] = infrastructure::json_or_null(pending.ebook_author);
  out["source_pdf_path"] = pending.source_pdf_path;
  out["start_page"] = pending.start_page;
  out["end_page"] = pending.end_page;
  out["credit_job_id"] = infrastructure::json_or_null(pending.credit_job_id);
  return out;
}

ordered_json to_json(const ExtractedFormula& formula) {
  ordered_json out;
  out["latex"] = formula.latex;
  out["is_block"] = formula.is_block;
  return out;
}

std::expected<PendingConversion, std::string> pending_conversion_from_json(const json& value) {
  using namespace infrastructure;
  // Checked first because the key lookups below make sense only on an object; an array, a string
  // or null stops here.
  if (!value.is_object()) {
    return std::unexpected(std::string("invalid type: expected struct PendingConversion"));
  }
  PendingConversion pending;
  // The one key here read with a stated default: a record without is_sample is read as a full
  // conversion, not as a sample.
  auto is_sample = read_bool_or(value, "is_sample", false);
  if (!is_sample)
    return std::unexpected(is_sample.error());
  pending.is_sample = *is_sample;
  auto conversion_id = read_string(value, "conversion_id");
  if (!conversion_id)
    return std::unexpected(conversion_id.error());
  pending.conversion_id = std::move(*conversion_id);
  auto temp_path = read_string(value, "temp_path");
  if (!temp_path)
    return std::unexpected(temp_path.error());
  // Each value is moved out only after its error check, because dereferencing an expected that
  // holds an error is undefined behaviour.
  pending.temp_path = std::move(*temp_path);
  auto markdown = read_string(value, "markdown_content");
  if (!markdown)
    return std::unexpected(markdown.error());
  pending.markdown_content = std::move(*markdown);
  auto title = read_string(value, "ebook_title");
  if (!title)
    return std::unexpected(title.error());
  pending.ebook_title = std::move(*title);
  auto author = read_optional_string(value, "ebook_author");
  if (!author)
    return std::unexpected(author.error());
  pending.ebook_author = std::move(*author);
  auto source = read_string(value, "source_pdf_path");
  if (!source)
    return std::unexpected(source.error());
  pending.source_pdf_path = std::move(*source);
  auto start = read_u32(value, "start_page");
  if (!start)
    return std::unexpected(start.error());
  pending.start_page = *start;
  auto end = read_u32(value, "end_page");
  if (!end)
    return std::unexpected(end.error());
  pending.end_page = *end;
  auto job = read_optional_string(value, "credit_job_id");
  if (!job)
    return std::unexpected(job.error());
  pending.credit_job_id = std::move(*job);
  return pending;
}

std::expected<ExtractedFormula, std::string> extracted_formula_from_json(const json& value) {
  using namespace infrastructure;
  if (!value.is_object()) {
    return std::unexpected(std::string("invalid type: expected struct ExtractedFormula"));
  }
  auto latex = read_string(value, "latex");
  if (!latex)
    return std::unexpected(latex.error());
  auto is_block = read_bool(value, "is_block");
  if (!is_block)
    return std::unexpected(is_block.error());
  // Aggregate initialisation follows the declaration order of the struct, latex and then is_block.
  return ExtractedFormula{std::move(*latex), *is_block};
}

void PendingConversions::insert(PendingConversion pending) {
  std::lock_guard lock(mutex_);
  // The id is copied out first because the whole record, its own id included, is moved into the
  // map in the next statement.
  auto id = pending.conversion_id;
  entries_.insert_or_assign(std::move(id), std::move(pending));
}

infrastructure::Result<PendingConversion> PendingConversions::take(
    const std::string& conversion_id) {
  // Lookup and removal happen under one lock, so if two threads take the same id, one gets the
  // record and the other gets the not-found error.
  std::lock_guard lock(mutex_);
  auto it = entries_.find(conversion_id);
  if (it == entries_.end()) {
    return infrastructure::fail(
        AppError::processing(fmt::format("Conversion ID not found: {}", conversion_id)));
  }
  // Moved out before the erase, which destroys the map's node and would leave the iterator
  // dangling.
  PendingConversion pending = std::move(it->second);
  entries_.erase(it);
  return pending;
}

std::optional<PendingConversion> PendingConversions::copy(const std::string& conversion_id) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(conversion_id);
  if (it == entries_.end()) {
    return std::nullopt;
  }
  // The copy is made while the lock is still held, so a concurrent take or insert cannot change
  // the entry halfway through.
  return it->second;
}

PendingConversions& pending_conversions() {
  // C++ initialises a local static once even when several threads arrive together, so all callers
  // share the same map.
  static PendingConversions map;
  return map;
}

}  // namespace tessarine::pdf

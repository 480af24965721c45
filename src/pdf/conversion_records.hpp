// The records that carry a conversion between its two steps, and the process-wide hand-off
// map between them (PENDING_CONVERSIONS).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "infrastructure/error.hpp"

namespace tessarine::pdf {

// A conversion between its two steps. The field order is the key order of its JSON form.
struct PendingConversion {
  bool is_sample = false;  // the page range is not the whole document
  std::string conversion_id;
  std::filesystem::path temp_path;  // the working (session) directory
  std::string markdown_content;
  std::string ebook_title;
  std::optional<std::string> ebook_author;
  std::string source_pdf_path;
  std::uint32_t start_page = 0;  // 1-based, inclusive
  std::uint32_t end_page = 0;
  std::optional<std::string> credit_job_id;  // managed road only

  bool operator==(const PendingConversion&) const = default;
};

// One formula cut out of the Markdown: decoded LaTeX without delimiters, and display or not.
struct ExtractedFormula {
  std::string latex;
  bool is_block = false;

  bool operator==(const ExtractedFormula&) const = default;
};

// What the post-OCR pipeline hands back through step 1; never serialised.
struct ExtractFormulasResponse {
  std::string conversion_id;
  std::string markdown;
  std::vector<ExtractedFormula> formulas;
  std::optional<std::string> credit_job_id;
};

// Fails (JSON kind) when the working directory is not valid UTF-8.
infrastructure::Result<nlohmann::ordered_json> to_json(const PendingConversion& pending);
nlohmann::ordered_json to_json(const ExtractedFormula& formula);
// Readers: unknown keys ignored, missing required keys fail, stated defaults applied. Repeated
// keys are rejected by parse_json_strict when the text is parsed.
std::expected<PendingConversion, std::string> pending_conversion_from_json(
    const nlohmann::json& value);
std::expected<ExtractedFormula, std::string> extracted_formula_from_json(
    const nlohmann::json& value);

// PENDING_CONVERSIONS: conversion id -> PendingConversion. The lock is held only for one
// insert, removal or copy. Safe from any thread.
class PendingConversions {
 public:
  // Replaces an entry under the same id.
  void insert(PendingConversion pending);
  // Removes and returns; Processing "Conversion ID not found: {}" when absent.
  infrastructure::Result<PendingConversion> take(const std::string& conversion_id);
  std::optional<PendingConversion> copy(const std::string& conversion_id) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, PendingConversion> entries_;
};

// The process-wide map, created empty on first use.
PendingConversions& pending_conversions();

}  // namespace tessarine::pdf

/*
 * Decodes each formula's Base64 data and writes it as a PNG, giving back a map from hash to file
 * name. A failure for one formula is logged and the loop goes on, so a hash absent from the map
 * means that no image was written for it. Callers decide by that map which formulas can be shown
 * as images.
 */
#include "pdf/markdown/formula_images.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>
#include <unordered_set>

#include <fmt/format.h>

#include "infrastructure/logging.hpp"
#include "infrastructure/text/base64.hpp"

namespace tessarine::pdf {
namespace {

using infrastructure::AppError;
using infrastructure::fail;
using infrastructure::Result;

constexpr std::string_view kLogTarget = "tessarine::pdf::formula_renderer";

// Closes the file on the early error returns, where the result of closing no longer matters; the
// success path closes by hand to check it.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Replaces the file's contents with `bytes`.
Result<void> write_bytes(const std::filesystem::path& path,
                         const std::vector<std::uint8_t>& bytes) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
  if (!file) {
    return fail(
        AppError::file_operation(fmt::format("Failed to save PNG: {}", std::strerror(errno))));
  }
  // An empty vector may have a null data pointer, so the write is skipped and an empty file
  // results. A count below the requested size means that the write failed.
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
    return fail(
        AppError::file_operation(fmt::format("Failed to save PNG: {}", std::strerror(errno))));
  }
  // Closing flushes what is still buffered, so a full disk may show only here. The pointer is
  // released first, or the deleter would close the file a second time.
  if (std::fclose(file.release()) != 0) {
    return fail(
        AppError::file_operation(fmt::format("Failed to save PNG: {}", std::strerror(errno))));
  }
  return {};
}

Result<void> save_png(const FormulaData& formula, const std::filesystem::path& path) {
  auto bytes = infrastructure::base64_decode(formula.svg);
  if (!bytes) {
    return fail(
        AppError::processing(fmt::format("Failed to decode PNG base64: {}", bytes.error())));
  }
  return write_bytes(path, *bytes);
}

}  // namespace

Result<FormulaImageMap> generate_formula_images(const std::vector<FormulaData>& formulas,
                                                const std::filesystem::path& directory) {
  std::error_code error;
  // The overload with an error code reports failure without throwing; a directory that already
  // exists is no error.
  std::filesystem::create_directories(directory, error);
  if (error) {
    return fail(AppError::file_operation(
        fmt::format("Failed to create images directory: {}", error.message())));
  }

  FormulaImageMap images;
  std::unordered_set<std::string> written;
  for (const auto& formula : formulas) {
    // Hashes enter this set only after a successful write. If the first of two formulas with one
    // hash has no data or fails to save, the second still gets its try.
    if (written.contains(formula.hash)) {
      LOG_DEBUG(kLogTarget, "Skipping duplicate formula hash: {}", formula.hash);
      continue;
    }
    if (formula.svg.empty()) {
      LOG_WARN(kLogTarget, "Skipping formula {}: no PNG data (frontend rendering failed)",
               formula.hash);
      continue;
    }
    std::string file_name = fmt::format("formula_{}.png", formula.hash);
    if (auto saved = save_png(formula, directory / file_name); !saved) {
      LOG_WARN(kLogTarget, "Failed to save PNG for formula {}: {}. Skipping.", formula.hash,
               saved.error().display());
      continue;
    }
    LOG_DEBUG(kLogTarget, "Saved formula image: {} ({})", file_name,
              formula.is_block ? "block" : "inline");
    written.insert(formula.hash);
    // The name is moved into the map, so the log line that prints it has to come before.
    images.emplace(formula.hash, std::move(file_name));
  }
  LOG_INFO(kLogTarget, "Saved {} formula images (from {} formulas)", images.size(),
           formulas.size());
  return images;
}

}  // namespace tessarine::pdf

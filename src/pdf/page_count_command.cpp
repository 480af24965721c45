/*
 * Passes a path to the qpdf page counter and shapes the outcome for the command's caller: a JSON
 * number, or the error's display text behind a fixed prefix.
 */
#include "pdf/page_count_command.hpp"

#include <fmt/format.h>

#include "infrastructure/logging.hpp"
#include "pdf/pdf_utils.hpp"

namespace tessarine::pdf::commands {

std::expected<nlohmann::json, std::string> get_pdf_page_count(const std::string& pdf_path) {
  LOG_INFO("tessarine::pdf::commands", "Getting PDF page count from: {}", pdf_path);
  auto count = pdf_utils::get_pdf_page_count(pdf_path);
  if (!count) {
    return std::unexpected(
        fmt::format("Failed to get PDF page count: {}", count.error().display()));
  }
  return nlohmann::json(*count);
}

}  // namespace tessarine::pdf::commands

/*
 * Turns an AppError into its display text by joining a fixed label for its kind to the text it
 * carries, with a separate format for OCR failures.
 */
#include "infrastructure/error.hpp"

#include <fmt/format.h>

namespace tessarine::infrastructure {

std::string_view kind_prefix(AppErrorKind kind) noexcept {
  switch (kind) {
    case AppErrorKind::Io:
      return "I/O error: ";
    case AppErrorKind::Request:
      return "Request error: ";
    case AppErrorKind::Processing:
      return "Processing error: ";
    case AppErrorKind::FileOperation:
      return "File operation error: ";
    case AppErrorKind::S3:
      return "S3 operation error: ";
    case AppErrorKind::Config:
      return "Configuration error: ";
    case AppErrorKind::Base64:
      return "Base64 decode error: ";
    case AppErrorKind::Json:
      return "JSON serialization/deserialization error: ";
    case AppErrorKind::NotFound:
      return "Not Found: ";
    case AppErrorKind::BadRequest:
      return "Bad Request: ";
    case AppErrorKind::Internal:
      return "Internal Error: ";
    case AppErrorKind::Network:
      return "Network Error: ";
    case AppErrorKind::Authentication:
      return "Authentication Error: ";
    case AppErrorKind::Auth:
      return "Auth Error: ";
    case AppErrorKind::Api:
      return "API Error: ";
    case AppErrorKind::Parse:
      return "Parse Error: ";
    case AppErrorKind::OcrFailed:
      return "OCR failed (";
  }
  // Reached only by a value outside the enumerators; leaving out a default case lets the compiler
  // warn when a new kind has no label.
  return "";
}

std::string AppError::display() const {
  // This kind carries two texts, so a plain prefix cannot hold them: code "E1" with detail "blank
  // page" gives "OCR failed (E1): blank page".
  if (kind_ == AppErrorKind::OcrFailed) {
    return fmt::format("OCR failed ({}): {}", code_, detail_);
  }
  std::string text{kind_prefix(kind_)};
  text += detail_;
  return text;
}

}  // namespace tessarine::infrastructure

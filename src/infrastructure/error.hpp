// AppError: the back end's one error type, and Result<T> = std::expected<T, AppError>.
// Every fallible operation returns a Result; commands turn the error into its display text.
// Values are owned and movable between threads.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace tessarine::infrastructure {

// The position of a kind is part of its identity (error reports label kinds by it).
enum class AppErrorKind : std::uint8_t {
  Io = 0,
  Request,
  Processing,
  FileOperation,
  S3,
  Config,
  Base64,
  Json,
  NotFound,
  BadRequest,
  Internal,
  Network,
  Authentication,
  Auth,
  Api,
  Parse,
  OcrFailed,
};

class AppError {
 public:
  AppError(AppErrorKind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  static AppError io(std::string text) { return {AppErrorKind::Io, std::move(text)}; }
  static AppError request(std::string text) { return {AppErrorKind::Request, std::move(text)}; }
  static AppError processing(std::string text) {
    return {AppErrorKind::Processing, std::move(text)};
  }
  static AppError file_operation(std::string text) {
    return {AppErrorKind::FileOperation, std::move(text)};
  }
  static AppError s3(std::string text) { return {AppErrorKind::S3, std::move(text)}; }
  static AppError config(std::string text) { return {AppErrorKind::Config, std::move(text)}; }
  static AppError base64(std::string text) { return {AppErrorKind::Base64, std::move(text)}; }
  static AppError json(std::string text) { return {AppErrorKind::Json, std::move(text)}; }
  static AppError not_found(std::string text) { return {AppErrorKind::NotFound, std::move(text)}; }
  static AppError bad_request(std::string text) {
    return {AppErrorKind::BadRequest, std::move(text)};
  }
  static AppError internal(std::string text) { return {AppErrorKind::Internal, std::move(text)}; }
  static AppError network(std::string text) { return {AppErrorKind::Network, std::move(text)}; }
  static AppError authentication(std::string text) {
    return {AppErrorKind::Authentication, std::move(text)};
  }
  static AppError auth(std::string text) { return {AppErrorKind::Auth, std::move(text)}; }
  static AppError api(std::string text) { return {AppErrorKind::Api, std::move(text)}; }
  static AppError parse(std::string text) { return {AppErrorKind::Parse, std::move(text)}; }
  static AppError ocr_failed(std::string code, std::string message) {
    AppError error{AppErrorKind::OcrFailed, std::move(message)};
    error.code_ = std::move(code);
    return error;
  }

  AppErrorKind kind() const noexcept { return kind_; }
  // The carried text; for OcrFailed, the message (the second text).
  const std::string& detail() const noexcept { return detail_; }
  // OcrFailed only: the code (the first text); empty for other kinds.
  const std::string& code() const noexcept { return code_; }

  // The kind's prefix followed by what it carries, e.g. "Network Error: timed out".
  std::string display() const;

  bool operator==(const AppError&) const = default;

 private:
  AppErrorKind kind_;
  std::string detail_;
  std::string code_;
};

// "I/O error: ", "Request error: ", ... ; for OcrFailed the whole "OCR failed (" opener.
std::string_view kind_prefix(AppErrorKind kind) noexcept;

// The error every cancelled conversion step ends with.
inline AppError conversion_canceled() {
  return AppError::processing("Conversion canceled");
}

template <class T>
using Result = std::expected<T, AppError>;

inline std::unexpected<AppError> fail(AppError error) {
  return std::unexpected(std::move(error));
}

}  // namespace tessarine::infrastructure

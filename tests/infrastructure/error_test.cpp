/*
 * Builds AppError values through their named factories and compares the text from display() with
 * the exact wording expected, then pins the number of the last kind in the table.
 */
#include <gtest/gtest.h>

#include "infrastructure/error.hpp"

namespace tessarine::infrastructure {
namespace {

TEST(AppErrorTest, DisplayTextsUseEachKindsPrefix) {
  struct Case {
    AppError error;
    const char* expected;
  };
  // ocr_failed takes two texts: the first goes in the brackets of the prefix and the second after
  // the colon. auth and authentication have different prefixes, so one cannot stand in for the
  // other.
  const Case cases[] = {
      {AppError::io("disk gone"), "I/O error: disk gone"},
      {AppError::request("timed out"), "Request error: timed out"},
      {AppError::processing("Conversion canceled"), "Processing error: Conversion canceled"},
      {AppError::file_operation("x"), "File operation error: x"},
      {AppError::s3("x"), "S3 operation error: x"},
      {AppError::config("x"), "Configuration error: x"},
      {AppError::base64("x"), "Base64 decode error: x"},
      {AppError::json("x"), "JSON serialization/deserialization error: x"},
      {AppError::not_found("x"), "Not Found: x"},
      {AppError::bad_request("x"), "Bad Request: x"},
      {AppError::internal("x"), "Internal Error: x"},
      {AppError::network("x"), "Network Error: x"},
      {AppError::authentication("x"), "Authentication Error: x"},
      {AppError::auth("x"), "Auth Error: x"},
      {AppError::api("x"), "API Error: x"},
      {AppError::parse("x"), "Parse Error: x"},
      {AppError::ocr_failed("429", "busy"), "OCR failed (429): busy"},
  };
  for (const auto& [error, expected] : cases) {
    EXPECT_EQ(error.display(), expected);
  }
  // Counted from zero, 16 is the seventeenth value, as many as the table has rows. If a kind is
  // put in ahead of it and the values shift, this line fails.
  EXPECT_EQ(static_cast<int>(AppErrorKind::OcrFailed), 16);
}

}  // namespace
}  // namespace tessarine::infrastructure

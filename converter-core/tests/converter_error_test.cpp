/*
 * Checks, through one table of cases, that to_app_error() carries the message of each listed error
 * kind into the display text behind that kind's own prefix.
 */
#include <gtest/gtest.h>

#include "converter/converter_error.hpp"

namespace tessarine::converter {
namespace {

TEST(ConverterErrorTest, MapsToAppErrorsKeepingTheirText) {
  using Kind = ConverterError::Kind;
  struct Case {
    Kind kind;
    const char* expected;
  };
  const Case cases[] = {
      {Kind::Io, "I/O error: m"},
      {Kind::Builder, "Processing error: m"},
      {Kind::FileOperation, "File operation error: m"},
      {Kind::Base64, "Base64 decode error: m"},
      {Kind::Json, "JSON serialization/deserialization error: m"},
      {Kind::Parse, "Parse Error: m"},
      {Kind::Network, "Network Error: m"},
      {Kind::Zip, "File operation error: Zip error: m"},
  };
  for (const auto& [kind, expected] : cases) {
    EXPECT_EQ(to_app_error({kind, "m"}).display(), expected);
  }
  // A zip error displays as a file operation error, so two prefixes stack before the message.
  EXPECT_EQ(to_app_error({Kind::Zip, "bad entry"}).display(),
            "File operation error: Zip error: bad entry");
}

}  // namespace
}  // namespace tessarine::converter

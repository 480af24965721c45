/*
 * Checks how an HTTP status and an operation name become an API error with text for the user, and
 * when an override may replace the public Mistral address. Both rules are driven by tables, so a
 * new case is one more row. The last test goes through the process environment instead of passing
 * the value in.
 */
#include <gtest/gtest.h>

#include <string>

#include "services/mistral_files.hpp"
#include "support/scoped_env.hpp"

namespace tessarine::services::mistral_files {
namespace {

using infrastructure::AppErrorKind;

TEST(MistralHttpErrorTest, StatusesMapToTheirUserMessages) {
  struct Case {
    const char* operation;
    long status;
    const char* message;
  };
  // The operation name shows up only in the generic text; the statuses with their own message
  // ignore it. The rows sit on the edges of the server range: 500 and 599 are "temporarily
  // unavailable", while 499 and 600 fall through to the generic text.
  const Case cases[] = {
      {"upload", 401, "Mistral rejected this API key. Check the key and try again."},
      {"OCR", 403, "Mistral rejected this API key. Check the key and try again."},
      {"OCR", 402, "This Mistral account cannot cover the requested processing cost."},
      {"upload", 413,
       "Mistral could not accept this PDF. Split it into smaller files and try again."},
      {"signed URL", 429, "Mistral is rate-limiting this API key. Wait and try again."},
      {"OCR", 500, "Mistral is temporarily unavailable. Try again later."},
      {"OCR", 503, "Mistral is temporarily unavailable. Try again later."},
      {"upload", 599, "Mistral is temporarily unavailable. Try again later."},
      {"OCR", 404, "Mistral OCR failed (HTTP 404)."},
      {"signed URL", 400, "Mistral signed URL failed (HTTP 400)."},
      {"connection test", 499, "Mistral connection test failed (HTTP 499)."},
      {"upload", 600, "Mistral upload failed (HTTP 600)."},
      {"upload", 302, "Mistral upload failed (HTTP 302)."},
  };
  for (const auto& [operation, status, message] : cases) {
    const auto error = mistral_http_error(operation, status);
    EXPECT_EQ(error.kind(), AppErrorKind::Api) << status;
    EXPECT_EQ(error.detail(), message) << operation << " " << status;
    EXPECT_EQ(error.display(), std::string("API Error: ") + message);
  }
}

TEST(MistralBaseUrlTest, OverrideIsHonouredOnlyForLoopbackAddresses) {
  const std::string public_url(kMistralBaseUrl);
  struct Case {
    std::optional<std::string_view> override_value;
    std::string expected;
  };
  const Case cases[] = {
      {std::nullopt, public_url},
      {"", public_url},
      {"http://127.0.0.1:8123", "http://127.0.0.1:8123"},
      {"http://127.0.0.1:8123/", "http://127.0.0.1:8123"},
      {"http://127.45.6.7:80/prefix", "http://127.45.6.7:80/prefix"},
      {"http://localhost:9000", "http://localhost:9000"},
      {"http://LocalHost:9000", "http://LocalHost:9000"},
      {"https://[::1]:9443", "https://[::1]:9443"},
      {"http://example.com", public_url},
      {"https://api.mistral.ai.evil.test", public_url},
      {"http://127.0.0.1.evil.test:80", public_url},
      {"http://localhost.evil.test", public_url},
      {"http://128.0.0.1", public_url},
      {"http://10.0.0.1", public_url},
      {"http://[::2]", public_url},
      {"ftp://127.0.0.1", public_url},
      {"127.0.0.1:8123", public_url},
      {"http://127.0.0.1:8123/?x=1", public_url},
      {"not a url", public_url},
  };
  for (const auto& [override_value, expected] : cases) {
    EXPECT_EQ(mistral_base_url_from(override_value), expected)
        << override_value.value_or("(unset)");
  }
}

TEST(MistralBaseUrlTest, ReadsTheEnvironmentOnEveryCall) {
  testing::ScopedEnv env;
  // Cleared first, so that a value inherited from the shell running the tests cannot decide the
  // first check.
  env.unset(kMistralBaseUrlVariable);
  EXPECT_EQ(mistral_base_url(), kMistralBaseUrl);
  env.set(kMistralBaseUrlVariable, "http://127.0.0.1:4010");
  EXPECT_EQ(mistral_base_url(), "http://127.0.0.1:4010");
  // A refused value leads back to the public address, not to the loopback one accepted just
  // before.
  env.set(kMistralBaseUrlVariable, "https://example.com");
  EXPECT_EQ(mistral_base_url(), kMistralBaseUrl);
}

}  // namespace
}  // namespace tessarine::services::mistral_files

/*
 * Helpers that prepare requests to remote services and make sense of their replies. On the way out
 * they encode path segments, trim the base address and bound time-outs. On the way back they
 * decode the body to UTF-8, read the reply envelope and word the status. Two more cut secrets and
 * quoted reply text out of error messages before these are passed on. The functions keep no state
 * between calls, and those that can fail return the reason as text.
 */
#include "services/request_support.hpp"

#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "infrastructure/json_strict.hpp"
#include "infrastructure/task_pool.hpp"
#include "infrastructure/text/unicode.hpp"
#include "infrastructure/text/utf8_check.hpp"

namespace tessarine::services {
namespace {

// An empty result means that the code has no entry here. status_line then prints the bare number,
// which status_with_reason in the worker client recognises, so an unlisted code must not get a
// placeholder text.
std::string_view reason_phrase(long status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return {};
  }
}

// The value of the "charset" parameter of a Content-Type, without quotes; "" when absent.
std::string charset_of(std::string_view content_type) {
  // Walks the parameters from one semicolon to the next and takes the first one named charset, in
  // upper or lower case. The media type before the first semicolon is skipped.
  std::size_t pos = content_type.find(';');
  while (pos != std::string_view::npos) {
    std::string_view rest = content_type.substr(pos + 1);
    const std::size_t next = rest.find(';');
    std::string_view param = infrastructure::trim(rest.substr(0, next));
    const std::size_t equals = param.find('=');
    if (equals != std::string_view::npos &&
        infrastructure::ascii_lower(infrastructure::trim(param.substr(0, equals))) == "charset") {
      std::string_view value = infrastructure::trim(param.substr(equals + 1));
      // The length check keeps a single quote character from counting as both the opening and the
      // closing quote.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      return std::string(value);
    }
    // next counts from the start of rest, which is one past pos, so both are added to get back to
    // an index in content_type. In "a/b; x=1; charset=utf-8" pos is 3 and next is 4, which puts
    // the second semicolon at 8.
    pos = next == std::string_view::npos ? next : pos + 1 + next;
  }
  return {};
}

// An empty label counts as UTF-8, so a reply that names no character set takes the short way
// through reply_text.
bool is_utf8_label(std::string_view charset) {
  const std::string lower = infrastructure::ascii_lower(charset);
  return lower.empty() || lower == "utf-8" || lower == "utf8";
}

struct ConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};

}  // namespace

BackgroundSpawner shared_pool_spawner() {
  return
      [](std::function<void()> task) { infrastructure::TaskPool::shared().spawn(std::move(task)); };
}

std::string encode_path_segment(std::string_view segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(segment.size());
  for (const char c : segment) {
    // char may be signed; without the cast a byte above 0x7F could turn negative and index outside
    // kHex. As an unsigned value, 0xC3 gives "%C3".
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                            byte == '_' || byte == '~';
    if (unreserved) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    }
  }
  // "." and ".." are path steps even when every byte is unreserved.
  if (out == "." || out == "..") {
    // The whole segment has to be dots for this: ".." becomes "%2E%2E", while "a..b" stays as it
    // is.
    std::string encoded;
    for (std::size_t i = 0; i < out.size(); ++i) {
      encoded += "%2E";
    }
    return encoded;
  }
  return out;
}

std::expected<ApiEnvelope, std::string> read_api_envelope(std::string_view text) {
  auto parsed = infrastructure::parse_json_strict(text);
  if (!parsed) {
    return std::unexpected(parsed.error());
  }
  if (!parsed->is_object()) {
    return std::unexpected(fmt::format("expected an object, found {}", parsed->type_name()));
  }
  ApiEnvelope reply;
  auto success = infrastructure::read_bool(*parsed, "success");
  if (!success) {
    return std::unexpected(success.error());
  }
  reply.success = *success;
  // The pointers lead into reply, so one loop body fills both fields. A value of the wrong type
  // ends the reading with an error, even when "success" was readable.
  for (auto [key, target] :
       {std::pair{"error", &reply.error}, std::pair{"message", &reply.message}}) {
    auto text_value = infrastructure::read_optional_string(*parsed, key);
    if (!text_value) {
      return std::unexpected(text_value.error());
    }
    *target = std::move(*text_value);
  }
  // Null is treated like a missing key, so callers need just one test for absent data.
  if (const auto data = parsed->find("data"); data != parsed->end() && !data->is_null()) {
    reply.data = *data;
  }
  return reply;
}

std::string landing_base_url(std::string_view landing_root) {
  // With the slashes gone, callers can append a path that starts with "/" without doubling it.
  while (landing_root.ends_with('/')) {
    landing_root.remove_suffix(1);
  }
  return std::string(landing_root);
}

std::string status_line(long status) {
  const std::string_view reason = reason_phrase(status);
  return reason.empty() ? std::to_string(status) : fmt::format("{} {}", status, reason);
}

std::chrono::milliseconds seconds_at_least(std::uint64_t configured, std::uint64_t floor_seconds) {
  // With a floor of 600, a configured 30 gives 600 seconds and 900 stays 900. Going through
  // seconds applies the upper limit here too.
  return seconds(std::max(configured, floor_seconds));
}

std::chrono::milliseconds seconds(std::uint64_t configured) {
  // Large enough for any real time-out, small enough that the milliseconds cannot overflow.
  constexpr std::uint64_t kLongest = 10ULL * 365 * 24 * 3600;
  // The minimum is taken while the value is still unsigned, so a huge setting cannot turn negative
  // in the cast. The limit is 315,360,000 seconds, or 315,360,000,000 ms, far inside 64 bits.
  return std::chrono::seconds(static_cast<std::int64_t>(std::min(configured, kLongest)));
}

std::expected<std::string, std::string> reply_text(const infrastructure::HttpResponse& response) {
  const std::string charset = charset_of(response.header("Content-Type").value_or(""));
  const bool utf8 = is_utf8_label(charset);
  // Valid UTF-8 is returned without conversion. Broken UTF-8 goes on to the converter, which
  // replaces the malformed bytes.
  if (utf8 && infrastructure::is_valid_utf8(response.body)) {
    return response.body;
  }
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterCloser> converter(
      ucnv_open(utf8 ? "UTF-8" : charset.c_str(), &status));
  if (U_FAILURE(status) || !converter) {
    // An unknown label is read as UTF-8, the default of the reply formats in use.
    status = U_ZERO_ERROR;
    // status had to be cleared first, because ICU calls return at once when they are handed a
    // failure code.
    converter.reset(ucnv_open("UTF-8", &status));
  }
  if (U_FAILURE(status) || !converter) {
    return std::unexpected(std::string(u_errorName(status)));
  }
  // ICU takes the length as a signed 32-bit number, so a longer body must be turned away before
  // the cast below.
  if (response.body.size() > static_cast<std::size_t>(INT32_MAX)) {
    return std::unexpected(std::string("response body is too large to decode"));
  }
  const icu::UnicodeString decoded(response.body.data(),
                                   static_cast<std::int32_t>(response.body.size()), converter.get(),
                                   status);
  // Malformed bytes do not lead here, since the converter's default is to substitute them; this
  // catches failures of the conversion itself.
  if (U_FAILURE(status)) {
    return std::unexpected(std::string(u_errorName(status)));
  }
  std::string text;
  decoded.toUTF8String(text);
  return text;
}

std::string without(std::string message, std::string_view secret) {
  // An empty search text is found at every position and erasing it removes nothing, so the loop
  // below would not end.
  if (secret.empty()) {
    return message;
  }
  // The search resumes at the place of the cut, where the following text has moved up, so a repeat
  // directly behind the first is found as well.
  for (std::size_t pos = message.find(secret); pos != std::string::npos;
       pos = message.find(secret, pos)) {
    message.erase(pos, secret.size());
  }
  return message;
}

std::string without_read_text(std::string message) {
  constexpr std::string_view kMarker = "; last read: '";
  const std::size_t start = message.find(kMarker);
  if (start == std::string::npos) {
    return message;
  }
  // Searching from the end lets the cut run past a "'; expected" that occurs inside the quoted
  // text itself. The match counts only if it lies behind the marker; otherwise everything from the
  // marker on is dropped.
  const std::size_t expected = message.rfind("'; expected");
  const std::size_t end = expected != std::string::npos && expected >= start + kMarker.size()
                              ? expected + 1
                              : message.size();
  // The cut ends after the closing quote, so "bad; last read: 'abc'; expected x" becomes "bad;
  // expected x".
  message.erase(start, end - start);
  return message;
}

}  // namespace tessarine::services

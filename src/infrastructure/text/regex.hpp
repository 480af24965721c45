// The one regular-expression wrapper (PCRE2, 8-bit): UTF + UCP + DOLLAR_ENDONLY, newline LF,
// always JIT-compiled. Offsets are byte offsets into the subject. Replacements are built from
// match offsets by the caller's function, never from PCRE2 substitution templates.
//
// Thread safety: a Regex is immutable after construction and may be shared between threads;
// each call uses its own match data. Compiled patterns are meant to be function-local statics.
// A subject that is not valid UTF-8 never matches (callers hold decoded JSON or file text).
//
// Matching runs JIT code; when the machine stack given to it is too small (long runs of
// repeated groups over a whole book) it is retried on a large JIT stack, and any other
// failure is retried with the interpreter. When that fails too (match limit, memory), the
// failure is logged and the `try_` forms return an error; whole-text passes use those, so a
// failure never passes for "no more matches". The plain forms act as if nothing (more)
// matched: replacements return the subject unchanged, `for_each` stops.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "infrastructure/error.hpp"

struct pcre2_real_match_data_8;  // PCRE2's match data, kept out of this header

namespace tessarine::infrastructure {

struct RegexOptions {
  bool caseless = false;
  bool multiline = false;  // ^ and $ at line boundaries
  bool dotall = false;     // . matches \n
  bool extended = false;
};

class RegexMatch {
 public:
  // Group 0 is the whole match. A group that did not take part has no value.
  std::optional<std::string_view> group(std::size_t index) const;
  std::optional<std::string_view> group(std::string_view name) const;
  std::size_t start(std::size_t index = 0) const;  // npos when the group did not take part
  std::size_t end(std::size_t index = 0) const;
  std::string_view str() const { return *group(0); }
  std::size_t group_count() const { return offsets_.size() / 2; }

 private:
  friend class Regex;
  std::string_view subject_;
  std::vector<std::size_t> offsets_;  // pairs of (start, end); npos for unset groups
  const class Regex* regex_ = nullptr;
};

class Regex {
 public:
  // Aborts with the pattern and PCRE2's message when the pattern does not compile:
  // patterns are program constants, so a bad one is a programming error.
  explicit Regex(std::string_view pattern, RegexOptions options = {});
  // For patterns built at run time: nullopt (and the message) when it does not compile.
  static std::optional<Regex> try_compile(std::string_view pattern, RegexOptions options = {},
                                          std::string* error = nullptr);
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  ~Regex();

  bool is_match(std::string_view subject) const;
  // First match at or after byte `start_offset`.
  std::optional<RegexMatch> find(std::string_view subject, std::size_t start_offset = 0) const;
  // All non-overlapping matches, left to right (empty matches advance by one character).
  std::vector<RegexMatch> find_all(std::string_view subject) const;
  // Calls `visit` for each match in order; stop early by returning false.
  void for_each(std::string_view subject,
                const std::function<bool(const RegexMatch&)>& visit) const;
  // Replaces every match with what `replacement` returns.
  std::string replace_all(std::string_view subject,
                          const std::function<std::string(const RegexMatch&)>& replacement) const;
  // Replaces every match with a literal text.
  std::string replace_all_literal(std::string_view subject, std::string_view replacement) const;
  // Replaces the first match only.
  std::string replace_first(std::string_view subject,
                            const std::function<std::string(const RegexMatch&)>& replacement) const;

  // The same walks, with a match that could not be completed as an error.
  Result<void> try_for_each(std::string_view subject,
                            const std::function<bool(const RegexMatch&)>& visit) const;
  Result<std::vector<RegexMatch>> try_find_all(std::string_view subject) const;
  Result<std::string> try_replace_all(
      std::string_view subject,
      const std::function<std::string(const RegexMatch&)>& replacement) const;
  Result<std::string> try_replace_all_literal(std::string_view subject,
                                              std::string_view replacement) const;
  // The walk over the matches that lie wholly within bytes [start, end) of `subject`. The
  // text before `start` still counts (for "^" and look-behind); the search ends at `end`, where
  // "$" does not match unless `end` is the end of the subject. Offsets are into `subject`.
  Result<void> try_for_each_between(std::string_view subject, std::size_t start, std::size_t end,
                                    const std::function<bool(const RegexMatch&)>& visit) const;

  int group_index(std::string_view name) const;  // -1 when unknown

 private:
  class Matcher;
  Regex() = default;
  RegexMatch match_from(std::string_view subject, ::pcre2_real_match_data_8* data, int rc) const;
  Result<void> walk(std::string_view subject, std::size_t offset, std::uint32_t options,
                    const std::function<bool(const RegexMatch&)>& visit) const;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessarine::infrastructure

// Compiles patterns with PCRE2 and matches them against UTF-8 text, with positions given as byte
// offsets. Repeated matching runs through walk, which keeps one Matcher for the whole subject and
// hands each match to a visitor; collecting and replacing are visitors on top of it. The try_
// methods pass a matching failure on, while their plain counterparts log it and fall back to a
// harmless result. A RegexMatch points back to its Regex for group names, so that Regex must stay
// alive and in place. The width must be defined before pcre2.h is included, as it selects the
// 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "infrastructure/text/regex.hpp"

#include <pcre2.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "infrastructure/logging.hpp"

namespace tessarine::infrastructure {

namespace {

constexpr std::size_t kUnset = std::string_view::npos;

std::string pcre2_message(int code) {
  PCRE2_UCHAR buffer[256];
  // PCRE2 cuts a message that does not fit but still ends it with a zero, so the return code can
  // be ignored.
  pcre2_get_error_message(code, buffer, sizeof buffer);
  return reinterpret_cast<const char*>(buffer);
}

struct MatchDataDeleter {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
struct MatchContextDeleter {
  void operator()(pcre2_match_context* context) const { pcre2_match_context_free(context); }
};
struct JitStackDeleter {
  void operator()(pcre2_jit_stack* stack) const { pcre2_jit_stack_free(stack); }
};

// The JIT's default stack (32 KiB) ends a repeated group after about 1,400 lines; this one
// holds about a million, far beyond any book. It is only reserved when a match needs it.
constexpr PCRE2_SIZE kLargeJitStack = 32 * 1024 * 1024;

// The codes are negative and run downwards from ERR1 to ERR21, hence the reversed comparison.
// BADUTFOFFSET means the start offset lies inside a character.
bool is_utf_error(int rc) {
  return (rc <= PCRE2_ERROR_UTF8_ERR1 && rc >= PCRE2_ERROR_UTF8_ERR21) ||
         rc == PCRE2_ERROR_BADUTFOFFSET;
}

// A result that is neither a match nor a plain "no match".
bool is_failure(int rc) {
  return rc < 0 && rc != PCRE2_ERROR_NOMATCH && !is_utf_error(rc);
}

}  // namespace

// Owns the compiled code and must not be copied: two copies would free the same code.
struct Regex::Impl {
  pcre2_code* code = nullptr;
  std::uint32_t capture_count = 0;
  std::string pattern;  // for the log record of a failed match
  ~Impl() { pcre2_code_free(code); }
};

// One walk over a subject: its match data and, once a match needed it, the large JIT stack.
class Regex::Matcher {
 public:
  // Sized from the pattern, so there is room for each group and a successful match does not return
  // 0, PCRE2's sign for too few offset slots. The Matcher keeps a reference to the Impl and must
  // not outlive it.
  explicit Matcher(const Regex::Impl& impl)
      : impl_(impl), data_(pcre2_match_data_create_from_pattern(impl.code, nullptr)) {}

  pcre2_match_data* data() const { return data_.get(); }

  // The match's return code (> 0), PCRE2_ERROR_NOMATCH (also for a subject that is not valid
  // UTF-8), or an error when neither the JIT nor the interpreter could finish the match.
  Result<int> match(std::string_view subject, std::size_t offset, std::uint32_t options) {
    const auto* text = reinterpret_cast<PCRE2_SPTR>(subject.data());
    int rc =
        pcre2_match(impl_.code, text, subject.size(), offset, options, data_.get(), context_.get());
    // The large stack is set up once per Matcher; later matches find context_ set and use it from
    // their first attempt.
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT && !context_ && use_large_jit_stack()) {
      rc = pcre2_match(impl_.code, text, subject.size(), offset, options, data_.get(),
                       context_.get());
    }
    // Last resort: the interpreter does not use the JIT stack, so it can finish a match that the
    // JIT gave up on. It is slower, which is why it comes last.
    if (is_failure(rc)) {
      rc = pcre2_match(impl_.code, text, subject.size(), offset, options | PCRE2_NO_JIT,
                       data_.get(), nullptr);
    }
    if (is_failure(rc)) {
      const std::string message = pcre2_message(rc);
      LOG_ERROR("tessarine::infrastructure::regex", "Matching {} failed at byte {}: {}",
                impl_.pattern, offset, message);
      return fail(AppError::processing("Regular expression match failed: " + message));
    }
    return is_utf_error(rc) ? PCRE2_ERROR_NOMATCH : rc;
  }

 private:
  bool use_large_jit_stack() {
    // Starts at 32 KiB and may grow to the limit. It belongs to one Matcher because PCRE2 does not
    // allow two matches to use a JIT stack at the same time.
    stack_.reset(pcre2_jit_stack_create(32 * 1024, kLargeJitStack, nullptr));
    context_.reset(pcre2_match_context_create(nullptr));
    if (!stack_ || !context_) {
      // Without a context, match goes on as if no large stack had been asked for, and a later
      // match may try again.
      context_.reset();
      return false;
    }
    // With a null callback, PCRE2 takes the last argument as the stack itself.
    pcre2_jit_stack_assign(context_.get(), nullptr, stack_.get());
    return true;
  }

  const Regex::Impl& impl_;
  std::unique_ptr<pcre2_match_data, MatchDataDeleter> data_;
  // Declared before context_, so it is destroyed after the context that points to it.
  std::unique_ptr<pcre2_jit_stack, JitStackDeleter> stack_;
  std::unique_ptr<pcre2_match_context, MatchContextDeleter> context_;
};

std::optional<Regex> Regex::try_compile(std::string_view pattern, RegexOptions options,
                                        std::string* error) {
  // UCP makes \w, \d and \b follow Unicode properties instead of ASCII. DOLLAR_ENDONLY keeps `$`
  // from matching before a final line feed.
  std::uint32_t flags = PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY;
  if (options.caseless)
    flags |= PCRE2_CASELESS;
  if (options.multiline) {
    flags |= PCRE2_MULTILINE;
    flags &= ~PCRE2_DOLLAR_ENDONLY;  // ignored with MULTILINE anyway
  }
  if (options.dotall)
    flags |= PCRE2_DOTALL;
  if (options.extended)
    flags |= PCRE2_EXTENDED;

  pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
  // Fixed here so that the result does not depend on how the library was built. A carriage return
  // is then an ordinary character, which `.` matches.
  pcre2_set_newline(context, PCRE2_NEWLINE_LF);
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   flags, &error_code, &error_offset, context);
  pcre2_compile_context_free(context);
  if (code == nullptr) {
    if (error != nullptr) {
      *error = pcre2_message(error_code) + " at offset " + std::to_string(error_offset);
    }
    return std::nullopt;
  }
  pcre2_jit_compile(code,
                    PCRE2_JIT_COMPLETE);  // falls back to the interpreter if JIT is unavailable
  Regex regex;
  regex.impl_ = std::make_unique<Impl>();
  // From here on the Impl frees the code.
  regex.impl_->code = code;
  regex.impl_->pattern = std::string(pattern);
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &regex.impl_->capture_count);
  return regex;
}

// For patterns fixed in the program: a bad one ends the process. A pattern that may be wrong
// belongs in try_compile, which reports the error instead.
Regex::Regex(std::string_view pattern, RegexOptions options) {
  std::string error;
  auto compiled = try_compile(pattern, options, &error);
  if (!compiled) {
    // The view need not end in a zero, so its length is passed along.
    std::fprintf(stderr, "invalid regular expression %.*s: %s\n", static_cast<int>(pattern.size()),
                 pattern.data(), error.c_str());
    std::abort();
  }
  impl_ = std::move(compiled->impl_);
}

// Defaulted here, where Impl is a complete type, because the unique_ptr needs that to delete it. A
// moved-from Regex has no Impl and may only be assigned to or destroyed.
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;
Regex::~Regex() = default;

// A failed match looks the same to the caller as no match. An offset equal to the size is allowed,
// so an empty match at the end can be found. The whole subject is passed with the offset, so a
// look-behind still sees the text before it.
std::optional<RegexMatch> Regex::find(std::string_view subject, std::size_t start_offset) const {
  if (start_offset > subject.size()) {
    return std::nullopt;
  }
  Matcher matcher(*impl_);
  auto rc = matcher.match(subject, start_offset, 0);
  if (!rc || *rc < 0) {
    return std::nullopt;
  }
  return match_from(subject, matcher.data(), *rc);
}

// `rc` is one more than the highest group that took part; later groups are filled up as unset, so
// the offsets have one pair per group whatever matched. For `(a)|(b)` on "a", rc is 2 and the
// pairs are 0-1, 0-1, unset. On "b" rc is 3 and group 1 is the unset one.
RegexMatch Regex::match_from(std::string_view subject, ::pcre2_real_match_data_8* data,
                             int rc) const {
  PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
  RegexMatch match;
  match.subject_ = subject;
  match.regex_ = this;
  match.offsets_.reserve((impl_->capture_count + 1) * 2);
  for (std::uint32_t i = 0; i <= impl_->capture_count; ++i) {
    if (i < static_cast<std::uint32_t>(rc) && ovector[2 * i] != PCRE2_UNSET) {
      match.offsets_.push_back(ovector[2 * i]);
      match.offsets_.push_back(ovector[2 * i + 1]);
    } else {
      match.offsets_.push_back(kUnset);
      match.offsets_.push_back(kUnset);
    }
  }
  return match;
}

// False also when matching failed or the subject is not valid UTF-8.
bool Regex::is_match(std::string_view subject) const {
  return find(subject).has_value();
}

// Visits matches from left to right without overlap. A visitor that returns false ends the walk as
// a success; an error is returned only when a match could not be finished, and matches visited
// before it stay visited.
Result<void> Regex::walk(std::string_view subject, std::size_t offset, std::uint32_t options,
                         const std::function<bool(const RegexMatch&)>& visit) const {
  Matcher matcher(*impl_);
  while (offset <= subject.size()) {
    auto rc = matcher.match(subject, offset, options);
    if (!rc) {
      return fail(std::move(rc.error()));
    }
    if (*rc < 0) {
      break;
    }
    options |= PCRE2_NO_UTF_CHECK;  // the subject was checked by the first call
    PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(matcher.data());
    RegexMatch match = match_from(subject, matcher.data(), *rc);
    std::size_t match_start = ovector[0];
    std::size_t match_end = ovector[1];
    if (!visit(match)) {
      return {};
    }
    if (match_end == match_start) {
      // Empty match: step over one whole character.
      if (match_end >= subject.size()) {
        break;
      }
      // Stepping by a whole character keeps the next offset off a continuation byte, which matters
      // because the UTF-8 check is off by now. `x*` on "éx" matches empty at 0, steps over both
      // bytes of "é" to 2, finds 2-3, then matches empty at 3 and stops.
      std::size_t next = match_end + 1;
      while (next < subject.size() && (static_cast<unsigned char>(subject[next]) & 0xC0) == 0x80) {
        ++next;
      }
      offset = next;
    } else {
      offset = match_end;
    }
  }
  return {};
}

Result<void> Regex::try_for_each(std::string_view subject,
                                 const std::function<bool(const RegexMatch&)>& visit) const {
  return walk(subject, 0, 0, visit);
}

// Offsets in the matches count from the start of the whole subject, not from `start`. A
// look-behind can see text before `start`, but a look-ahead sees nothing past `end`. Both bounds
// must fall between characters: one inside a character counts as invalid UTF-8 and yields no
// matches.
Result<void> Regex::try_for_each_between(
    std::string_view subject, std::size_t start, std::size_t end,
    const std::function<bool(const RegexMatch&)>& visit) const {
  // An `end` past the subject, such as npos, means up to its end.
  end = std::min(end, subject.size());
  if (start > end) {
    return {};
  }
  // Cut at `end`: PCRE2 checks UTF-8 from the start offset (less any look-behind) to the end
  // of what it is given, so walking many stretches of one text costs one pass over it.
  const std::uint32_t options = end < subject.size() ? PCRE2_NOTEOL : 0;
  // NOTEOL keeps `$` from taking the cut for the end of the text; at the real end it is not set.
  return walk(subject.substr(0, end), start, options, visit);
}

void Regex::for_each(std::string_view subject,
                     const std::function<bool(const RegexMatch&)>& visit) const {
  (void)try_for_each(subject, visit);  // a failure is logged; the walk ends there
}

Result<std::vector<RegexMatch>> Regex::try_find_all(std::string_view subject) const {
  std::vector<RegexMatch> matches;
  auto walked = try_for_each(subject, [&](const RegexMatch& match) {
    matches.push_back(match);
    return true;
  });
  if (!walked) {
    return fail(std::move(walked.error()));
  }
  return matches;
}

// A failure gives an empty list, dropping matches already found, whereas for_each has by then
// visited them.
std::vector<RegexMatch> Regex::find_all(std::string_view subject) const {
  return try_find_all(subject).value_or(std::vector<RegexMatch>{});
}

// Copies the gap before each match, then its replacement; `copied` is where the next gap starts.
// Replacing digits by "#" in "a1b2" moves it from 0 to 2 to 4 and gives "a#b#". Replacement text
// is not searched again.
Result<std::string> Regex::try_replace_all(
    std::string_view subject,
    const std::function<std::string(const RegexMatch&)>& replacement) const {
  std::string out;
  std::size_t copied = 0;
  // An empty `out` could not serve as the sign for no match, since replacing may yield nothing.
  bool any = false;
  auto walked = try_for_each(subject, [&](const RegexMatch& match) {
    if (!any) {
      out.reserve(subject.size());
      any = true;
    }
    out.append(subject.substr(copied, match.start() - copied));
    out += replacement(match);
    copied = match.end();
    return true;
  });
  if (!walked) {
    return fail(std::move(walked.error()));
  }
  if (!any) {
    return std::string(subject);
  }
  out.append(subject.substr(copied));
  return out;
}

// All or nothing: after a failure the subject comes back unchanged, not half replaced.
std::string Regex::replace_all(
    std::string_view subject,
    const std::function<std::string(const RegexMatch&)>& replacement) const {
  auto replaced = try_replace_all(subject, replacement);
  return replaced ? std::move(*replaced) : std::string(subject);
}

// The replacement goes in as it stands; "$1" is not expanded to a group.
Result<std::string> Regex::try_replace_all_literal(std::string_view subject,
                                                   std::string_view replacement) const {
  return try_replace_all(subject, [&](const RegexMatch&) { return std::string(replacement); });
}

std::string Regex::replace_all_literal(std::string_view subject,
                                       std::string_view replacement) const {
  return replace_all(subject, [&](const RegexMatch&) { return std::string(replacement); });
}

// No match and a failed match both give the subject back unchanged.
std::string Regex::replace_first(
    std::string_view subject,
    const std::function<std::string(const RegexMatch&)>& replacement) const {
  auto match = find(subject);
  if (!match) {
    return std::string(subject);
  }
  std::string out(subject.substr(0, match->start()));
  out += replacement(*match);
  out.append(subject.substr(match->end()));
  return out;
}

int Regex::group_index(std::string_view name) const {
  // PCRE2 wants a zero-terminated name, which a view does not promise.
  std::string key(name);
  int index =
      pcre2_substring_number_from_name(impl_->code, reinterpret_cast<PCRE2_SPTR>(key.c_str()));
  // Besides an unknown name, this covers a name shared by several groups, for which PCRE2 has no
  // single number.
  return index < 0 ? -1 : index;
}

// None for an index out of range and for a group that took no part; a group that matched nothing
// gives an empty view. The result is a view, not a copy, so the text must outlive it.
std::optional<std::string_view> RegexMatch::group(std::size_t index) const {
  if (index * 2 + 1 >= offsets_.size() || offsets_[index * 2] == kUnset) {
    return std::nullopt;
  }
  return subject_.substr(offsets_[index * 2], offsets_[index * 2 + 1] - offsets_[index * 2]);
}

std::optional<std::string_view> RegexMatch::group(std::string_view name) const {
  int index = regex_ != nullptr ? regex_->group_index(name) : -1;
  if (index < 0) {
    return std::nullopt;
  }
  return group(static_cast<std::size_t>(index));
}

// Answers npos for an unset or unknown group, so check it before doing arithmetic with it.
std::size_t RegexMatch::start(std::size_t index) const {
  return index * 2 < offsets_.size() ? offsets_[index * 2] : kUnset;
}

std::size_t RegexMatch::end(std::size_t index) const {
  return index * 2 + 1 < offsets_.size() ? offsets_[index * 2 + 1] : kUnset;
}

}  // namespace tessarine::infrastructure

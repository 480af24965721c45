#define PCRE2_CODE_UNIT_WIDTH 8
#include "infrastructure/text/regex.hpp"

#include <pcre2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tessarine::infrastructure {

namespace {

constexpr std::size_t kUnset = std::string_view::npos;

std::string pcre2_message(int code) {
  PCRE2_UCHAR buffer[256];
  pcre2_get_error_message(code, buffer, sizeof buffer);
  return reinterpret_cast<const char*>(buffer);
}

struct MatchDataDeleter {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

}  // namespace

struct Regex::Impl {
  pcre2_code* code = nullptr;
  std::uint32_t capture_count = 0;
  ~Impl() { pcre2_code_free(code); }
};

std::optional<Regex> Regex::try_compile(std::string_view pattern, RegexOptions options,
                                        std::string* error) {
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
  regex.impl_->code = code;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &regex.impl_->capture_count);
  return regex;
}

Regex::Regex(std::string_view pattern, RegexOptions options) {
  std::string error;
  auto compiled = try_compile(pattern, options, &error);
  if (!compiled) {
    std::fprintf(stderr, "invalid regular expression %.*s: %s\n", static_cast<int>(pattern.size()),
                 pattern.data(), error.c_str());
    std::abort();
  }
  impl_ = std::move(compiled->impl_);
}

Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;
Regex::~Regex() = default;

std::optional<RegexMatch> Regex::find(std::string_view subject, std::size_t start_offset) const {
  if (start_offset > subject.size()) {
    return std::nullopt;
  }
  std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(
      pcre2_match_data_create_from_pattern(impl_->code, nullptr));
  int rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                       start_offset, 0, data.get(), nullptr);
  if (rc < 0) {
    return std::nullopt;
  }
  return match_from(subject, data.get(), rc);
}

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

bool Regex::is_match(std::string_view subject) const {
  return find(subject).has_value();
}

void Regex::for_each(std::string_view subject,
                     const std::function<bool(const RegexMatch&)>& visit) const {
  std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(
      pcre2_match_data_create_from_pattern(impl_->code, nullptr));
  std::size_t offset = 0;
  std::uint32_t options = 0;
  while (offset <= subject.size()) {
    int rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                         offset, options, data.get(), nullptr);
    if (rc < 0) {
      break;
    }
    options = PCRE2_NO_UTF_CHECK;  // the subject was checked by the first call
    PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
    RegexMatch match = match_from(subject, data.get(), rc);
    std::size_t match_start = ovector[0];
    std::size_t match_end = ovector[1];
    if (!visit(match)) {
      return;
    }
    if (match_end == match_start) {
      // Empty match: step over one whole character.
      if (match_end >= subject.size()) {
        break;
      }
      std::size_t next = match_end + 1;
      while (next < subject.size() && (static_cast<unsigned char>(subject[next]) & 0xC0) == 0x80) {
        ++next;
      }
      offset = next;
    } else {
      offset = match_end;
    }
  }
}

std::vector<RegexMatch> Regex::find_all(std::string_view subject) const {
  std::vector<RegexMatch> matches;
  for_each(subject, [&](const RegexMatch& match) {
    matches.push_back(match);
    return true;
  });
  return matches;
}

std::string Regex::replace_all(
    std::string_view subject,
    const std::function<std::string(const RegexMatch&)>& replacement) const {
  std::string out;
  std::size_t copied = 0;
  bool any = false;
  for_each(subject, [&](const RegexMatch& match) {
    if (!any) {
      out.reserve(subject.size());
      any = true;
    }
    out.append(subject.substr(copied, match.start() - copied));
    out += replacement(match);
    copied = match.end();
    return true;
  });
  if (!any) {
    return std::string(subject);
  }
  out.append(subject.substr(copied));
  return out;
}

std::string Regex::replace_all_literal(std::string_view subject,
                                       std::string_view replacement) const {
  return replace_all(subject, [&](const RegexMatch&) { return std::string(replacement); });
}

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
  std::string key(name);
  int index =
      pcre2_substring_number_from_name(impl_->code, reinterpret_cast<PCRE2_SPTR>(key.c_str()));
  return index < 0 ? -1 : index;
}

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

std::size_t RegexMatch::start(std::size_t index) const {
  return index * 2 < offsets_.size() ? offsets_[index * 2] : kUnset;
}

std::size_t RegexMatch::end(std::size_t index) const {
  return index * 2 + 1 < offsets_.size() ? offsets_[index * 2 + 1] : kUnset;
}

}  // namespace tessarine::infrastructure

/*
 * Puts a configuration file into the data directory when none is there, reads it into a typed
 * AppConfig and publishes that once in a cell. init_config() drives the sequence:
 * provide_config_file() copies the first candidate found or writes the built-in text,
 * load_config_file() reads the result through parse_config(), and ConfigCell::set() stores it. The
 * order matters, since loading does not create a file. Paths and the diagnostic sink arrive
 * through ConfigEnvironment, so the same steps can run against other directories and another cell.
 * Failures travel back as a ConfigError with a finished message, whereas ConfigCell::get() without
 * a value aborts the process.
 */
#include "infrastructure/config.hpp"

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "infrastructure/atomic_file.hpp"
#include "infrastructure/logging.hpp"
#include "infrastructure/paths.hpp"

namespace tessarine::infrastructure::config {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "tessarine::infrastructure::config";
// Where the web-view shell keeps its project during development.
constexpr std::string_view kDevelopmentSubdirectory = "src-shell";

// The nineteen keys take under a kilobyte; anything near this cap is not a configuration.
constexpr std::size_t kMaxConfigFileBytes = 1 << 20;

// Holds every key that convert() asks for, because a missing key is an error there and has no
// fallback value. A key added to convert() has to be added here too, or a freshly generated file
// would fail to load.
constexpr std::string_view kDefaultConfig =
    R"([epub]
include_toc = true
toc_depth = 1

[storage]
temp_dir = "temp"

[logging]
level = "info"

[timeouts]
http_request_timeout = 300
url_fetch_timeout = 30
file_upload_timeout = 120
file_download_timeout = 120

[debug]
keep_temp_files = false

[auth]
landing_root = "https://www.halvenor.app"

[pdf]
ocr_bridge_url = "https://ocr.halvenor.app"
include_images = true

[pdf.post_processor]
llm_api_endpoint = "https://ocr.halvenor.app/api/pdf/post-process"
max_tokens = 4096
temperature = 0.1
enable_content_cleaning = true
enable_heading_correction = true

[presigned_url]
upload_expires_seconds = 3600
download_expires_seconds = 3600
)";

// The std::unexpected converts to a std::expected of whatever value type the caller returns, so
// one helper serves functions with different results.
std::unexpected<ConfigError> config_error(std::string message) {
  return std::unexpected(ConfigError{std::move(message)});
}

// The names carry their article because they are placed straight into messages: a quoted toc_depth
// gives "expected an unsigned 8-bit integer, found a string".
std::string_view node_type_name(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::table:
      return "a table";
    case toml::node_type::array:
      return "an array";
    case toml::node_type::string:
      return "a string";
    case toml::node_type::integer:
      return "an integer";
    case toml::node_type::floating_point:
      return "a floating-point number";
    case toml::node_type::boolean:
      return "a boolean";
    case toml::node_type::date:
      return "a date";
    case toml::node_type::time:
      return "a time";
    case toml::node_type::date_time:
      return "a date-time";
    default:
      return "nothing";
  }
}

// Typed reads from one section; each failure names the key and its section.
class SectionReader {
 public:
  // Only the table's address is kept, so the parsed document must outlive the reader. The section
  // name is used in messages and takes no part in lookups.
  SectionReader(const toml::table& table, std::string section)
      : table_(&table), section_(std::move(section)) {}

  // The returned pointer refers into the parsed document and is valid only as long as that is.
  std::expected<const toml::table*, ConfigError> table(std::string_view key) const {
    auto node = lookup(key);
    if (!node) {
      return std::unexpected(node.error());
    }
    if (const auto* table = (*node)->as_table()) {
      return table;
    }
    return wrong_type(key, "a table", **node);
  }

  std::expected<std::string, ConfigError> text(std::string_view key) const {
    auto node = lookup(key);
    if (!node) {
      return std::unexpected(node.error());
    }
    if (const auto* value = (*node)->as_string()) {
      return value->get();
    }
    return wrong_type(key, "a string", **node);
  }

  std::expected<bool, ConfigError> boolean(std::string_view key) const {
    auto node = lookup(key);
    if (!node) {
      return std::unexpected(node.error());
    }
    if (const auto* value = (*node)->as_boolean()) {
      return value->get();
    }
    return wrong_type(key, "a boolean", **node);
  }

  // The caller passes the wording of the expected type, which serves both the wrong-type and the
  // out-of-range message.
  template <class Unsigned>
  std::expected<Unsigned, ConfigError> unsigned_integer(std::string_view key,
                                                        std::string_view expected) const {
    auto node = lookup(key);
    if (!node) {
      return std::unexpected(node.error());
    }
    const auto* value = (*node)->as_integer();
    if (value == nullptr) {
      return wrong_type(key, expected, **node);
    }
    std::int64_t number = value->get();
    // The sign is tested first because the cast would turn -1 into a huge positive number. The
    // upper bound then depends on the target type: for std::uint8_t, 255 passes and 256 is refused
    // instead of wrapping to 0. TOML integers are signed 64-bit, so for std::uint64_t only the
    // sign test can fail.
    if (number < 0 || static_cast<std::uint64_t>(number) > std::numeric_limits<Unsigned>::max()) {
      return config_error(fmt::format("invalid value {} for key `{}` in section [{}]: expected {}",
                                      number, key, section_, expected));
    }
    return static_cast<Unsigned>(number);
  }

  // A 32-bit float; an integer value is accepted as a number too.
  std::expected<float, ConfigError> float32(std::string_view key) const {
    auto node = lookup(key);
    if (!node) {
      return std::unexpected(node.error());
    }
    if (const auto* value = (*node)->as_floating_point()) {
      return static_cast<float>(value->get());
    }
    // TOML types `temperature = 1` as an integer and `temperature = 1.0` as a float, so without
    // this branch the first form would be refused.
    if (const auto* value = (*node)->as_integer()) {
      return static_cast<float>(value->get());
    }
    return wrong_type(key, "a floating-point number", **node);
  }

 private:
  // Separates an absent key from one of the wrong type, so the typed readers can dereference the
  // node once this succeeds.
  std::expected<const toml::node*, ConfigError> lookup(std::string_view key) const {
    if (const toml::node* node = table_->get(key)) {
      return node;
    }
    return config_error(fmt::format("missing key `{}` in section [{}]", key, section_));
  }

  std::unexpected<ConfigError> wrong_type(std::string_view key, std::string_view expected,
                                          const toml::node& found) const {
    return config_error(
        fmt::format("invalid type for key `{}` in section [{}]: expected {}, found {}", key,
                    section_, expected, node_type_name(found)));
  }

  // A pointer and not a reference, because convert() assigns readers into a std::optional, which
  // needs an assignable type.
  const toml::table* table_;
  std::string section_;
};

// Looks up a top-level section as a table.
std::expected<SectionReader, ConfigError> section(const toml::table& root, std::string_view name) {
  const toml::node* node = root.get(name);
  if (node == nullptr) {
    return config_error(fmt::format("missing section [{}]", name));
  }
  const auto* table = node->as_table();
  if (table == nullptr) {
    return config_error(fmt::format("invalid type for section [{}]: expected a table, found {}",
                                    name, node_type_name(*node)));
  }
  return SectionReader(*table, std::string(name));
}

// Unwraps an expected into `target`, returning the error from the enclosing function.
#define TESSARINE_READ(target, expression)          \
  do {                                              \
    auto read_result_ = (expression);               \
    if (!read_result_) {                            \
      return std::unexpected(read_result_.error()); \
    }                                               \
    target = std::move(*read_result_);              \
  } while (false)

// Stops at the first failure, in the order of the reads below: with both [epub] and [pdf] absent,
// only [epub] is reported. Keys that are not asked for are ignored, and values are checked for
// type and integer range only, so a text such as the logging level is taken as it stands.
std::expected<AppConfig, ConfigError> convert(const toml::table& root) {
  AppConfig config;
  {
    // An optional, because the macro assigns to an existing variable and SectionReader has no
    // default constructor.
    std::optional<SectionReader> epub;
    TESSARINE_READ(epub, section(root, "epub"));
    TESSARINE_READ(config.epub.include_toc, epub->boolean("include_toc"));
    TESSARINE_READ(config.epub.toc_depth,
                   epub->unsigned_integer<std::uint8_t>("toc_depth", "an unsigned 8-bit integer"));
  }
  {
    std::optional<SectionReader> storage;
    TESSARINE_READ(storage, section(root, "storage"));
    TESSARINE_READ(config.storage.temp_dir, storage->text("temp_dir"));
  }
  {
    std::optional<SectionReader> logging;
    TESSARINE_READ(logging, section(root, "logging"));
    TESSARINE_READ(config.logging.level, logging->text("level"));
  }
  {
    constexpr std::string_view u64 = "an unsigned 64-bit integer";
    std::optional<SectionReader> timeouts;
    TESSARINE_READ(timeouts, section(root, "timeouts"));
    auto& out = config.timeouts;
    TESSARINE_READ(out.http_request_timeout,
                   timeouts->unsigned_integer<std::uint64_t>("http_request_timeout", u64));
    TESSARINE_READ(out.url_fetch_timeout,
                   timeouts->unsigned_integer<std::uint64_t>("url_fetch_timeout", u64));
    TESSARINE_READ(out.file_upload_timeout,
                   timeouts->unsigned_integer<std::uint64_t>("file_upload_timeout", u64));
    TESSARINE_READ(out.file_download_timeout,
                   timeouts->unsigned_integer<std::uint64_t>("file_download_timeout", u64));
  }
  {
    std::optional<SectionReader> debug;
    TESSARINE_READ(debug, section(root, "debug"));
    TESSARINE_READ(config.debug.keep_temp_files, debug->boolean("keep_temp_files"));
  }
  {
    std::optional<SectionReader> auth;
    TESSARINE_READ(auth, section(root, "auth"));
    TESSARINE_READ(config.auth.landing_root, auth->text("landing_root"));
  }
  {
    std::optional<SectionReader> pdf;
    TESSARINE_READ(pdf, section(root, "pdf"));
    const toml::table* post_table = nullptr;
    TESSARINE_READ(post_table, pdf->table("post_processor"));
    // The reader gets the full dotted name so that its messages match the header in the file. If
    // the table itself is absent, the error instead names key `post_processor` in section [pdf].
    SectionReader post(*post_table, "pdf.post_processor");
    auto& out = config.pdf.post_processor;
    TESSARINE_READ(out.llm_api_endpoint, post.text("llm_api_endpoint"));
    TESSARINE_READ(out.max_tokens, post.unsigned_integer<std::uint32_t>(
                                       "max_tokens", "an unsigned 32-bit integer"));
    TESSARINE_READ(out.temperature, post.float32("temperature"));
    TESSARINE_READ(out.enable_content_cleaning, post.boolean("enable_content_cleaning"));
    TESSARINE_READ(out.enable_heading_correction, post.boolean("enable_heading_correction"));
    TESSARINE_READ(config.pdf.ocr_bridge_url, pdf->text("ocr_bridge_url"));
    TESSARINE_READ(config.pdf.include_images, pdf->boolean("include_images"));
  }
  {
    constexpr std::string_view u64 = "an unsigned 64-bit integer";
    std::optional<SectionReader> presigned;
    TESSARINE_READ(presigned, section(root, "presigned_url"));
    TESSARINE_READ(config.presigned_url.upload_expires_seconds,
                   presigned->unsigned_integer<std::uint64_t>("upload_expires_seconds", u64));
    TESSARINE_READ(config.presigned_url.download_expires_seconds,
                   presigned->unsigned_integer<std::uint64_t>("download_expires_seconds", u64));
  }
  return config;
}

#undef TESSARINE_READ

// Without a diagnostic sink the progress lines are dropped and nothing else changes.
void say(const ConfigEnvironment& env, std::string_view line) {
  if (env.diagnostic) {
    env.diagnostic(line);
  }
}

// The parent of a path, or nothing at a root (or for a bare name).
std::optional<fs::path> parent_of(const fs::path& path) {
  // The parent_path() of "/" is "/" again, so this test is what ends a climb at the root.
  if (!path.has_relative_path()) {
    return std::nullopt;
  }
  return path.parent_path();
}

// A link whose destination is gone counts as absent here, which suits a copy source: there would
// be nothing to read. A failed lookup counts as absent too.
bool exists_following_links(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

// Looks at the entry itself, so a link counts as present even when its destination is gone.
bool entry_exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

// Returns paths in order of preference, without testing whether they exist; provide_config_file()
// takes the first that does. For an executable /opt/app/bin/tool, the entries after the two
// working-directory ones are /opt/config.toml, /opt/app/bin/config.toml and
// /opt/app/bin/../Resources/config.toml.
std::vector<fs::path> collect_candidates(const ConfigEnvironment& env) {
  std::vector<fs::path> candidates;
  if (env.current_dir) {
    fs::path in_cwd = *env.current_dir / "config.toml";
    say(env, fmt::format("🔍 Checking CWD: {}", in_cwd.string()));
    candidates.push_back(in_cwd);
    fs::path in_dev = *env.current_dir / kDevelopmentSubdirectory / "config.toml";
    say(env, fmt::format("🔍 Checking {}: {}", kDevelopmentSubdirectory, in_dev.string()));
    candidates.push_back(in_dev);
  } else {
    say(env, "❌ Cannot get current working directory");
  }

  if (env.executable_path) {
    say(env, fmt::format("🔍 Executable path: {}", env.executable_path->string()));
    if (auto exe_dir = parent_of(*env.executable_path)) {
      say(env, fmt::format("🔍 Exe directory: {}", exe_dir->string()));
      // Each level is checked separately because a shallow path runs out: for /tool the
      // executable's directory is already the root, so no grandparent candidate is added.
      if (auto parent = parent_of(*exe_dir)) {
        say(env, fmt::format("🔍 Parent directory: {}", parent->string()));
        if (auto grandparent = parent_of(*parent)) {
          fs::path candidate = *grandparent / "config.toml";
          say(env, fmt::format("🔍 Checking grandparent: {}", candidate.string()));
          candidates.push_back(candidate);
        }
      }
    }
  } else {
    say(env, "❌ Cannot get executable path");
  }

  // A separate block after the climb, so the grandparent's file is preferred to one beside the
  // executable. Merging the two blocks could change that order and with it which file gets copied.
  if (env.executable_path) {
    if (auto exe_dir = parent_of(*env.executable_path)) {
      fs::path beside = *exe_dir / "config.toml";
      say(env, fmt::format("🔍 Checking exe dir: {}", beside.string()));
      candidates.push_back(beside);
      fs::path resources = *exe_dir / "../Resources/config.toml";
      say(env, fmt::format("🔍 Checking Resources: {}", resources.string()));
      candidates.push_back(resources);
    }
  }
  return candidates;
}

std::optional<fs::path> current_dir() {
  std::error_code error;
  fs::path cwd = fs::current_path(error);
  if (error) {
    return std::nullopt;
  }
  return cwd;
}

std::optional<fs::path> executable_path() {
  std::error_code error;
  // On Linux this link names the running binary whatever argv[0] says. Where it cannot be read,
  // the candidates based on the executable are left out.
  fs::path exe = fs::read_symlink("/proc/self/exe", error);
  if (error) {
    return std::nullopt;
  }
  return exe;
}

}  // namespace

std::string_view default_config_text() {
  return kDefaultConfig;
}

std::expected<AppConfig, ConfigError> parse_config(std::string_view toml_text) {
  try {
    // The table lives only until this function returns; convert() copies the strings out, so the
    // AppConfig does not depend on it.
    toml::table root = toml::parse(toml_text);
    return convert(root);
  } catch (const toml::parse_error& error) {
    const auto& begin = error.source().begin;
    return config_error(fmt::format("TOML parse error at line {}, column {}: {}", begin.line,
                                    begin.column, error.description()));
  }
}

// Takes a snapshot of the real process. A working directory or executable path that cannot be
// determined stays empty and only shortens the candidate list.
ConfigEnvironment process_config_environment() {
  ConfigEnvironment env;
  env.data_dir = data_dir();
  env.current_dir = current_dir();
  env.executable_path = executable_path();
  env.diagnostic = [](std::string_view line) {
    // A string_view need not end in a null character, which fputs needs, and adding the newline
    // here lets the whole line go out in one call.
    std::string text(line);
    text += '\n';
    std::fputs(text.c_str(), stderr);
  };
  return env;
}

fs::path config_target_path(const fs::path& data_dir) {
  return data_dir / "Halvenor" / "Tessarine" / "config.toml";
}

std::expected<void, ConfigError> provide_config_file(const ConfigEnvironment& env) {
  // Having no data directory counts as success here; load_config_file() then turns it into the
  // error the caller sees.
  if (!env.data_dir) {
    say(env, "⚠️  Cannot determine data directory, skipping config copy");
    return {};
  }
  fs::path target = config_target_path(*env.data_dir);
  say(env, fmt::format("🎯 Target config path: {}", target.string()));
  // Any existing entry is left alone, even a dangling link, which write_file_atomic() would
  // otherwise replace by its rename. Reading such a link fails later, in load_config_file().
  if (entry_exists(target)) {
    say(env, fmt::format("✅ Config file already exists at: {}", target.string()));
    return {};
  }

  say(env, "🔍 Config file not found at target location, searching for source...");
  if (auto parent = parent_of(target)) {
    say(env, fmt::format("📁 Creating parent directory: {}", parent->string()));
    std::error_code error;
    // The atomic write places its temporary file beside the target, so the directory has to exist
    // first. Directories that are already there are no error.
    fs::create_directories(*parent, error);
    if (error) {
      return config_error(fmt::format("Cannot create config directory: {}", error.message()));
    }
  }

  std::vector<fs::path> candidates = collect_candidates(env);
  say(env, fmt::format("🔍 Total paths to check: {}", candidates.size()));
  std::optional<fs::path> source;
  for (const auto& candidate : candidates) {
    bool exists = exists_following_links(candidate);
    say(env, fmt::format("🔍 Testing path: {} - exists: {}", candidate.string(), exists));
    if (exists) {
      say(env, fmt::format("✅ Found source config file at: {}", candidate.string()));
      source = candidate;
      // The first existing candidate is final: if it then turns out to be unreadable, a directory
      // or over the size cap, the call fails and later candidates are not tried.
      break;
    }
  }

  if (source) {
    say(env, fmt::format("📋 Copying config from {} to {}", source->string(), target.string()));
    std::error_code copy_error;
    // The bytes are copied without parsing, so a syntax error in the source shows up only when
    // load_config_file() reads the copy. Read and write failures share copy_error and hence one
    // message.
    if (auto contents = read_file(*source, kMaxConfigFileBytes)) {
      if (auto written = write_file_atomic(target, *contents); !written) {
        copy_error = written.error().code;
      }
    } else {
      copy_error = contents.error();
    }
    if (copy_error) {
      return config_error(fmt::format("Failed to copy config file: {}", copy_error.message()));
    }
    say(env, "✅ Config file copied successfully");
    return {};
  }

  say(env, "❌ No source config file found in any location");
  say(env, "🔨 No source config file found, generating default configuration...");
  // Writing atomically matters because an existing target is not regenerated on the next start: a
  // half-written file would stay in place and keep failing to parse.
  if (auto written = write_file_atomic(target, kDefaultConfig); !written) {
    return config_error(
        fmt::format("Failed to generate default config: {}", written.error().code.message()));
  }
  say(env, "✅ Default config file generated successfully");
  return {};
}

std::expected<AppConfig, ConfigError> load_config_file(const ConfigEnvironment& env) {
  std::optional<fs::path> target;
  if (env.data_dir) {
    target = config_target_path(*env.data_dir);
  }
  // The pointer-like test comes first, as there is no path to look up without a data directory.
  // Both cases give the same message.
  if (!target || !entry_exists(*target)) {
    LOG_WARN(kLogTarget, "No config file found in data directory");
    return config_error("Configuration file not found in data directory");
  }
  LOG_INFO(kLogTarget, "Found config file at: {}", target->string());
  LOG_INFO(kLogTarget, "Loading config from: {}", target->string());
  auto contents = read_file(*target, kMaxConfigFileBytes);
  if (!contents) {
    return config_error(
        fmt::format("Cannot read {}: {}", target->string(), contents.error().message()));
  }
  return parse_config(*contents);
}

bool ConfigCell::set(AppConfig value) {
  int expected = kEmpty;
  // Only the caller that moves the state from kEmpty to kSetting may touch value_. A second call
  // fails at once, even while the first is still storing its value, so the stored configuration is
  // not overwritten.
  if (!state_.compare_exchange_strong(expected, kSetting, std::memory_order_acquire)) {
    return false;
  }
  value_.emplace(std::move(value));
  // Published after the value is in place: the release store pairs with the acquire load in
  // is_set(), so a thread that sees kSet also sees the complete AppConfig.
  state_.store(kSet, std::memory_order_release);
  return true;
}

bool ConfigCell::is_set() const noexcept {
  return state_.load(std::memory_order_acquire) == kSet;
}

const AppConfig& ConfigCell::get() const {
  // Also true while another thread is in the middle of set(), so initialisation has to finish
  // before the first reader starts.
  if (!is_set()) {
    std::fputs("Config not initialized\n", stderr);
    std::abort();
  }
  return *value_;
}

ConfigCell CONFIG;

// Provides the file before loading it, since loading refuses an absent one. The cell is filled
// last, so a failure in either earlier step leaves it empty and the call can be repeated.
std::expected<void, ConfigError> init_config(const ConfigEnvironment& env, ConfigCell& cell) {
  if (auto provided = provide_config_file(env); !provided) {
    return provided;
  }
  auto config = load_config_file(env);
  if (!config) {
    return std::unexpected(config.error());
  }
  // Copied before the configuration is moved into the cell, because the log line below still needs
  // it.
  std::string landing_root = config->auth.landing_root;
  if (!cell.set(std::move(*config))) {
    return config_error("Failed to set global config");
  }
  LOG_INFO(kLogTarget, "✅ Config loaded successfully");
  LOG_INFO(kLogTarget, "🔗 Worker URL: {}", landing_root);
  return {};
}

// Uses the real process environment and the global cell, so a second successful run is impossible:
// the cell is already set and the call reports an error.
std::expected<void, ConfigError> init_config() {
  return init_config(process_config_environment(), CONFIG);
}

}  // namespace tessarine::infrastructure::config

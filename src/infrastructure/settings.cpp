#include "infrastructure/settings.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "infrastructure/atomic_file.hpp"
#include "infrastructure/device_id.hpp"
#include "infrastructure/paths.hpp"
#include "infrastructure/text/unicode.hpp"
#include "infrastructure/text/utf8_check.hpp"

namespace tessarine::infrastructure {
namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// The fourteen settings take well under a kilobyte; anything near this cap is not our file.
constexpr std::size_t kMaxSettingsFileBytes = 1 << 20;

// ---- Strict reading -------------------------------------------------------------------

// An input iterator over the text that counts the bytes the JSON reader has consumed, so
// that errors found while building the document can name a line and column.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* position, std::size_t* consumed)
      : position_(position), consumed_(consumed) {}
  reference operator*() const { return *position_; }
  CountingIterator& operator++() {
    ++position_;
    ++*consumed_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const CountingIterator& other) const { return position_ == other.position_; }

 private:
  const char* position_;
  std::size_t* consumed_;
};

std::string line_and_column(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::string_view before = text.substr(0, offset);
  std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  std::size_t line_start = before.rfind('\n');
  std::size_t column = line_start == std::string_view::npos ? offset : offset - line_start - 1;
  return fmt::format("line {}, column {}", line, column);
}

// Builds the document like the ordinary reader, but refuses a key given twice in one object
// and remembers where each key of the top two levels ended ("key" or "parent.key").
class StrictDocumentBuilder {
 public:
  StrictDocumentBuilder(std::string_view text, const std::size_t* consumed)
      : text_(text), consumed_(consumed) {}

  bool null() { return add(json(nullptr)) != nullptr; }
  bool boolean(bool value) { return add(json(value)) != nullptr; }
  bool number_integer(json::number_integer_t value) { return add(json(value)) != nullptr; }
  bool number_unsigned(json::number_unsigned_t value) { return add(json(value)) != nullptr; }
  bool number_float(json::number_float_t value, const std::string&) {
    return add(json(value)) != nullptr;
  }
  bool string(json::string_t& value) { return add(json(std::move(value))) != nullptr; }
  bool binary(json::binary_t& value) { return add(json(std::move(value))) != nullptr; }

  bool start_object(std::size_t) {
    std::string path = child_path();
    json* slot = add(json::object());
    frames_.push_back({slot, {}, {}, std::move(path)});
    return true;
  }
  bool key(json::string_t& name) {
    Frame& frame = frames_.back();
    if (!frame.keys.insert(name).second) {
      error_ = fmt::format("duplicate field `{}` at {}", name, line_and_column(text_, *consumed_));
      return false;
    }
    if (frames_.size() <= 2) {
      key_positions_[frame.path.empty() ? name : frame.path + "." + name] = *consumed_;
    }
    frame.pending_key = std::move(name);
    return true;
  }
  bool end_object() {
    frames_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    json* slot = add(json::array());
    frames_.push_back({slot, {}, {}, "[]"});
    return true;
  }
  bool end_array() {
    frames_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    std::string_view message = error.what();
    // Drop the library's "[json.exception.parse_error.101] " tag; keep the position text.
    if (message.starts_with('[')) {
      if (auto end = message.find("] "); end != std::string_view::npos) {
        message.remove_prefix(end + 2);
      }
    }
    error_ = std::string(message);
    return false;
  }

  json& document() { return root_; }
  const std::string& error() const { return error_; }
  // Where the named key ended in the text, as "line L, column C", if it was seen.
  std::optional<std::string> position_of(const std::string& path) const {
    auto found = key_positions_.find(path);
    if (found == key_positions_.end()) {
      return std::nullopt;
    }
    return line_and_column(text_, found->second);
  }

 private:
  struct Frame {
    json* container;
    std::set<std::string> keys;
    std::string pending_key;
    std::string path;
  };

  std::string child_path() const {
    if (frames_.empty()) {
      return "";
    }
    const Frame& parent = frames_.back();
    if (!parent.container->is_object()) {
      return "[]";
    }
    return parent.path.empty() ? parent.pending_key : parent.path + "." + parent.pending_key;
  }

  // Places a value in the open container (or as the root) and answers where it lives.
  json* add(json value) {
    if (frames_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    json& container = *frames_.back().container;
    if (container.is_object()) {
      json& slot = container[frames_.back().pending_key];
      slot = std::move(value);
      return &slot;
    }
    container.push_back(std::move(value));
    return &container.back();
  }

  std::string_view text_;
  const std::size_t* consumed_;
  json root_;
  std::vector<Frame> frames_;
  std::map<std::string, std::size_t> key_positions_;
  std::string error_;
};

// Typed field reading over an object, with the messages of the strict reader. `locate`
// answers the position of a key path for messages (empty when unknown).
template <class Json>
class FieldReader {
 public:
  using Locate = std::function<std::optional<std::string>(const std::string&)>;

  FieldReader(const Json& object, std::string prefix, Locate locate)
      : object_(object), prefix_(std::move(prefix)), locate_(std::move(locate)) {}

  // nullptr when the key is absent.
  const Json* find(const std::string& key) const {
    auto found = object_.find(key);
    return found == object_.end() ? nullptr : &*found;
  }

  std::string missing(const std::string& key) const {
    return fmt::format("missing field `{}`{}", key, where(prefix_));
  }

  std::optional<std::string> read(const std::string& key, bool& out) const {
    const Json* value = find(key);
    if (!value->is_boolean()) {
      return invalid_type(key, *value, "a boolean");
    }
    out = value->template get<bool>();
    return std::nullopt;
  }

  std::optional<std::string> read(const std::string& key, std::string& out) const {
    const Json* value = find(key);
    if (!value->is_string()) {
      return invalid_type(key, *value, "a string");
    }
    out = value->template get<std::string>();
    return std::nullopt;
  }

  std::optional<std::string> read(const std::string& key, std::optional<std::string>& out) const {
    const Json* value = find(key);
    if (value->is_null()) {
      out.reset();
      return std::nullopt;
    }
    if (!value->is_string()) {
      return invalid_type(key, *value, "a string or null");
    }
    out = value->template get<std::string>();
    return std::nullopt;
  }

  template <class Unsigned>
  requires std::is_unsigned_v<Unsigned> &&
      (!std::is_same_v<Unsigned, bool>)std::optional<std::string> read(const std::string& key,
                                                                       Unsigned& out) const {
    const Json* value = find(key);
    std::string expected = fmt::format("an unsigned {}-bit integer", 8 * sizeof(Unsigned));
    if (value->is_number_integer() && !value->is_number_unsigned()) {
      return fmt::format("invalid value for `{}`: {}, expected {}{}", key, value->dump(), expected,
                         where(path(key)));
    }
    if (!value->is_number_unsigned()) {
      return invalid_type(key, *value, expected);
    }
    auto number = value->template get<std::uint64_t>();
    if (number > std::numeric_limits<Unsigned>::max()) {
      return fmt::format("invalid value for `{}`: {}, expected {}{}", key, number, expected,
                         where(path(key)));
    }
    out = static_cast<Unsigned>(number);
    return std::nullopt;
  }

  std::string invalid_type(const std::string& key, const Json& value,
                           std::string_view expected) const {
    return fmt::format("invalid type for `{}`: {}, expected {}{}", key, describe(value), expected,
                       where(path(key)));
  }

  std::string path(const std::string& key) const {
    return prefix_.empty() ? key : prefix_ + "." + key;
  }

 private:
  static std::string describe(const Json& value) {
    if (value.is_array()) {
      return "an array";
    }
    if (value.is_object()) {
      return "an object";
    }
    std::string text = value.dump();
    if (text.size() > 40) {
      text = text.substr(0, 37) + "...";
    }
    return text;
  }

  std::string where(const std::string& key_path) const {
    if (key_path.empty() || !locate_) {
      return "";
    }
    auto position = locate_(key_path);
    return position ? " at " + *position : "";
  }

  const Json& object_;
  std::string prefix_;
  Locate locate_;
};

// Reads `key` into `out` when present; an absent key leaves the default in place.
template <class Json, class T>
std::optional<std::string> read_if_present(const FieldReader<Json>& reader, const std::string& key,
                                           T& out) {
  return reader.find(key) ? reader.read(key, out) : std::nullopt;
}

// Reads a required key: absent is a "missing field" failure.
template <class Json, class T>
std::optional<std::string> read_required(const FieldReader<Json>& reader, const std::string& key,
                                         T& out) {
  return reader.find(key) ? reader.read(key, out) : std::optional(reader.missing(key));
}

std::expected<std::optional<EncryptedSecret>, std::string> read_encrypted_secret(
    const FieldReader<json>& settings, const json& value, const FieldReader<json>::Locate& locate) {
  const std::string key = "mistral_api_key_encrypted";
  if (value.is_null()) {
    return std::nullopt;
  }
  if (!value.is_object()) {
    return std::unexpected(settings.invalid_type(key, value, "an encrypted secret object"));
  }
  FieldReader<json> fields(value, key, locate);
  EncryptedSecret secret;
  for (auto error : {read_required(fields, "version", secret.version),
                     read_required(fields, "algorithm", secret.algorithm),
                     read_required(fields, "nonce_base64", secret.nonce_base64),
                     read_required(fields, "ciphertext_base64", secret.ciphertext_base64)}) {
    if (error) {
      return std::unexpected(*error);
    }
  }
  return secret;
}

template <class Json>
std::expected<PublicUserSettings, std::string> read_public_settings(const Json& value) {
  if (!value.is_object()) {
    return std::unexpected(
        fmt::format("invalid type: {}, expected struct PublicUserSettings", value.type_name()));
  }
  FieldReader<Json> fields(value, "", nullptr);
  PublicUserSettings settings;
  // Required keys are checked first, in key order, so a missing one is named before any
  // type error of a later key; then the values are read in key order.
  for (const char* key : {"http_port", "default_author", "output_format", "auto_send_to_kindle",
                          "open_folder_after_conversion", "keep_temp_files", "network_timeout",
                          "enable_image_optimization", "enable_debug_mode"}) {
    if (!fields.find(key)) {
      return std::unexpected(fields.missing(key));
    }
  }
  for (auto error :
       {read_required(fields, "http_port", settings.http_port),
        read_required(fields, "default_author", settings.default_author),
        read_required(fields, "output_format", settings.output_format),
        read_if_present(fields, "kindle_email", settings.kindle_email),
        read_if_present(fields, "sender_email", settings.sender_email),
        read_required(fields, "auto_send_to_kindle", settings.auto_send_to_kindle),
        read_if_present(fields, "output_directory", settings.output_directory),
        read_required(fields, "open_folder_after_conversion",
                      settings.open_folder_after_conversion),
        read_required(fields, "keep_temp_files", settings.keep_temp_files),
        read_required(fields, "network_timeout", settings.network_timeout),
        read_required(fields, "enable_image_optimization", settings.enable_image_optimization),
        read_required(fields, "enable_debug_mode", settings.enable_debug_mode)}) {
    if (error) {
      return std::unexpected(*error);
    }
  }
  return settings;
}

ordered_json optional_json(const std::optional<std::string>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

// ---- Writing ----------------------------------------------------------------------------

std::string system_message(int error) {
  return std::error_code(error, std::system_category()).message();
}

// Closes a descriptor on scope exit unless released.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

constexpr const char* kPublicKeyOrder[] = {"http_port",
                                           "default_author",
                                           "output_format",
                                           "kindle_email",
                                           "sender_email",
                                           "auto_send_to_kindle",
                                           "output_directory",
                                           "open_folder_after_conversion",
                                           "keep_temp_files",
                                           "network_timeout",
                                           "enable_image_optimization",
                                           "enable_debug_mode"};

}  // namespace

PublicUserSettings public_part(const UserSettings& s) {
  return PublicUserSettings{s.http_port,
                            s.default_author,
                            s.output_format,
                            s.kindle_email,
                            s.sender_email,
                            s.auto_send_to_kindle,
                            s.output_directory,
                            s.open_folder_after_conversion,
                            s.keep_temp_files,
                            s.network_timeout,
                            s.enable_image_optimization,
                            s.enable_debug_mode};
}

std::expected<UserSettings, std::string> parse_user_settings(std::string_view text) {
  std::size_t consumed = 0;
  StrictDocumentBuilder builder(text, &consumed);
  CountingIterator first(text.data(), &consumed);
  CountingIterator last(text.data() + text.size(), &consumed);
  bool parsed = false;
  try {
    parsed = json::sax_parse(first, last, &builder);
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
  if (!parsed) {
    return std::unexpected(builder.error());
  }
  const json& document = builder.document();
  if (!document.is_object()) {
    return std::unexpected(
        fmt::format("invalid type: {}, expected struct UserSettings at line 1, column 1",
                    document.type_name()));
  }
  FieldReader<json>::Locate locate = [&builder](const std::string& path) {
    return builder.position_of(path);
  };
  FieldReader<json> fields(document, "", locate);
  UserSettings settings;
  for (auto error : {read_if_present(fields, "http_port", settings.http_port),
                     read_if_present(fields, "default_author", settings.default_author)}) {
    if (error) {
      return std::unexpected(*error);
    }
  }
  if (const json* secret = fields.find("mistral_api_key_encrypted")) {
    auto read = read_encrypted_secret(fields, *secret, locate);
    if (!read) {
      return std::unexpected(read.error());
    }
    settings.mistral_api_key_encrypted = std::move(*read);
  }
  for (auto error :
       {read_if_present(fields, "mistral_api_key_hint", settings.mistral_api_key_hint),
        read_if_present(fields, "output_format", settings.output_format),
        read_if_present(fields, "kindle_email", settings.kindle_email),
        read_if_present(fields, "sender_email", settings.sender_email),
        read_if_present(fields, "auto_send_to_kindle", settings.auto_send_to_kindle),
        read_if_present(fields, "output_directory", settings.output_directory),
        read_if_present(fields, "open_folder_after_conversion",
                        settings.open_folder_after_conversion),
        read_if_present(fields, "keep_temp_files", settings.keep_temp_files),
        read_if_present(fields, "network_timeout", settings.network_timeout),
        read_if_present(fields, "enable_image_optimization", settings.enable_image_optimization),
        read_if_present(fields, "enable_debug_mode", settings.enable_debug_mode)}) {
    if (error) {
      return std::unexpected(*error);
    }
  }
  return settings;
}

std::string serialize_user_settings(const UserSettings& s) {
  ordered_json secret(nullptr);
  if (s.mistral_api_key_encrypted) {
    const EncryptedSecret& e = *s.mistral_api_key_encrypted;
    secret = ordered_json::object();
    secret["version"] = e.version;
    secret["algorithm"] = e.algorithm;
    secret["nonce_base64"] = e.nonce_base64;
    secret["ciphertext_base64"] = e.ciphertext_base64;
  }
  ordered_json document = ordered_json::object();
  document["http_port"] = s.http_port;
  document["default_author"] = s.default_author;
  document["mistral_api_key_encrypted"] = std::move(secret);
  document["mistral_api_key_hint"] = optional_json(s.mistral_api_key_hint);
  document["output_format"] = s.output_format;
  document["kindle_email"] = optional_json(s.kindle_email);
  document["sender_email"] = optional_json(s.sender_email);
  document["auto_send_to_kindle"] = s.auto_send_to_kindle;
  document["output_directory"] = optional_json(s.output_directory);
  document["open_folder_after_conversion"] = s.open_folder_after_conversion;
  document["keep_temp_files"] = s.keep_temp_files;
  document["network_timeout"] = s.network_timeout;
  document["enable_image_optimization"] = s.enable_image_optimization;
  document["enable_debug_mode"] = s.enable_debug_mode;
  return document.dump(2) + "\n";
}

std::expected<PublicUserSettings, std::string> public_user_settings_from_json(const json& value) {
  return read_public_settings(value);
}

std::expected<PublicUserSettings, std::string> public_user_settings_from_json(
    const ordered_json& value) {
  return read_public_settings(value);
}

ordered_json to_json(const PublicUserSettings& s) {
  ordered_json out = ordered_json::object();
  out["http_port"] = s.http_port;
  out["default_author"] = s.default_author;
  out["output_format"] = s.output_format;
  out["kindle_email"] = optional_json(s.kindle_email);
  out["sender_email"] = optional_json(s.sender_email);
  out["auto_send_to_kindle"] = s.auto_send_to_kindle;
  out["output_directory"] = optional_json(s.output_directory);
  out["open_folder_after_conversion"] = s.open_folder_after_conversion;
  out["keep_temp_files"] = s.keep_temp_files;
  out["network_timeout"] = s.network_timeout;
  out["enable_image_optimization"] = s.enable_image_optimization;
  out["enable_debug_mode"] = s.enable_debug_mode;
  return out;
}

Result<void> write_settings_atomic(const fs::path& path, const UserSettings& settings) {
  if (!path.has_parent_path()) {
    return fail(AppError::internal("Settings path has no parent directory"));
  }
  std::string pattern = (path.parent_path() / ".tmpXXXXXX").string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkostemp: exclusive creation with mode 0600 and six random letters and digits.
  Descriptor fd{::mkostemp(name.data(), O_CLOEXEC)};
  if (fd.get() < 0) {
    return fail(AppError::io(system_message(errno)));
  }
  fs::path temp{name.data()};
  auto discard = [&](AppError error) -> Result<void> {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return fail(std::move(error));
  };
  auto naming_temp = [&](int error) {
    return fmt::format("{} at path \"{}\"", system_message(error), temp.string());
  };

  std::string text;
  try {
    text = serialize_user_settings(settings);
  } catch (const std::exception& error) {
    return discard(AppError::json(fmt::format("{} at path \"{}\"", error.what(), temp.string())));
  }
  text.pop_back();  // the final line break is written on its own below
  if (int error = write_all(fd.get(), text)) {
    return discard(AppError::json(naming_temp(error)));
  }
  if (int error = write_all(fd.get(), "\n")) {
    return discard(AppError::io(naming_temp(error)));
  }
  if (::fsync(fd.get()) != 0) {
    return discard(AppError::io(system_message(errno)));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    return discard(AppError::file_operation(
        fmt::format("Failed to replace settings.json: {}", system_message(errno))));
  }
  return {};
}

Result<std::shared_ptr<UserSettingsState>> UserSettingsState::initialize() {
  auto directory = product_data_dir();
  if (!directory) {
    return fail(AppError::internal("Unable to determine data directory for settings"));
  }
  return open(*directory / "settings.json");
}

Result<std::shared_ptr<UserSettingsState>> UserSettingsState::open(fs::path path) {
  std::error_code error;
  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path(), error);
    if (error) {
      return fail(AppError::io(error.message()));
    }
  }
  UserSettings settings;
  static_cast<void>(fs::status(path, error));
  if (!error) {
    auto text = read_file(path, kMaxSettingsFileBytes);
    if (!text) {
      return fail(AppError::io(text.error().message()));
    }
    if (!is_valid_utf8(*text)) {
      return fail(AppError::io("stream did not contain valid UTF-8"));
    }
    auto parsed = parse_user_settings(*text);
    if (!parsed) {
      return fail(
          AppError::parse(fmt::format("Failed to parse settings.json: {}", parsed.error())));
    }
    settings = std::move(*parsed);
  } else if (auto written = write_settings_atomic(path, settings); !written) {
    return fail(written.error());
  }
  return std::make_shared<UserSettingsState>(std::move(path), std::move(settings));
}

UserSettingsState::UserSettingsState(fs::path path, UserSettings settings)
    : path_(std::move(path)), settings_(std::move(settings)) {}

UserSettings UserSettingsState::get() const {
  std::shared_lock lock(settings_mutex_);
  return settings_;
}

PublicUserSettings UserSettingsState::public_settings() const {
  std::shared_lock lock(settings_mutex_);
  return public_part(settings_);
}

Result<void> UserSettingsState::store_locked(UserSettings settings) {
  // The file is written outside the settings lock, so readers are never held up by the disk.
  if (auto written = write_settings_atomic(path_, settings); !written) {
    return written;
  }
  std::unique_lock lock(settings_mutex_);
  settings_ = std::move(settings);
  return {};
}

Result<void> UserSettingsState::replace(UserSettings settings) {
  std::lock_guard update(update_mutex_);
  return store_locked(std::move(settings));
}

Result<void> UserSettingsState::modify(const std::function<void(UserSettings&)>& change) {
  std::lock_guard update(update_mutex_);
  UserSettings copy = get();
  change(copy);
  return store_locked(std::move(copy));
}

Result<void> UserSettingsState::update_public(const PublicUserSettings& p) {
  return modify([&p](UserSettings& s) {
    s.http_port = p.http_port;
    s.default_author = p.default_author;
    s.output_format = p.output_format;
    s.kindle_email = p.kindle_email;
    s.sender_email = p.sender_email;
    s.auto_send_to_kindle = p.auto_send_to_kindle;
    s.output_directory = p.output_directory;
    s.open_folder_after_conversion = p.open_folder_after_conversion;
    s.keep_temp_files = p.keep_temp_files;
    s.network_timeout = p.network_timeout;
    s.enable_image_optimization = p.enable_image_optimization;
    s.enable_debug_mode = p.enable_debug_mode;
  });
}

Result<std::string> UserSettingsState::save_mistral_api_key(std::string_view api_key) {
  std::string key{trim(api_key)};
  struct Wiper {
    std::string& text;
    ~Wiper() { wipe(text); }
  } wiper{key};
  if (key.empty()) {
    return fail(AppError::bad_request("Mistral API key is required"));
  }
  auto device_id = get_device_fingerprint();
  if (!device_id) {
    return fail(AppError::internal(device_id.error().display()));
  }
  auto secret = encrypt_secret(key, *device_id);
  if (!secret) {
    return fail(secret.error());
  }
  // The hint: the last four characters (not bytes) of the trimmed key.
  std::size_t count = char_count(key);
  std::size_t skip = count > 4 ? count - 4 : 0;
  std::size_t offset = 0;
  for (std::size_t i = 0; i < skip; ++i) {
    offset += decode_utf8_at(key, offset).length;
  }
  std::string hint = key.substr(offset);
  auto stored = modify([&](UserSettings& settings) {
    settings.mistral_api_key_encrypted = std::move(*secret);
    settings.mistral_api_key_hint = hint;
  });
  if (!stored) {
    return fail(stored.error());
  }
  return hint;
}

Result<std::optional<std::string>> UserSettingsState::decrypt_mistral_api_key() const {
  std::optional<EncryptedSecret> secret;
  {
    std::shared_lock lock(settings_mutex_);
    secret = settings_.mistral_api_key_encrypted;
  }
  if (!secret) {
    return std::nullopt;
  }
  auto device_id = get_device_fingerprint();
  if (!device_id) {
    return fail(AppError::internal(device_id.error().display()));
  }
  auto key = decrypt_secret(*secret, *device_id);
  if (!key) {
    return fail(key.error());
  }
  return std::optional<std::string>(std::move(*key));
}

}  // namespace tessarine::infrastructure

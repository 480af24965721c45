/*
 * Keeps the user's settings in memory and in a JSON file, and converts them between records and
 * JSON. One field table, for_each_settings_field, drives reading, writing and copying, so key
 * order and the set of fields are defined in one place. Loading runs from bytes through
 * StrictDocumentBuilder to a JSON tree, then through FieldReader into a record; a shared byte
 * counter lets messages name a line and column. Changes take the update lock, write the file and
 * then swap the record in memory, so a failed write leaves readers with the old settings.
 */
#include "infrastructure/settings.hpp"

#include <fmt/format.h>

#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "infrastructure/atomic_file.hpp"
#include "infrastructure/device_id.hpp"
#include "infrastructure/json_or_null.hpp"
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

  // The counter lives outside the iterator because the parser copies its iterators, and the copies
  // add to the same number. It must outlive them, and just one copy may be advanced, or bytes are
  // counted twice.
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

  // Returning true tells the parser to go on. add does not return null, so parsing is stopped by
  // key, on a duplicate, or by parse_error.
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
    // Taken before the new frame is pushed, while frames_.back() is still the parent whose
    // pending_key names this object.
    std::string path = child_path();
    json* slot = add(json::object());
    frames_.push_back({slot, {}, {}, std::move(path)});
    return true;
  }
  bool key(json::string_t& name) {
    Frame& frame = frames_.back();
    // The set belongs to the open object, so the same name in two different objects is accepted.
    // Without this check the later value would silently replace the earlier one, as add assigns to
    // the slot of that key.
    if (!frame.keys.insert(name).second) {
      error_ = fmt::format("duplicate field `{}` at {}", name, line_and_column(text_, *consumed_));
      return false;
    }
    // With one frame open this is a root key such as "http_port"; with two it is a nested one such
    // as "mistral_api_key_encrypted.version". The readers do not ask for deeper keys, so no
    // position is kept for them.
    if (frames_.size() <= 2) {
      key_positions_[frame.path.empty() ? name : frame.path + "." + name] = *consumed_;
    }
    // Moved last, since the error text, the set and the position map above still need the name.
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
    // Points into root_. It stays valid because a parent gets no new element while a child is
    // open, so the storage holding the child does not move until the child's frame is popped.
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

  // Keeps a reference to the object, so the JSON value must outlive the reader. An empty prefix
  // means the top level, and a null `locate` leaves positions out of the messages.
  FieldReader(const Json& object, std::string prefix, Locate locate)
      : object_(object), prefix_(std::move(prefix)), locate_(std::move(locate)) {}

  // nullptr when the key is absent.
  const Json* find(const std::string& key) const {
    auto found = object_.find(key);
    return found == object_.end() ? nullptr : &*found;
  }

  std::string missing(const std::string& key) const {
    // An absent key has no position of its own, so that of the enclosing object's key is given; at
    // the top level the prefix is empty and no position is added.
    return fmt::format("missing field `{}`{}", key, where(prefix_));
  }

  // The read overloads answer nullopt on success and the message on failure. The key must be
  // present, as the result of find is dereferenced directly; read_if_present and read_required
  // test for it first.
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
    // An explicit null clears the value, unlike an absent key, which read_if_present leaves at its
    // default.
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
    // The parser stores non-negative integers as unsigned, so a signed one read from text is
    // negative: a number of the right kind with a wrong value. Fractions, strings and the rest are
    // reported as a wrong type below.
    if (value->is_number_integer() && !value->is_number_unsigned()) {
      return fmt::format("invalid value for `{}`: {}, expected {}{}", key, value->dump(), expected,
                         where(path(key)));
    }
    if (!value->is_number_unsigned()) {
      return invalid_type(key, *value, expected);
    }
    // Read at the full 64 bits and then compared, because direct narrowing would wrap: for the
    // 8-bit `version`, 257 would turn into 1 and pass as the supported format.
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

// The one field table of both settings records: every key in stored order, each visited as
// visit(key, field of each record...). The key fields exist in UserSettings only and are
// visited when every record given has them.
template <class Settings>
concept HoldsKeyFields = requires(Settings& s) {
  s.mistral_api_key_encrypted;
};

// A setting missing from this list would be neither read, written nor copied. The records are
// walked side by side, so one call with two of them can assign field to field. The order here is
// also the key order in the file and the order in which values are read.
template <class Visit, class... Settings>
void for_each_settings_field(Visit&& visit, Settings&... s) {
  visit("http_port", s.http_port...);
  visit("default_author", s.default_author...);
  // With a PublicUserSettings among the records the condition is false at compile time, and the
  // key fields are left untouched.
  if constexpr ((HoldsKeyFields<Settings> && ...)) {
    visit("mistral_api_key_encrypted", s.mistral_api_key_encrypted...);
    visit("mistral_api_key_hint", s.mistral_api_key_hint...);
  }
  visit("output_format", s.output_format...);
  visit("kindle_email", s.kindle_email...);
  visit("sender_email", s.sender_email...);
  visit("auto_send_to_kindle", s.auto_send_to_kindle...);
  visit("output_directory", s.output_directory...);
  visit("open_folder_after_conversion", s.open_folder_after_conversion...);
  visit("keep_temp_files", s.keep_temp_files...);
  visit("network_timeout", s.network_timeout...);
  visit("enable_image_optimization", s.enable_image_optimization...);
  visit("enable_debug_mode", s.enable_debug_mode...);
}

template <class T>
constexpr bool kIsOptional = false;
template <class T>
constexpr bool kIsOptional<std::optional<T>> = true;

// This plain function wins overload resolution over the template below, so the encrypted key is
// written as a nested object.
ordered_json field_json(const std::optional<EncryptedSecret>& secret) {
  if (!secret) {
    return ordered_json(nullptr);
  }
  ordered_json out = ordered_json::object();
  out["version"] = secret->version;
  out["algorithm"] = secret->algorithm;
  out["nonce_base64"] = secret->nonce_base64;
  out["ciphertext_base64"] = secret->ciphertext_base64;
  return out;
}

template <class T>
ordered_json field_json(const T& value) {
  if constexpr (kIsOptional<T>) {
    return infrastructure::json_or_null(value);
  } else {
    return ordered_json(value);
  }
}

// Every field of `settings` in key order.
template <class Settings>
ordered_json settings_json(const Settings& settings) {
  ordered_json out = ordered_json::object();
  for_each_settings_field(
      [&out](const char* key, const auto& field) { out[key] = field_json(field); }, settings);
  return out;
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
  // The braced list runs all four reads, left to right, before the loop starts; the loop then
  // reports the first failure in that order. `secret` may be partly filled by then, but it is
  // dropped on error.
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
  // No locator: the value comes without its source text, so messages carry no position.
  FieldReader<Json> fields(value, "", nullptr);
  PublicUserSettings settings;
  // Required keys (the non-optional ones) are checked first, in key order, so a missing one is
  // named before any type error of a later key; then the values are read in key order.
  std::optional<std::string> error;
  for_each_settings_field(
      [&](const char* key, const auto& field) {
        if (!error && !kIsOptional<std::decay_t<decltype(field)>> && !fields.find(key)) {
          error = fields.missing(key);
        }
      },
      settings);
  for_each_settings_field(
      [&](const char* key, auto& field) {
        // The first error stops later visits from reading, so it is the one reported. Optional
        // keys may be absent and keep their default.
        if (!error) {
          error = kIsOptional<std::decay_t<decltype(field)>> ? read_if_present(fields, key, field)
                                                             : read_required(fields, key, field);
        }
      },
      settings);
  if (error) {
    return std::unexpected(*error);
  }
  return settings;
}

// ---- Writing ----------------------------------------------------------------------------

}  // namespace

PublicUserSettings public_part(const UserSettings& s) {
  PublicUserSettings out;
  for_each_settings_field([](const char*, auto& to, const auto& from) { to = from; }, out, s);
  return out;
}

std::expected<UserSettings, std::string> parse_user_settings(std::string_view text) {
  // Shared by address between the iterators, which raise it, and the builder, which reads it; it
  // is therefore declared before them and outlives them.
  std::size_t consumed = 0;
  StrictDocumentBuilder builder(text, &consumed);
  CountingIterator first(text.data(), &consumed);
  CountingIterator last(text.data() + text.size(), &consumed);
  bool parsed = false;
  try {
    // The parser also refuses text after the end of the document. An empty file fails here too, so
    // it is not taken for default settings.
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
  // Keys outside the table are not looked up: an unknown one passes without an error and is gone
  // after the next write. Absent keys keep their defaults, so a file holding `{}` is valid.
  FieldReader<json> fields(document, "", locate);
  UserSettings settings;
  std::optional<std::string> error;
  for_each_settings_field(
      [&](const char* key, auto& field) {
        if (error) {
          return;
        }
        if constexpr (std::is_same_v<std::decay_t<decltype(field)>,
                                     std::optional<EncryptedSecret>>) {
          if (const json* secret = fields.find(key)) {
            auto read = read_encrypted_secret(fields, *secret, locate);
            if (!read) {
              error = read.error();
              return;
            }
            field = std::move(*read);
          }
        } else {
          error = read_if_present(fields, key, field);
        }
      },
      settings);
  if (error) {
    return std::unexpected(*error);
  }
  return settings;
}

std::string serialize_user_settings(const UserSettings& settings) {
  // write_settings_atomic relies on the closing line break, as it removes the last character
  // before writing.
  return settings_json(settings).dump(2) + "\n";
}

std::expected<PublicUserSettings, std::string> public_user_settings_from_json(const json& value) {
  return read_public_settings(value);
}

std::expected<PublicUserSettings, std::string> public_user_settings_from_json(
    const ordered_json& value) {
  return read_public_settings(value);
}

ordered_json to_json(const PublicUserSettings& settings) {
  return settings_json(settings);
}

Result<void> write_settings_atomic(const fs::path& path, const UserSettings& settings) {
  if (!path.has_parent_path()) {
    return fail(AppError::internal("Settings path has no parent directory"));
  }
  // The file can hold the encrypted API key, so the mode admits its owner alone.
  auto writer =
      AtomicFileWriter::create(path, {.mode = fs::perms::owner_read | fs::perms::owner_write,
                                      .temp_name = ".tmpXXXXXX",
                                      .sync_directory = DirectorySync::None});
  if (!writer) {
    return fail(AppError::io(writer.error().code.message()));
  }
  auto naming_temp = [&](std::string_view reason) {
    return fmt::format("{} at path \"{}\"", reason, writer->temp_path().string());
  };

  std::string text;
  // dump throws on a string that is not valid UTF-8; that becomes an error here, before any text
  // is written.
  try {
    text = serialize_user_settings(settings);
  } catch (const std::exception& error) {
    return fail(AppError::json(naming_temp(error.what())));
  }
  text.pop_back();  // the final line break is written on its own below
  if (auto written = writer->write(text); !written) {
    return fail(AppError::json(naming_temp(written.error().code.message())));
  }
  if (auto written = writer->write("\n"); !written) {
    return fail(AppError::io(naming_temp(written.error().code.message())));
  }
  if (auto committed = writer->commit(); !committed) {
    const std::string reason = committed.error().code.message();
    // A failed rename gets a message of its own; other commit steps are reported with the system's
    // reason alone.
    if (committed.error().step == AtomicWriteStep::Rename) {
      return fail(
          AppError::file_operation(fmt::format("Failed to replace settings.json: {}", reason)));
    }
    return fail(AppError::io(reason));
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
  // A missing file leaves `error` set and is created from the defaults, so a first start ends with
  // a file on disk. A file that exists but cannot be read or parsed is an error and is left as it
  // is, not overwritten with defaults.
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

// The caller must hold update_mutex_, as replace and modify do, and must not hold settings_mutex_,
// which is taken here for the swap. File first, memory second: if the write fails, the old
// settings stay in force.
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
  // Held across the read, the change and the store, so two updates cannot start from the same copy
  // and lose one another's changes. The shared lock in get is released before store_locked asks
  // for the exclusive one. If `change` throws, nothing has been stored.
  std::lock_guard update(update_mutex_);
  UserSettings copy = get();
  change(copy);
  return store_locked(std::move(copy));
}

Result<void> UserSettingsState::update_public(const PublicUserSettings& p) {
  return modify([&p](UserSettings& s) {
    // `p` has no key fields, so the table skips them and the saved key and hint survive the
    // update.
    for_each_settings_field([](const char*, auto& to, const auto& from) { to = from; }, s, p);
  });
}

Result<std::string> UserSettingsState::save_mistral_api_key(std::string_view api_key) {
  // Wiped by its destructor on return; `key` is a reference into it, not a second copy.
  const SecretString trimmed{std::string(trim(api_key))};
  const std::string& key = trimmed.value();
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
  // For "abcdéfgh" count is 8 and skip is 4; the loop adds one byte each for a to d, so offset is
  // 4 and the hint is "éfgh", five bytes. Stepping by decoded length keeps a multi-byte character
  // whole.
  std::size_t skip = count > 4 ? count - 4 : 0;
  std::size_t offset = 0;
  for (std::size_t i = 0; i < skip; ++i) {
    offset += decode_utf8_at(key, offset).length;
  }
  std::string hint = key.substr(offset);
  // Both fields are set in one modify call, so ciphertext and hint reach file and memory together.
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
    // The lock covers just the copy; the identifier look-up and the decryption run without it, so
    // they do not hold up a writer.
    std::shared_lock lock(settings_mutex_);
    secret = settings_.mistral_api_key_encrypted;
  }
  // Having no saved key is a success with an empty result, not an error.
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

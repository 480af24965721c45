// Streaming strict reader of MistralOcrResponse over nlohmann's SAX interface. Each open object
// or array is a frame that knows which record it builds; values of unlisted keys are skipped by
// depth counting. Errors stop the parse at once, in document order.
#include <array>
#include <limits>
#include <string_view>

#include <fmt/format.h>

#include "ocr/mistral_ocr.hpp"

namespace tessarine::ocr::mistral_ocr {
namespace {

using Json = nlohmann::json;

// The nesting is Response, Pages, Page, then either Images and Image or Dimensions. Skip can lie
// on top of an object frame only, because elements of Pages and Images must be records.
enum class Frame { Response, Pages, Page, Images, Image, Dimensions, Skip };

// The keys of one record. A key's position in `names` is the number kept in State::field, and
// `count` keeps the unused slots out of the key search and the required check.
struct FieldSet {
  const char* record;  // for "expected struct X"
  std::array<std::string_view, 6> names;
  std::size_t count;
  std::array<bool, 6> required;
};

const FieldSet kResponseFields{"MistralOcrResponse", {"pages"}, 1, {true}};
// The order is relied on elsewhere: wanted() picks the expected type by these positions, and
// store_text and store_integer pick the target member by them. A key moved or inserted here must
// be moved there too.
const FieldSet kPageFields{
    "MistralPage", {"index", "markdown", "images", "dimensions"}, 4, {true, true, false, false}};
const FieldSet kImageFields{
    "MistralImage",
    {"id", "top_left_x", "top_left_y", "bottom_right_x", "bottom_right_y", "image_base64"},
    6,
    {true, true, true, true, true, false}};
const FieldSet kDimensionFields{
    "OcrPageDimensions", {"width", "height", "dpi"}, 3, {true, true, false}};

const FieldSet* fields_of(Frame frame) {
  switch (frame) {
    case Frame::Response:
      return &kResponseFields;
    case Frame::Page:
      return &kPageFields;
    case Frame::Image:
      return &kImageFields;
    case Frame::Dimensions:
      return &kDimensionFields;
    default:
      return nullptr;
  }
}

struct State {
  Frame frame;
  // Marked when the key is read, before its value, so a key given as null still counts as present.
  std::array<bool, 6> seen{};
  int field = -1;              // listed field whose value comes next; -1: skip the value
  std::size_t skip_depth = 0;  // Frame::Skip only
};

// Receives the parser's events and builds `result`. Each value event asks wanted() what the
// current position requires, then stores the value, ignores it or fails. A callback that returns
// false stops the parse, and `error` then holds the reason.
class Reader final : public nlohmann::json_sax<Json> {
 public:
  MistralOcrResponse result;
  std::string error;

  bool null() override { return scalar(Kind::Null, "null"); }
  bool boolean(bool value) override {
    return scalar(Kind::Other, fmt::format("boolean `{}`", value));
  }
  bool number_integer(number_integer_t value) override {
    // Signed and unsigned values share one range check through this type. Rounding of very large
    // values cannot change the outcome, since they stay far outside the 32-bit limits.
    return integer(static_cast<long double>(value), fmt::format("integer `{}`", value));
  }
  bool number_unsigned(number_unsigned_t value) override {
    return integer(static_cast<long double>(value), fmt::format("integer `{}`", value));
  }
  // Anything written as 1.0 or 1e3 arrives here and is refused where an integer is wanted. So is
  // an integer too large for 64 bits, which the library hands over as floating point.
  bool number_float(number_float_t, const string_t& text) override {
    return scalar(Kind::Other, fmt::format("floating point `{}`", text));
  }
  bool string(string_t& value) override {
    // The parser's string is lent to scalar() for this call only, so that store_text can take its
    // contents without a copy.
    string_value_ = &value;
    bool ok = scalar(Kind::String, "string");
    string_value_ = nullptr;
    return ok;
  }
  bool binary(binary_t&) override { return scalar(Kind::Other, "bytes"); }

  bool start_object(std::size_t) override { return open(true); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    State& top = stack_.back();
    if (top.frame == Frame::Skip) {
      return true;
    }
    // Never null here: keys occur only inside objects, and the object frames other than Skip all
    // have a field set.
    const FieldSet& fields = *fields_of(top.frame);
    // An unlisted key leaves this at -1, which makes wanted() answer None and the value that
    // follows be ignored.
    top.field = -1;
    for (std::size_t i = 0; i < fields.count; ++i) {
      if (fields.names[i] == name) {
        if (top.seen[i]) {
          return fail(fmt::format("duplicate field `{}`", name));
        }
        top.seen[i] = true;
        top.field = static_cast<int>(i);
        break;
      }
    }
    return true;
  }

  // Called for malformed JSON, not after a callback has returned false, so a message set by fail()
  // is kept. The library's "[json.exception...] " prefix is cut off, leaving the plain
  // description.
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    std::string_view what = ex.what();
    if (auto bracket = what.find("] ");
        what.starts_with("[json.exception") && bracket != what.npos) {
      what.remove_prefix(bracket + 2);
    }
    error = std::string(what);
    return false;
  }

 private:
  enum class Kind { Null, String, Integer, Other };

  // What the value in the current position must be.
  enum class Want { None, Response, Pages, Page, Images, Image, Dimensions, U32, I32, Text };

  static const char* describe(Want want) {
    switch (want) {
      case Want::Response:
        return "struct MistralOcrResponse";
      case Want::Pages:
      case Want::Images:
        return "a sequence";
      case Want::Page:
        return "struct MistralPage";
      case Want::Image:
        return "struct MistralImage";
      case Want::Dimensions:
        return "struct OcrPageDimensions";
      case Want::U32:
        return "u32";
      case Want::I32:
        return "i32";
      case Want::Text:
        return "a string";
      case Want::None:
        break;
    }
    return "nothing";
  }

  // The value expected at the current position, and whether null means "no value".
  std::pair<Want, bool> wanted() const {
    // With no frame open, the value is the document itself.
    if (stack_.empty()) {
      return {Want::Response, false};
    }
    const State& top = stack_.back();
    switch (top.frame) {
      case Frame::Skip:
        return {Want::None, false};
      case Frame::Pages:
        return {Want::Page, false};
      case Frame::Images:
        return {Want::Image, false};
      default:
        break;
    }
    if (top.field < 0) {
      return {Want::None, false};
    }
    switch (top.frame) {
      case Frame::Response:
        return {Want::Pages, false};
      case Frame::Page:
        // Indexed by position in kPageFields. Only `dimensions` may be null; `images` may be left
        // out, but "images": null fails with "invalid type: null, expected a sequence".
        return std::array<std::pair<Want, bool>, 4>{{{Want::U32, false},
                                                     {Want::Text, false},
                                                     {Want::Images, false},
                                                     {Want::Dimensions, true}}}[top.field];
      case Frame::Image:
        return top.field == 0   ? std::pair{Want::Text, false}
               : top.field == 5 ? std::pair{Want::Text, true}
                                : std::pair{Want::I32, false};
      case Frame::Dimensions:
        return {Want::U32, top.field == 2};
      default:
        return {Want::None, false};
    }
  }

  bool fail(std::string message) {
    error = std::move(message);
    return false;
  }

  bool type_error(const std::string& found, Want want) {
    return fail(fmt::format("invalid type: {}, expected {}", found, describe(want)));
  }

  // Handles every value that is neither an integer nor a container. An accepted null stores
  // nothing, which leaves the optional member empty because the record was reset when its object
  // opened.
  bool scalar(Kind kind, const std::string& found) {
    auto [want, nullable] = wanted();
    if (want == Want::None) {
      return true;
    }
    if (kind == Kind::Null && nullable) {
      return true;  // an optional value given as null: no value
    }
    if (want == Want::Text && kind == Kind::String) {
      store_text(std::move(*string_value_));
      return true;
    }
    return type_error(found, want);
  }

  // Tells a wrong type from a value out of range. For `index`, 4294967295 is stored and -1 fails
  // with "invalid value: integer `-1`, expected u32"; for `markdown`, 5 fails with "invalid type:
  // integer `5`, expected a string".
  bool integer(long double value, const std::string& found) {
    Want want = wanted().first;
    if (want == Want::None) {
      return true;
    }
    if (want == Want::U32) {
      if (value < 0 || value > std::numeric_limits<std::uint32_t>::max()) {
        return fail(fmt::format("invalid value: {}, expected u32", found));
      }
      store_integer(static_cast<std::int64_t>(value));
      return true;
    }
    if (want == Want::I32) {
      if (value < std::numeric_limits<std::int32_t>::min() ||
          value > std::numeric_limits<std::int32_t>::max()) {
        return fail(fmt::format("invalid value: {}, expected i32", found));
      }
      store_integer(static_cast<std::int64_t>(value));
      return true;
    }
    return type_error(found, want);
  }

  // Page has a single text field, so the frame alone decides there; in an image, position 0 is the
  // id and the other text is the image data.
  void store_text(std::string text) {
    const State& top = stack_.back();
    if (top.frame == Frame::Page) {
      page_.markdown = std::move(text);
    } else if (top.field == 0) {
      image_.id = std::move(text);
    } else {
      image_.image_base64 = std::move(text);
    }
  }

  void store_integer(std::int64_t value) {
    const State& top = stack_.back();
    if (top.frame == Frame::Page) {
      page_.index = static_cast<std::uint32_t>(value);
    } else if (top.frame == Frame::Dimensions) {
      auto v = static_cast<std::uint32_t>(value);
      if (top.field == 0) {
        dimensions_.width = v;
      } else if (top.field == 1) {
        dimensions_.height = v;
      } else {
        dimensions_.dpi = v;
      }
    } else {
      std::int32_t v = static_cast<std::int32_t>(value);
      // Slot 0 belongs to `id`, a text, and is never used: wanted() asks for I32 only at positions
      // 1 to 4.
      std::int32_t* slots[] = {nullptr, &image_.top_left_x, &image_.top_left_y,
                               &image_.bottom_right_x, &image_.bottom_right_y};
      *slots[top.field] = v;
    }
  }

  bool open(bool object) {
    if (!stack_.empty() && stack_.back().frame == Frame::Skip) {
      // Containers inside a skipped value add no frames, only depth. For an unlisted {"a": [1]},
      // the brace pushes Skip at depth 1, the bracket makes it 2, and the two closings bring it to
      // 0, which removes the frame.
      ++stack_.back().skip_depth;
      return true;
    }
    Want want = wanted().first;
    const char* found = object ? "map" : "sequence";
    switch (want) {
      case Want::None:
        stack_.push_back({Frame::Skip, {}, -1, 1});
        return true;
      case Want::Response:
        return object ? push(Frame::Response) : type_error(found, want);
      case Want::Pages:
        return !object ? push(Frame::Pages) : type_error(found, want);
      case Want::Images:
        page_.images.clear();
        return !object ? push(Frame::Images) : type_error(found, want);
      case Want::Page:
        // Starts each page from defaults, so nothing from the previous page, whose contents were
        // moved out, carries over. Images and dimensions are reset the same way.
        page_ = MistralPage{};
        return object ? push(Frame::Page) : type_error(found, want);
      case Want::Image:
        image_ = MistralImage{};
        return object ? push(Frame::Image) : type_error(found, want);
      case Want::Dimensions:
        dimensions_ = OcrPageDimensions{};
        return object ? push(Frame::Dimensions) : type_error(found, want);
      default:
        return type_error(found, want);
    }
  }

  bool push(Frame frame) {
    stack_.push_back({frame, {}, -1, 0});
    return true;
  }

  // Ends a container: a record is checked for required keys, in listed order, and then handed to
  // its parent. A page with only `index` fails with "missing field `markdown`", while one without
  // `images` is accepted with an empty list.
  bool close() {
    State& top = stack_.back();
    if (top.frame == Frame::Skip) {
      if (--top.skip_depth == 0) {
        stack_.pop_back();
      }
      return true;
    }
    if (const FieldSet* fields = fields_of(top.frame)) {
      for (std::size_t i = 0; i < fields->count; ++i) {
        if (fields->required[i] && !top.seen[i]) {
          return fail(fmt::format("missing field `{}`", fields->names[i]));
        }
      }
    }
    // Copied first, because `top` refers into the stack and is invalid after the pop.
    Frame frame = top.frame;
    stack_.pop_back();
    switch (frame) {
      case Frame::Page:
        result.pages.push_back(std::move(page_));
        break;
      case Frame::Image:
        // One page, one image and one set of dimensions under construction are enough, as no
        // record nests inside its own kind; the open page is the image's parent.
        page_.images.push_back(std::move(image_));
        break;
      case Frame::Dimensions:
        page_.dimensions = dimensions_;
        break;
      default:
        break;
    }
    return true;
  }

  std::vector<State> stack_;
  MistralPage page_;
  MistralImage image_;
  OcrPageDimensions dimensions_;
  std::string* string_value_ = nullptr;
};

// Serves both text and stored bytes through iterators, without copying the input. Exceptions, such
// as running out of memory, become error results, and on failure the pages read so far are
// discarded.
template <class Iterator>
std::expected<MistralOcrResponse, std::string> read(Iterator first, Iterator last) {
  Reader reader;
  bool ok = false;
  try {
    ok = Json::sax_parse(first, last, &reader);
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
  if (!ok) {
    return std::unexpected(reader.error.empty() ? std::string("invalid JSON") : reader.error);
  }
  // A member of a local is not moved implicitly on return; without the move, all pages would be
  // copied.
  return std::move(reader.result);
}

}  // namespace

std::expected<MistralOcrResponse, std::string> read_mistral_ocr_response(std::string_view json) {
  return read(json.begin(), json.end());
}

std::expected<MistralOcrResponse, std::string> read_mistral_ocr_response(
    std::span<const std::uint8_t> json) {
  return read(json.begin(), json.end());
}

}  // namespace tessarine::ocr::mistral_ocr

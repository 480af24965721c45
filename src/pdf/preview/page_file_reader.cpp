// Reads a page file straight into a PreviewPage with nlohmann's SAX interface, without building
// a JSON tree first: search and chapter validation read every page file of a book on the
// interface's thread, and the tree was most of their cost. Same rules as page_from_json over a
// strict parse: keys in any order, unknown keys skipped, a key repeated in any object refused.
#include <algorithm>
#include <bitset>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "pdf/preview/records.hpp"

namespace tessarine::pdf::preview {
namespace {

using nlohmann::json;

// The order of the enumerators is part of the logic: key_of casts an index in kPageKeys or
// kBlockKeys to these enums, and Unknown, one past the last name, must stay last. A new key needs
// its enumerator and its name at the same position.
enum class PageKey { PageIndex, SourcePageNumber, Excluded, Blocks, Unknown };
enum class BlockKey { Id, Order, Kind, PreviewHtml, ExportHtml, PlainText, HeadingLevel, Unknown };

constexpr std::string_view kPageKeys[] = {"page_index", "source_page_number", "excluded", "blocks"};
constexpr std::string_view kBlockKeys[] = {
    "id", "order", "kind", "preview_html", "export_html", "plain_text", "heading_level"};

template <class Key, std::size_t N>
Key key_of(std::string_view name, const std::string_view (&names)[N]) {
  // "blocks" is found at index 3 and becomes PageKey::Blocks; a name not in the list becomes
  // Unknown.
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == name) {
      return static_cast<Key>(i);
    }
  }
  return Key::Unknown;
}

// Event handler driven by the parser: level_ tells which container is open, page_key_ or
// block_key_ which key the next value belongs to, and accepted values go straight into "page". A
// handler that returns false stops the parse with "error" set. Containers under unknown keys are
// tracked by separate members until they close, while level_ stands still.
class PageReader : public nlohmann::json_sax<json> {
 public:
  std::string error;
  PreviewPage page;

  // The scalar events store what they carry in a member where it is needed, and scalar() picks the
  // target by level and key, so the type rules sit in one place.
  bool null() override { return scalar(Value::Null); }
  bool boolean(bool value) override {
    flag_ = value;
    return scalar(Value::Bool);
  }
  // The parser reports integers without a minus sign as unsigned, so this event means a number
  // written with one, which no known key accepts.
  bool number_integer(number_integer_t value) override {
    signed_ = value;
    return scalar(Value::Negative);
  }
  bool number_unsigned(number_unsigned_t value) override {
    unsigned_ = value;
    return scalar(Value::Unsigned);
  }
  bool number_float(number_float_t, const string_t&) override { return scalar(Value::Float); }
  // The pointer is good only during this event; text() moves the string out before scalar()
  // returns.
  bool string(string_t& value) override {
    text_ = &value;
    return scalar(Value::String);
  }
  bool binary(binary_t&) override { return scalar(Value::Other); }

  bool start_object(std::size_t) override {
    if (skipping()) {
      return open_skipped(true);
    }
    switch (level_) {
      case Level::Top:
        level_ = Level::Page;
        return true;
      case Level::Page:
        return page_key_ == PageKey::Unknown ? open_skipped(true) : wrong_container();
      // The block is added before its fields are known, so that scalar() can write to
      // page.blocks.back(). The key records start afresh, or the second block's "id" would count
      // as a duplicate of the first's.
      case Level::Blocks:
        level_ = Level::Block;
        page.blocks.emplace_back();
        block_seen_.reset();
        block_unknown_.clear();
        return true;
      case Level::Block:
        return block_key_ == BlockKey::Unknown ? open_skipped(true) : wrong_container();
      case Level::Done:
        break;
    }
    return true;
  }
  bool end_object() override {
    if (skipping()) {
      return close_skipped();
    }
    if (level_ == Level::Block) {
      level_ = Level::Blocks;
      // heading_level is the one key a block may leave out. The first absent key in kBlockKeys
      // order is reported, whatever the order in the file.
      for (std::size_t i = 0; i < std::size(kBlockKeys); ++i) {
        if (!block_seen_[i] && static_cast<BlockKey>(i) != BlockKey::HeadingLevel) {
          return fail(fmt::format("missing field `{}`", kBlockKeys[i]));
        }
      }
      return true;
    }
    if (level_ == Level::Page) {
      level_ = Level::Done;
      // A page has no optional key: an empty object fails with "missing field `page_index`".
      for (std::size_t i = 0; i < std::size(kPageKeys); ++i) {
        if (!page_seen_[i]) {
          return fail(fmt::format("missing field `{}`", kPageKeys[i]));
        }
      }
    }
    return true;
  }
  bool start_array(std::size_t) override {
    if (skipping()) {
      return open_skipped(false);
    }
    if (level_ == Level::Page && page_key_ == PageKey::Blocks) {
      level_ = Level::Blocks;
      return true;
    }
    if (level_ == Level::Top) {
      return fail("invalid type: expected struct PreviewPage");
    }
    if (level_ == Level::Blocks) {
      return fail("invalid type: expected struct PreviewBlock");
    }
    // What is left are arrays under some other key of the page or of a block: skipped when the key
    // is unknown, refused when it is known.
    const bool unknown =
        level_ == Level::Page ? page_key_ == PageKey::Unknown : block_key_ == BlockKey::Unknown;
    return unknown ? open_skipped(false) : wrong_container();
  }
  bool end_array() override {
    if (skipping()) {
      return close_skipped();
    }
    // The only array that gets here is "blocks", since others are skipped or refused, so the page
    // is the level to return to.
    level_ = Level::Page;
    return true;
  }
  bool key(string_t& name) override {
    if (skipping()) {
      // The key belongs to the innermost skipped object, whose list is the last in skipped_. With
      // {"x": [{"a": 1, "a": 2}]} the second "a" fails the read, though "x" itself is ignored.
      auto& seen = skipped_.back();
      if (std::find(seen.begin(), seen.end(), name) != seen.end()) {
        return fail(fmt::format("duplicate field `{}`", name));
      }
      seen.push_back(name);
      return true;
    }
    if (level_ == Level::Page) {
      page_key_ = key_of<PageKey>(name, kPageKeys);
      return mark(page_key_ == PageKey::Unknown, static_cast<std::size_t>(page_key_), page_seen_,
                  page_unknown_, name);
    }
    block_key_ = key_of<BlockKey>(name, kBlockKeys);
    return mark(block_key_ == BlockKey::Unknown, static_cast<std::size_t>(block_key_), block_seen_,
                block_unknown_, name);
  }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    // Called for text that is not valid JSON; the parser's message is used unless an error is
    // already set.
    if (error.empty()) {
      error = ex.what();
    }
    return false;
  }

 private:
  enum class Level { Top, Page, Blocks, Block, Done };
  enum class Value { Null, Bool, Negative, Unsigned, Float, String, Other };

  bool skipping() const { return !skipped_.empty() || skipped_arrays_ > 0; }

  // Nested values under unknown keys: objects keep their own key lists for the duplicate check.
  bool open_skipped(bool object) {
    if (object) {
      skipped_.emplace_back();
      depth_kinds_.push_back(true);
    } else {
      ++skipped_arrays_;
      depth_kinds_.push_back(false);
    }
    return true;
  }
  bool close_skipped() {
    // depth_kinds_ holds the kind of each open skipped container, because closing has to undo the
    // right one: an object drops its key list, an array lowers the count.
    if (depth_kinds_.back()) {
      skipped_.pop_back();
    } else {
      --skipped_arrays_;
    }
    depth_kinds_.pop_back();
    return true;
  }

  // Records a key and refuses its second appearance in the same object. Known keys take one bit
  // each. Unknown ones are kept by name, since the index they share, 4 for a page and 7 for a
  // block, lies past the end of the bitset.
  template <std::size_t N>
  bool mark(bool unknown, std::size_t index, std::bitset<N>& seen,
            std::vector<std::string>& unknown_seen, const std::string& name) {
    if (unknown) {
      if (std::find(unknown_seen.begin(), unknown_seen.end(), name) != unknown_seen.end()) {
        return fail(fmt::format("duplicate field `{}`", name));
      }
      unknown_seen.push_back(name);
      return true;
    }
    if (seen[index]) {
      return fail(fmt::format("duplicate field `{}`", name));
    }
    seen.set(index);
    return true;
  }

  // Keeps the first message and returns false, so a handler can end with it and stop the parser in
  // one step.
  bool fail(std::string message) {
    if (error.empty()) {
      error = std::move(message);
    }
    return false;
  }

  // An object or array where a known key wants a scalar.
  bool wrong_container() {
    const std::string_view key = level_ == Level::Page
                                     ? kPageKeys[static_cast<std::size_t>(page_key_)]
                                     : kBlockKeys[static_cast<std::size_t>(block_key_)];
    return fail(fmt::format("invalid type for `{}`: expected a scalar value", key));
  }

  // The range is that of the target type: for the 8-bit heading level 255 passes and 256 is out of
  // range. A number written 1.0, or an integer too large for 64 bits, arrives as Value::Float and
  // is refused as no integer.
  template <class T>
  bool integer(Value kind, std::string_view key, T& out) {
    if (kind == Value::Unsigned) {
      if (unsigned_ <= std::numeric_limits<T>::max()) {
        out = static_cast<T>(unsigned_);
        return true;
      }
      return fail(
          fmt::format("invalid value: integer `{}` for `{}` is out of range", unsigned_, key));
    }
    if (kind == Value::Negative) {
      return fail(
          fmt::format("invalid value: integer `{}` for `{}` is out of range", signed_, key));
    }
    return fail(fmt::format("invalid type for `{}`: expected an integer", key));
  }

  bool text(Value kind, std::string_view key, std::string& out) {
    if (kind != Value::String) {
      return fail(fmt::format("invalid type for `{}`: expected a string", key));
    }
    // Takes over the parser's string, which spares a copy of the block's HTML.
    out = std::move(*text_);
    return true;
  }

  bool scalar(Value kind) {
    // A value below a skipped container is accepted whatever its kind; only keys are checked
    // there.
    if (skipping()) {
      return true;
    }
    if (level_ == Level::Page) {
      switch (page_key_) {
        case PageKey::PageIndex:
          return integer(kind, "page_index", page.page_index);
        case PageKey::SourcePageNumber:
          return integer(kind, "source_page_number", page.source_page_number);
        case PageKey::Excluded:
          if (kind != Value::Bool) {
            return fail("invalid type for `excluded`: expected a boolean");
          }
          page.excluded = flag_;
          return true;
        case PageKey::Blocks:
          // An array would have gone to start_array, so any scalar here has the wrong type.
          return fail("invalid type: expected a sequence of PreviewBlock");
        case PageKey::Unknown:
          return true;
      }
    }
    if (level_ == Level::Block) {
      PreviewBlock& block = page.blocks.back();
      switch (block_key_) {
        case BlockKey::Id:
          return text(kind, "id", block.id);
        case BlockKey::Order:
          return integer(kind, "order", block.order);
        case BlockKey::Kind:
          return text(kind, "kind", block.kind);
        case BlockKey::PreviewHtml:
          return text(kind, "preview_html", block.preview_html);
        case BlockKey::ExportHtml:
          return text(kind, "export_html", block.export_html);
        case BlockKey::PlainText:
          return text(kind, "plain_text", block.plain_text);
        case BlockKey::HeadingLevel: {
          // null clears the level, which is how a paragraph can name the key without having one. A
          // number is read into a local first, so a refused value never reaches the block.
          if (kind == Value::Null) {
            block.heading_level.reset();
            return true;
          }
          std::uint8_t level = 0;
          if (!integer(kind, "heading_level", level)) {
            return false;
          }
          block.heading_level = level;
          return true;
        }
        case BlockKey::Unknown:
          return true;
      }
    }
    // Reached by a scalar standing directly in the array, as in "blocks": [1]. A file holding just
    // 1 gets the message about PreviewPage below.
    if (level_ == Level::Blocks) {
      return fail("invalid type: expected struct PreviewBlock");
    }
    return fail("invalid type: expected struct PreviewPage");
  }

  Level level_ = Level::Top;
  PageKey page_key_ = PageKey::Unknown;
  BlockKey block_key_ = BlockKey::Unknown;
  std::bitset<std::size(kPageKeys)> page_seen_;
  std::bitset<std::size(kBlockKeys)> block_seen_;
  std::vector<std::string> page_unknown_;
  std::vector<std::string> block_unknown_;
  // One list of keys for each open skipped object, innermost last; arrays are only counted, as
  // they have no keys.
  std::vector<std::vector<std::string>> skipped_;
  std::vector<bool> depth_kinds_;
  int skipped_arrays_ = 0;
  bool flag_ = false;
  number_integer_t signed_ = 0;
  number_unsigned_t unsigned_ = 0;
  string_t* text_ = nullptr;
};

}  // namespace

std::expected<PreviewPage, std::string> page_from_text(std::string_view text) {
  PageReader reader;
  // The parse is strict, so text after the closing brace is an error too. A page read partway is
  // dropped with the reader: the caller gets a whole page or a message.
  const bool ok = json::sax_parse(text.begin(), text.end(), &reader);
  if (!ok || !reader.error.empty()) {
    return std::unexpected(reader.error.empty() ? std::string("invalid page file") : reader.error);
  }
  return std::move(reader.page);
}

}  // namespace tessarine::pdf::preview

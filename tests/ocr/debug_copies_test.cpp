// Debug copies of OCR readings: names, place, content and failures.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "infrastructure/text/regex.hpp"
#include "ocr/mistral_ocr_debug.hpp"
#include "support/temp_dir.hpp"

namespace tessarine::ocr::mistral_ocr {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

// Sets or unsets an environment variable for the life of the object.
class ScopedEnv {
 public:
  // Keeps the pointer and not a copy of the name, so the name must outlive the object; the tests
  // pass string literals. The value before the change is copied into old_, because setenv may
  // overwrite or free the text that getenv points to. An empty optional as value removes the
  // variable instead of setting it to an empty string.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      old_ = old;
    }
    value ? setenv(name, value->c_str(), 1) : unsetenv(name);
  }
  // A variable that did not exist before is removed again, so that later tests see it as missing
  // and not as empty.
  ~ScopedEnv() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Moves the whole process into another directory and back again at the end of the scope. Declare
// it after the TempDir it enters: locals are destroyed in reverse order, so the process has left
// the directory before the TempDir goes.
class ScopedCwd {
 public:
  // old_ is initialised before the body runs, so it holds the directory from before the move.
  explicit ScopedCwd(const fs::path& to) : old_(fs::current_path()) { fs::current_path(to); }
  ~ScopedCwd() { fs::current_path(old_); }

 private:
  fs::path old_;
};

// Gives an equal value on each call, so a test can save one sample and work out the expected text
// from another.
MistralOcrResponse sample() {
  MistralOcrResponse response;
  response.pages.push_back({0, "Hello", {}, OcrPageDimensions{10, 20, std::nullopt}});
  return response;
}

TEST(DebugCopyName, KeepsLettersNumbersAndHyphens) {
  struct Case {
    const char* name;
    const char* want;
  };
  // Each refused character becomes one underscore, and runs are not merged: ": " gives "__" and
  // "../../" gives six. The unit is the character and not the byte, so the four-byte emoji gives a
  // single "_", as does the stray byte 0xFF. Numbers include forms such as "Ⅻ" and "½".
  for (Case c : {Case{"Été 2024: Vol. 1", "Été_2024__Vol__1"}, Case{"", ""}, Case{"a_b-c", "a_b-c"},
                 Case{"../../etc/passwd", "______etc_passwd"}, Case{"٣ Ⅻ ½ 東京", "٣_Ⅻ_½_東京"},
                 Case{"tab\there😀", "tab_here_"}, Case{"bad\xff", "bad_"}}) {
    EXPECT_EQ(sanitize_debug_name(c.name), c.want) << c.name;
  }
}

TEST(DebugCopies, WriteBothCopiesUnderTheDataDirectory) {
  TempDir data;
  ScopedEnv xdg("XDG_DATA_HOME", data.path().string());
  fs::path directory = data / "Halvenor" / "Tessarine" / "debug" / "mistral_ocr";
  EXPECT_EQ(debug_copy_directory(), directory);

  auto json_path = save_mistral_json_response(sample(), "Été 2024: Vol. 1");
  ASSERT_TRUE(json_path) << json_path.error().display();
  EXPECT_EQ(json_path->parent_path(), directory);
  // The time of saving can't be known here, so only its shape is checked: eight digits, an
  // underscore and six digits.
  infrastructure::Regex json_name(R"(^Été_2024__Vol__1_\d{8}_\d{6}_response\.json$)");
  EXPECT_TRUE(json_name.is_match(json_path->filename().string())) << *json_path;
  EXPECT_EQ(testing::read_text_file(*json_path), *write_mistral_ocr_response(sample()));

  auto md_path = save_mistral_debug_output("<!--TESSARINE_PAGE:0-->\nHello", "");
  ASSERT_TRUE(md_path);
  // An empty name still leaves its separator, hence the leading underscore.
  infrastructure::Regex md_name(R"(^_\d{8}_\d{6}\.md$)");
  EXPECT_TRUE(md_name.is_match(md_path->filename().string())) << *md_path;
  EXPECT_EQ(testing::read_text_file(*md_path), "<!--TESSARINE_PAGE:0-->\nHello");
}

TEST(DebugCopies, FallBackToHomeThenToTheWorkingDirectory) {
  TempDir place;
  ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  {
    ScopedEnv home("HOME", place.path().string());
    // Without XDG_DATA_HOME the data directory is ~/.local/share.
    EXPECT_EQ(debug_copy_directory(), place / ".local/share/Halvenor/Tessarine/debug/mistral_ocr");
  }
  // The inner scope has ended, so HOME has its first value back and this object saves that one,
  // not the temporary path.
  ScopedEnv home("HOME", std::nullopt);
  ScopedCwd cwd(place.path());
  // Compared with current_path() and not with place, because the system may report the same
  // directory under another spelling when the path to it has symbolic links.
  EXPECT_EQ(debug_copy_directory(), fs::current_path() / "debug" / "mistral_ocr");
  auto path = save_mistral_debug_output("x", "t");
  ASSERT_TRUE(path) << path.error().display();
  EXPECT_TRUE(fs::exists(place / "debug" / "mistral_ocr" / path->filename()));
}

TEST(DebugCopies, ReportFailuresWithTheirTexts) {
  TempDir data;
  ScopedEnv xdg("XDG_DATA_HOME", data.path().string());
  // A file where the directory should be.
  testing::write_text_file(data / "Halvenor" / "Tessarine" / "debug", "in the way");
  auto json = save_mistral_json_response(sample(), "t");
  ASSERT_FALSE(json);
  EXPECT_TRUE(json.error().display().starts_with(
      "File operation error: Failed to create debug directory: "))
      << json.error().display();
  auto md = save_mistral_debug_output("x", "t");
  ASSERT_FALSE(md);
  // Both kinds of copy fail at the same step, creating the directory, so their errors are equal.
  EXPECT_EQ(md.error(), json.error());

  // Text that is not UTF-8 cannot be written as JSON.
  fs::remove(data / "Halvenor" / "Tessarine" / "debug");
  MistralOcrResponse broken = sample();
  // The byte 0xFF occurs nowhere in valid UTF-8. The blocking file had to go first, or the
  // directory error would hide this one.
  broken.pages[0].markdown = "\xff";
  auto serialised = save_mistral_json_response(broken, "t");
  ASSERT_FALSE(serialised);
  EXPECT_TRUE(serialised.error().display().starts_with(
      "Internal Error: Failed to serialize OCR response: "));
}

}  // namespace
}  // namespace tessarine::ocr::mistral_ocr

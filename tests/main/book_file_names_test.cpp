// Books that share a title, through the real commands and wiring: direct conversions and preview
// exports over a generated PDF, OCR read by a fake Mistral API on 127.0.0.1, a real database.
// Each book keeps its own file: a name that another book (or the user) holds gets " (2)",
// " (3)", …; a session's re-export replaces its own file unless another book names it now;
// deleting a library entry with its file leaves a file that another entry still names.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "epub_test_support.hpp"
#include "infrastructure/settings.hpp"
#include "support/database_fixture.hpp"
#include "support/exfat_folder.hpp"
#include "support/fake_job_api.hpp"
#include "support/fake_mistral_api.hpp"
#include "support/pdfium_env.hpp"
#include "support/picture_pdf.hpp"
#include "support/temp_dir.hpp"
#include "support/wired_commands.hpp"

namespace tessarine::app {
namespace {

namespace fs = std::filesystem;
using converter::epub_testing::chapter_text;
using nlohmann::json;
using testing::read_text_file;

// The words that mark book `n` in its text: every OCR reading gets the next number.
std::string marker(int n) {
  return fmt::format("Marker{}Words", n);
}

// Every book of the tests is titled "notes", as the interface proposes for notes.pdf.
class BookFileNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::use_bundled_pdfium();
    testing::write_picture_pdf(pdf_, std::vector<testing::PicturePage>(2));
    mistral_.on(testing::kOcrRoute, [this](const httplib::Request& request) {
      const auto body = json::parse(request.body);
      const int book = ++readings_;
      ocr::mistral_ocr::MistralOcrResponse reading;
      for (std::uint32_t index : body["pages"].get<std::vector<std::uint32_t>>()) {
        auto page = testing::ocr_page_for(testing::PicturePage{}, index);
        page.markdown = fmt::format("# Notes\n\nThese are the {} of page {}.", marker(book), index);
        reading.pages.push_back(std::move(page));
      }
      return testing::FakeReply{.status = 200, .body = ocr::mistral_ocr::to_json(reading).dump()};
    });
    infrastructure::UserSettings user_settings;
    user_settings.output_directory = books_.string();
    settings_ =
        std::make_shared<infrastructure::UserSettingsState>(dir_ / "settings.json", user_settings);
    ASSERT_TRUE(settings_->save_mistral_api_key("sk-direct-key"));
    commands_.emplace(database_.shared(), settings_, maker_.config());
  }

  std::pair<bool, json> call(const char* command, json arguments) {
    return commands_->call(command, std::move(arguments));
  }

  json pdf_request(const std::string& title = "notes") const {
    return {{"pdf_path", pdf_.string()},
            {"ebook_title", title},
            {"start_page", 1},
            {"end_page", 2},
            {"render_formulas", false}};
  }

  // The history row that the last command added.
  std::string new_history_id() {
    std::string found;
    const auto rows = database_.db().get_conversion_history(std::nullopt);
    EXPECT_TRUE(rows);
    for (const auto& row : rows.value()) {
      if (!known_history_.contains(row.id)) {
        EXPECT_TRUE(found.empty()) << "one new history row per conversion";
        found = row.id;
      }
    }
    known_history_.insert(found);
    return found;
  }

  std::optional<std::string> library_path_of(const std::string& history_id) {
    return database_.scalar_text(fmt::format(
        "SELECT file_path FROM ebooks_library WHERE conversion_history_id = '{}'", history_id));
  }

  void write_books_to(const fs::path& folder) {
    books_ = folder;
    ASSERT_TRUE(settings_->modify([&](infrastructure::UserSettings& settings) {
      settings.output_directory = folder.string();
    }));
  }

  // The history row and the library rows of one book, as the list commands answer them.
  json rows_of(const std::string& history_id) {
    json rows = {{"history", json::array()}, {"library", json::array()}};
    const auto [history_ok, history] = call("get_conversion_history", json::object());
    const auto [library_ok, library] = call("get_ebooks_library", json::object());
    EXPECT_TRUE(history_ok && library_ok) << history.dump() << library.dump();
    for (const json& row : history) {
      if (row["id"] == history_id) {
        rows["history"].push_back(row);
      }
    }
    for (const json& row : library) {
      if (row["conversion_history_id"] == history_id) {
        rows["library"].push_back(row);
      }
    }
    return rows;
  }

  // A preview of "notes" is exported to `shelf`; the user deletes that book, and a direct
  // conversion titled `conversion_title`, writing into `conversion_folder` (`shelf` or a way to
  // it), takes the freed name; `after_conversion` runs; the preview is exported again. The
  // conversion's file and rows stay as they were, and the preview's book takes "notes (2).epub".
  // `shelf` then holds exactly `names`.
  void reexport_after_a_conversion_took_the_name(const fs::path& shelf,
                                                 const fs::path& conversion_folder,
                                                 const std::string& conversion_title,
                                                 const std::function<void()>& after_conversion,
                                                 const std::set<std::string>& names) {
    write_books_to(shelf);
    const auto [prepared, summary] = call("prepare_pdf_preview", {{"request", pdf_request()}});
    ASSERT_TRUE(prepared) << summary.dump();
    const json session = {{"request", {{"session_id", summary["session_id"]}}}};
    const std::string exported_history = new_history_id();
    const auto [exported, first] = call("finalize_pdf_preview", session);
    ASSERT_TRUE(exported) << first.dump();
    ASSERT_EQ(first["filename"], "notes.epub");
    fs::remove(shelf / "notes.epub");

    write_books_to(conversion_folder);
    const auto [converted, second] =
        call("convert_pdf_to_epub", {{"request", pdf_request(conversion_title)}});
    ASSERT_TRUE(converted) << second.dump();
    const std::string converted_history = new_history_id();
    const std::string converted_name = conversion_title + ".epub";
    ASSERT_EQ(second["file_path"], (conversion_folder / converted_name).string());
    const fs::path converted_file = shelf / converted_name;
    const std::string converted_bytes = read_text_file(converted_file);
    const json converted_rows = rows_of(converted_history);
    if (after_conversion) {
      after_conversion();
    }

    write_books_to(shelf);
    const auto [again, third] = call("finalize_pdf_preview", session);
    ASSERT_TRUE(again) << third.dump();
    const fs::path renamed = shelf / "notes (2).epub";
    EXPECT_EQ(third["filename"], "notes (2).epub");
    EXPECT_EQ(third["file_path"], renamed.string());

    // The conversion's file and rows are as it left them.
    EXPECT_EQ(read_text_file(converted_file), converted_bytes);
    EXPECT_EQ(rows_of(converted_history), converted_rows);
    // The exported book's rows name its new file, which holds its own text.
    const json exported_rows = rows_of(exported_history);
    ASSERT_EQ(exported_rows["history"].size(), 1U);
    ASSERT_EQ(exported_rows["library"].size(), 1U);
    EXPECT_EQ(exported_rows["history"][0]["file_path"], renamed.string());
    EXPECT_EQ(exported_rows["history"][0]["filename"], "notes (2).epub");
    EXPECT_EQ(exported_rows["library"][0]["file_path"], renamed.string());
    EXPECT_EQ(exported_rows["library"][0]["filename"], "notes (2).epub");
    EXPECT_NE(chapter_text(renamed).find(marker(1)), std::string::npos);
    EXPECT_NE(chapter_text(converted_file).find(marker(2)), std::string::npos);
    EXPECT_EQ(testing::entry_names(shelf), names);

    database_.exec("DELETE FROM ebooks_library; DELETE FROM conversion_history;");
    known_history_.clear();
    readings_ = 0;
  }

  testing::TempDir dir_;
  const fs::path pdf_ = dir_ / "notes.pdf";
  fs::path books_ = dir_ / "books";
  testing::DatabaseFixture database_;
  testing::FakeJobApi maker_;
  testing::FakeMistralApi mistral_;
  std::shared_ptr<infrastructure::UserSettingsState> settings_;
  std::unique_ptr<testing::ScopedEnv> mistral_env_ = mistral_.use_as_mistral();
  std::atomic<int> readings_ = 0;
  std::optional<testing::WiredCommands> commands_;
  std::set<std::string> known_history_;
};

// What a step does to book `book` (numbered from 1 in the order the books first appear).
enum class Action {
  Convert,         // a direct conversion: always a new book
  Export,          // the preview session of the book, prepared at its first export
  DeleteWithFile,  // its library entry deleted with its file
};

struct Step {
  Action action;
  int book;
  std::string file;  // the file name the step answers (none for a deletion)
};

struct NamingCase {
  std::string name;
  std::map<std::string, std::string> user_files;  // in the output folder before the first step
  std::vector<Step> steps;
};

TEST_F(BookFileNamesTest, EveryBookKeepsItsOwnFileUnderTheFirstFreeName) {
  const NamingCase cases[] = {
      {"two conversions and an export of one title, the export made again",
       {},
       {{Action::Convert, 1, "notes.epub"},
        {Action::Convert, 2, "notes (2).epub"},
        {Action::Export, 3, "notes (3).epub"},
        {Action::Export, 3, "notes (3).epub"}}},
      {"a file of the user's own keeps its name, and numbered names are kept on re-export",
       {{"notes.epub", "my own notes"}, {"notes (3).epub", "another file of mine"}},
       {{Action::Export, 1, "notes (2).epub"},
        {Action::Convert, 2, "notes (4).epub"},
        {Action::Export, 1, "notes (2).epub"}}},
      {"a session keeps its numbered name when the lower one is freed",
       {},
       {{Action::Convert, 1, "notes.epub"},
        {Action::Export, 2, "notes (2).epub"},
        {Action::DeleteWithFile, 1, ""},
        {Action::Export, 2, "notes (2).epub"}}},
  };
  std::vector<fs::path> books;  // every book written, for one epubcheck run
  int folder = 0;
  for (const NamingCase& c : cases) {
    SCOPED_TRACE(c.name);
    write_books_to(dir_ / fmt::format("books {}", ++folder));
    fs::create_directories(books_);
    for (const auto& [name, text] : c.user_files) {
      testing::write_text_file(books_ / name, text);
    }
    std::map<int, std::string> history_of;  // book -> its history row
    std::map<int, std::string> session_of;  // book -> its preview session
    std::map<int, std::string> file_of;     // book -> the file it last answered
    for (const Step& step : c.steps) {
      SCOPED_TRACE(fmt::format("book {} -> {}", step.book, step.file));
      if (step.action == Action::DeleteWithFile) {
        const auto entry = database_.scalar_text(
            fmt::format("SELECT id FROM ebooks_library WHERE conversion_history_id = '{}'",
                        history_of.at(step.book)));
        ASSERT_TRUE(entry);
        const auto [ok, answer] =
            call("delete_ebook_from_library", {{"ebookId", *entry}, {"deleteFile", true}});
        ASSERT_TRUE(ok) << answer.dump();
        file_of.erase(step.book);
        continue;
      }
      json answer;
      if (step.action == Action::Convert) {
        const auto [ok, converted] = call("convert_pdf_to_epub", {{"request", pdf_request()}});
        ASSERT_TRUE(ok) << converted.dump();
        answer = converted;
        history_of[step.book] = new_history_id();
      } else {
        if (!session_of.contains(step.book)) {
          const auto [ok, summary] = call("prepare_pdf_preview", {{"request", pdf_request()}});
          ASSERT_TRUE(ok) << summary.dump();
          session_of[step.book] = summary["session_id"].get<std::string>();
          history_of[step.book] = new_history_id();
        }
        const auto [ok, exported] =
            call("finalize_pdf_preview", {{"request", {{"session_id", session_of[step.book]}}}});
        ASSERT_TRUE(ok) << exported.dump();
        answer = exported;
      }
      const fs::path expected = books_ / step.file;
      EXPECT_EQ(answer["filename"], step.file);
      EXPECT_EQ(answer["file_path"], expected.string());
      // The book is recorded under the name it took.
      const std::string& history = history_of[step.book];
      EXPECT_EQ(database_.scalar_text(fmt::format(
                    "SELECT file_path FROM conversion_history WHERE id = '{}'", history)),
                expected.string());
      EXPECT_EQ(database_.scalar_text(fmt::format(
                    "SELECT filename FROM conversion_history WHERE id = '{}'", history)),
                step.file);
      EXPECT_EQ(library_path_of(history), expected.string());
      file_of[step.book] = step.file;
    }

    // Exactly the user's files and each remaining book's file are there, each holding its own.
    std::vector<std::string> expected_files;
    for (const auto& [name, text] : c.user_files) {
      expected_files.push_back(name);
      EXPECT_EQ(read_text_file(books_ / name), text) << name;
    }
    for (const auto& [book, name] : file_of) {
      expected_files.push_back(name);
      const fs::path path = books_ / name;
      books.push_back(path);
      const std::string text = chapter_text(path);
      // Each book is read once through OCR, in the order the books first appear.
      for (int other = 1; other <= readings_; ++other) {
        EXPECT_EQ(text.find(marker(other)) != std::string::npos, other == book)
            << name << " and the words of reading " << other;
      }
    }
    EXPECT_EQ(testing::entry_names(books_),
              std::set<std::string>(expected_files.begin(), expected_files.end()));
    EXPECT_EQ(database_.scalar_int("SELECT COUNT(DISTINCT file_path) FROM ebooks_library"),
              database_.scalar_int("SELECT COUNT(*) FROM ebooks_library"))
        << "no two library entries name one file";

    database_.exec("DELETE FROM ebooks_library; DELETE FROM conversion_history;");
    known_history_.clear();
    readings_ = 0;
  }
  converter::epub_testing::expect_only_allowed_epubcheck_messages(books);
}

// The user removes a preview's book, and a direct conversion of the same title takes the freed
// name: that file is the conversion's now, also when its folder is reached by another path or its
// name differs in case on a folder that folds case.
TEST_F(BookFileNamesTest, AReExportLeavesTheFileThatAnotherBookNowNames) {
  struct Case {
    std::string name;
    bool conversion_through_link;  // the conversion writes into the folder through a link to it
    std::string conversion_title;
    // "notes.epub" linked to the conversion's "Notes.epub": two names of one file, as a folder
    // that folds case shows them.
    bool names_one_file = false;
  };
  const Case cases[] = {
      {"the folder by the same path", false, "notes"},
      {"the folder through a link", true, "notes"},
      {"a name that differs in case, one file under both names", false, "Notes", true},
  };
  std::vector<fs::path> books;  // every book written, for one epubcheck run
  int folder = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path shelf = dir_ / fmt::format("shelf {}", ++folder);
    const fs::path link = dir_ / fmt::format("link {}", folder);
    fs::create_directories(shelf);
    fs::create_directory_symlink(shelf, link);
    const std::string converted_name = c.conversion_title + ".epub";
    std::set<std::string> names = {"notes (2).epub", converted_name};
    if (c.names_one_file) {
      names.insert("notes.epub");
    }
    reexport_after_a_conversion_took_the_name(
        shelf, c.conversion_through_link ? link : shelf, c.conversion_title,
        [&] {
          if (c.names_one_file) {
            fs::create_hard_link(shelf / converted_name, shelf / "notes.epub");
          }
        },
        names);
    books.push_back(shelf / "notes (2).epub");
    books.push_back(shelf / converted_name);
  }
  converter::epub_testing::expect_only_allowed_epubcheck_messages(books);
}

// The same on an exFAT file system, as on a memory card or an e-reader, where "notes.epub" and
// "Notes.epub" name one file.
TEST_F(BookFileNamesTest, AReExportLeavesTheFileThatAnotherBookNamesOnAFolderThatFoldsCase) {
  auto card = testing::ExfatFolder::mount(dir_ / "card.img", dir_ / "card");
  if (!card) {
    GTEST_SKIP() << "no exFAT folder here: " << card.error();
  }
  for (bool conversion_through_link : {false, true}) {
    SCOPED_TRACE(conversion_through_link ? "the folder through a link" : "the folder by its path");
    const std::string name = conversion_through_link ? "through link" : "by path";
    const fs::path shelf = (*card)->path() / name;
    const fs::path link = dir_ / name;
    fs::create_directories(shelf);
    fs::create_directory_symlink(shelf, link);
    reexport_after_a_conversion_took_the_name(shelf, conversion_through_link ? link : shelf,
                                              "Notes", {}, {"notes (2).epub", "Notes.epub"});
  }
}

// An earlier version let books of one title share a file; their library entries still do.
TEST_F(BookFileNamesTest, ADeleteWithItsFileKeepsAFileThatAnotherEntryNames) {
  const auto [ok, converted] = call("convert_pdf_to_epub", {{"request", pdf_request()}});
  ASSERT_TRUE(ok) << converted.dump();
  const fs::path book = books_ / "notes.epub";
  ASSERT_EQ(converted["file_path"], book.string());
  const std::string first = *database_.scalar_text("SELECT id FROM ebooks_library");
  const std::string second =
      *database_.db().add_ebook_to_library("notes", "pdf", book.string(), "notes.epub", {});
  const std::string unrelated_path = (books_ / "other.epub").string();
  testing::write_text_file(unrelated_path, "another book");
  const std::string unrelated =
      *database_.db().add_ebook_to_library("other", "pdf", unrelated_path, "other.epub", {});

  struct Deletion {
    std::string entry;
    json answer;
    bool file_stays;
  };
  const Deletion deletions[] = {
      {first,
       "Ebook deleted from library successfully; the file was kept because another library "
       "entry uses it",
       true},
      {second, "Ebook deleted from library successfully", false},
  };
  for (const Deletion& deletion : deletions) {
    SCOPED_TRACE(deletion.entry);
    const auto [deleted, answer] =
        call("delete_ebook_from_library", {{"ebookId", deletion.entry}, {"deleteFile", true}});
    ASSERT_TRUE(deleted) << answer.dump();
    EXPECT_EQ(answer, deletion.answer);
    EXPECT_EQ(fs::exists(book), deletion.file_stays);
    EXPECT_FALSE(database_.scalar_int(
        fmt::format("SELECT 1 FROM ebooks_library WHERE id = '{}'", deletion.entry)));
  }
  EXPECT_EQ(read_text_file(unrelated_path), "another book");
  EXPECT_EQ(database_.scalar_text("SELECT id FROM ebooks_library"), unrelated);
}

}  // namespace
}  // namespace tessarine::app

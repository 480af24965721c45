// The safe render size for OCR page sizes, and the parser's page count with its command texts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <limits>
#include <string>

#include "pdf/page_count_command.hpp"
#include "pdf/page_renderer.hpp"
#include "pdf/pdf_utils.hpp"
#include "support/child_process.hpp"
#include "support/pdf_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace tessarine::pdf {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

// The largest 32-bit value makes wrapped arithmetic visible. In 32 bits kMax * kMax wraps to 1,
// which would pass for a tiny page, so the rows built on it hold only if the pixel count is
// computed in a wider type.
constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();

TEST(CalculateSafeRenderSize, DoublesScalesOrRefuses) {
  struct Case {
    std::uint32_t width, height;
    std::uint32_t want_width, want_height;  // 0 x 0: an error is expected
    const char* error;
  };
  // The rows follow a limit of 40,000,000 pixels. A page is doubled when that fits, with the limit
  // itself included. Otherwise it is scaled by sqrt(limit / pixels) and rounded down: 5000x5000
  // has 25,000,000 pixels, the factor is about 1.2649, and 6324.55 becomes 6324. A page already
  // over the limit at its own size, such as 8000x6000 with 48,000,000 pixels, is refused.
  const Case cases[] = {
      {1700, 2200, 3400, 4400, nullptr},
      {2500, 4000, 5000, 8000, nullptr},  // doubled size exactly 40,000,000 pixels
      {5000, 5000, 6324, 6324, nullptr},  // scaled by 1.265
      {1, 30'000'000, 1, 34'641'016, nullptr},
      {8000, 6000, 0, 0,
       "Processing error: Page dimensions (8000x6000) exceed 1x render memory limit"},
      {kMax, kMax, 0, 0,
       "Processing error: Page dimensions (4294967295x4294967295) exceed 1x render memory limit"},
      {kMax, 1, 0, 0,
       "Processing error: Page dimensions (4294967295x1) exceed 1x render memory limit"},
      {0, 100, 0, 0, "Processing error: Mistral dimensions cannot be zero"},
      {100, 0, 0, 0, "Processing error: Mistral dimensions cannot be zero"},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, since the assertions below are shared by the whole
    // table.
    SCOPED_TRACE(::testing::PrintToString(c.width) + "x" + ::testing::PrintToString(c.height));
    auto size = calculate_safe_render_size(c.width, c.height);
    if (c.error != nullptr) {
      ASSERT_FALSE(size);
      EXPECT_EQ(size.error().display(), c.error);
    } else {
      ASSERT_TRUE(size) << size.error().display();
      EXPECT_EQ(*size, std::pair(c.want_width, c.want_height));
    }
  }
}

TEST(PdfPageCount, AnswersTheCountOfAGeneratedFile) {
  TempDir dir;
  // Four pages are written so that the answer 4 can only come from reading the file.
  testing::write_pdf(dir / "four.pdf", testing::numbered_pages(4));
  auto answer = commands::get_pdf_page_count((dir / "four.pdf").string());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, nlohmann::json(4));
}

TEST(PdfPageCount, BadFilesAnswerTheParserFailureText) {
  TempDir dir;
  testing::write_pdf(dir / "good.pdf", testing::numbered_pages(2));
  // The command takes a path and no password, so a file locked with a user password must end in
  // the failure text.
  testing::encrypt_pdf(dir / "good.pdf", dir / "locked.pdf", "user-secret");
  testing::write_text_file(dir / "empty.pdf", "");
  testing::write_text_file(dir / "notes.pdf", "just some notes, not a PDF\n");
  // The text is built in layers: the command's own lead, then the error kind as display() prints
  // it, then the detail, which starts with the Chinese words. The tests below that call pdf_utils
  // directly see only the inner layers.
  const std::string prefix = "Failed to get PDF page count: Processing error: 读取 PDF 失败: ";
  // Nothing writes missing.pdf, so a path that does not exist is held to the same prefix as
  // unreadable content.
  for (const char* name : {"empty.pdf", "notes.pdf", "locked.pdf", "missing.pdf"}) {
    auto answer = commands::get_pdf_page_count((dir / name).string());
    ASSERT_FALSE(answer) << name;
    EXPECT_TRUE(answer.error().starts_with(prefix)) << answer.error();
    EXPECT_GT(answer.error().size(), prefix.size()) << "the parser's reason follows";
  }
}

TEST(PdfPageCount, FilesThatAreNoRegularFilesAreRefusedAtOnce) {
  TempDir dir;
  // Opening a FIFO for reading blocks until a writer appears, and this one has no writer. The
  // count must therefore be refused from the file type, before an ordinary open.
  ASSERT_EQ(::mkfifo((dir / "pipe.pdf").c_str(), 0600), 0);
  for (const fs::path& path : {dir / "pipe.pdf", fs::path("/dev/zero")}) {
    // Before, a FIFO never answered and /dev/zero was read until memory ran out.
    auto answer = testing::run_in_bounded_child([&] {
      // The call runs in a child process, so a hang or runaway memory use costs only the child and
      // shows up as an empty answer. The child hands back a single string, hence the count is
      // dumped to text.
      auto count = commands::get_pdf_page_count(path.string());
      return count ? count->dump() : count.error();
    });
    ASSERT_TRUE(answer) << path << " did not answer";
    EXPECT_EQ(*answer,
              "Failed to get PDF page count: Processing error: 读取 PDF 失败: Not a regular file");
  }
}

TEST(PdfPageCount, DamagedFilesAreRepairedOrRefusedButNeverCrash) {
  TempDir dir;
  testing::write_pdf(dir / "good.pdf", testing::numbered_pages(3));
  std::string bytes = testing::read_text_file(dir / "good.pdf");
  // The cuts leave little more than the header, a third, half, and all but the last 30 bytes,
  // where a PDF keeps the pointer to its cross-reference table. The first value is spelled as
  // std::size_t because the list needs one element type.
  for (std::size_t cut : {std::size_t{9}, bytes.size() / 3, bytes.size() / 2, bytes.size() - 30}) {
    testing::write_text_file(dir / "cut.pdf", bytes.substr(0, cut));
    auto count = pdf_utils::get_pdf_page_count(dir / "cut.pdf");
    if (count) {
      // A repair may lose pages but cannot invent any, so the three original pages are the upper
      // bound.
      EXPECT_LE(*count, 3u);
    } else {
      EXPECT_TRUE(count.error().detail().starts_with("读取 PDF 失败: "));
    }
  }
}

TEST(PdfPageCount, ACountThatIsNoCountIsRefused) {
  TempDir dir;
  fs::path file = dir / "negative.pdf";
  testing::write_pdf(file, testing::numbered_pages(1));
  // Only the count stored in the page tree is changed. The file still opens, and the refusal has
  // to come from checking the number itself before it is turned into an unsigned count.
  testing::set_page_tree_count(file, -4);
  auto count = pdf_utils::get_pdf_page_count(file);
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error().display(), "Processing error: 读取 PDF 失败: invalid page count -4");
}

}  // namespace
}  // namespace tessarine::pdf

// Fetching a page with its images inlined, saving an edited page, finding a page by number.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "pdf/preview/page_access.hpp"
#include "pdf/preview/preview_fixture.hpp"
#include "pdf/preview/session_files.hpp"
#include "support/temp_dir.hpp"

namespace tessarine::pdf::preview {
namespace {

namespace fs = std::filesystem;
using tessarine::testing::write_text_file;

// Every test here starts from its own three-page session on disk. Tests change page 0 freely,
// because the next test builds its session again.
class PageAccessTest : public ::testing::Test {
 protected:
  // The session is written first because its ID leads to the directory that the image files go
  // into. The file contents are three bytes long, so their Base64 is four characters without
  // padding and easy to check by hand: "JPG" becomes "SlBH".
  void SetUp() override {
    auto pages = testing::pages_of({"one", "two", "three"});
    // pages_of numbers the pages 1, 2, 3; this turns them into 1, 7, 7. The lookup test needs the
    // duplicate, and it needs 8 to stay unused.
    pages[1].source_page_number = 7;
    pages[2].source_page_number = 7;
    id_ = store_.write_session(std::move(pages));
    dir_ = store_.session_dir(id_);
    write_text_file(dir_ / "images" / "a&b.png", "PNG");  // Base64 "UE5H"
    write_text_file(dir_ / "images" / "pic.bmp", "BMP");
    write_text_file(dir_ / "cover" / "cover.jpg", "JPG");
    // This file sits beside the session directory, not in it. It really exists, so an image path
    // that leads to it is left alone because of where it points and not because the file is
    // missing.
    write_text_file(dir_.parent_path() / "outside.png", "OUT");
    fs::create_symlink(dir_.parent_path() / "outside.png", dir_ / "images" / "link.png");
  }

  // The load result is dereferenced unchecked, so `index` must name a stored page. For a bad
  // index, load a good page and change its page_index afterwards.
  SavePreviewPageRequest stored(std::uint64_t index) {
    return {id_, *load_page_canonical(id_, index)};
  }
  // An empty string stands for success, which lets the case tables write "" for a page that should
  // be saved.
  std::string save_error(SavePreviewPageRequest request) {
    const auto saved = save_preview_page(std::move(request));
    return saved ? "" : saved.error().display();
  }

  // Held as a member so that its data home is there before SetUp writes into it and lasts until
  // the test is over.
  testing::PreviewStoreTest store_;
  std::string id_;
  fs::path dir_;
};

// The same HTML goes into both fields of block 0, is saved, and is read back through
// get_preview_page. Comparing both fields shows that inlining touches the preview copy alone.
TEST_F(PageAccessTest, LocalImagesBecomeDataUrlsAndEverythingElseStaysAsWritten) {
  struct Case {
    std::string html;
    std::string shown;
  };
  // The first three cases are inlined: the original path moves to data-export-src with "&" written
  // as "&amp;", and a leading "./" is kept. The others must come back unchanged: paths with "..",
  // even one that ends up inside images, an absolute path, a directory, a missing file, a link
  // leading outside, a .bmp that does exist, and a remote address.
  const Case cases[] = {
      {R"(<img src="images/a&b.png" alt="x" />)",
       R"(<img src="data:image/png;base64,UE5H" data-export-src="images/a&amp;b.png" alt="x" />)"},
      {"<img src='./images/a&b.png'>",
       R"(<img src="data:image/png;base64,UE5H" data-export-src="./images/a&amp;b.png">)"},
      {R"(<img src="cover/cover.jpg">)",
       R"(<img src="data:image/jpeg;base64,SlBH" data-export-src="cover/cover.jpg">)"},
      {R"(<img src="../outside.png">)", R"(<img src="../outside.png">)"},
      {R"(<img src="images/../images/a&b.png">)", R"(<img src="images/../images/a&b.png">)"},
      {R"(<img src="/etc/passwd">)", R"(<img src="/etc/passwd">)"},
      {R"(<img src="images">)", R"(<img src="images">)"},
      {R"(<img src="images/missing.png">)", R"(<img src="images/missing.png">)"},
      {R"(<img src="images/link.png">)", R"(<img src="images/link.png">)"},
      {R"(<img src="images/pic.bmp">)", R"(<img src="images/pic.bmp">)"},
      {R"(<img src="https://example.com/a.png">)", R"(<img src="https://example.com/a.png">)"},
  };
  for (const Case& c : cases) {
    auto page = *load_page_canonical(id_, 0);
    page.blocks[0].preview_html = c.html;
    page.blocks[0].export_html = c.html;
    ASSERT_TRUE(save_page_canonical(id_, page));
    auto shown = get_preview_page(id_, 0);
    ASSERT_TRUE(shown) << shown.error().display();
    EXPECT_EQ(shown->blocks[0].preview_html, c.shown) << c.html;
    EXPECT_EQ(shown->blocks[0].export_html, c.html);
  }
}

// Three pages give the valid indexes 0 to 2, so 3 is the first one refused. UINT64_MAX would wrap
// to 0 if a bounds check added one to it.
TEST_F(PageAccessTest, PageIndexesOutsideTheSessionAreRefused) {
  EXPECT_EQ(get_preview_page(id_, 3).error().display(),
            "Bad Request: Preview page is out of range");
  EXPECT_FALSE(get_preview_page(id_, UINT64_MAX));
  // The request is a valid stored page with just its index changed, so nothing else can explain
  // the refusal.
  auto request = stored(2);
  request.page.page_index = 3;
  EXPECT_EQ(save_error(request), "Bad Request: Preview page is out of range");
  // A refused save must not leave a new page file behind.
  EXPECT_FALSE(fs::exists(dir_ / "pages" / "page_00003.json"));
  EXPECT_EQ(get_preview_page("../etc", 0).error().display(),
            "Bad Request: Invalid preview session ID");
}

// Each case edits the stored page 0, saves it, and checks both the answer and what is on disk
// afterwards. The refusals cover changed block structure and active content; the accepted cases
// near the end hold text that merely talks about such markup.
TEST_F(PageAccessTest, SavedPagesMustKeepTheirBlocksAndCleanHtml) {
  struct Case {
    const char* name;
    std::function<void(PreviewPage&)> change;
    const char* error;  // empty: saved
  };
  auto two_blocks = [](PreviewPage& page) {
    page.blocks.push_back(testing::paragraph(0, 1, "added"));
  };
  const Case cases[] = {
      {"excluded", [](PreviewPage& p) { p.excluded = true; }, ""},
      {"image data in preview",
       [](PreviewPage& p) { p.blocks[0].preview_html = R"(<img src="data:image/png;base64,AA">)"; },
       ""},
      {"upper-case data prefix",
       [](PreviewPage& p) { p.blocks[0].export_html = R"(<img src="DATA:IMAGE/png;base64,AA">)"; },
       ""},
      {"block added", two_blocks, "Bad Request: Preview block count changed"},
      {"block renamed", [](PreviewPage& p) { p.blocks[0].id = "page-0-block-9"; },
       "Bad Request: Preview block identity changed"},
      {"order changed", [](PreviewPage& p) { p.blocks[0].order = 1; },
       "Bad Request: Preview block identity changed"},
      {"script", [](PreviewPage& p) { p.blocks[0].export_html = "<SCRIPT>x</SCRIPT>"; },
       "Bad Request: Invalid preview block content"},
      {"image data in export",
       [](PreviewPage& p) { p.blocks[0].export_html = R"(<img src="data:image/png;base64,AA">)"; },
       "Bad Request: Invalid preview block content"},
      {"onclick", [](PreviewPage& p) { p.blocks[0].preview_html = "<p onclick=\"x()\">a</p>"; },
       "Bad Request: Invalid preview block content"},
      {"slash handler", [](PreviewPage& p) { p.blocks[0].export_html = "<img/onerror=x>"; },
       "Bad Request: Invalid preview block content"},
      // The sanitiser's patterns see no match in text that is not UTF-8; the parser still does.
      {"script in text that is not UTF-8",
       [](PreviewPage& p) { p.blocks[0].export_html = "\xff<script>x</script>"; },
       "Bad Request: Invalid preview block content"},
      {"script inside SVG",
       [](PreviewPage& p) { p.blocks[0].preview_html = "<svg><script>x</script></svg>"; },
       "Bad Request: Invalid preview block content"},
      // Prose and code about markup, as the editor sends it back (quotes in text unescaped).
      {"prose and code about HTML",
       [](PreviewPage& p) {
         // The angle brackets are escaped but the quotes are not, so src="data:..." and
         // href="javascript:..." appear here as plain text. A check that searched the raw string
         // for them would refuse an ordinary page about HTML.
         const char* html =
             "<p>In HTML a small picture can travel inside the page: <code>&lt;img "
             "src=\"data:image/png;base64,iVBORw0KGgo=\"&gt;</code>.\nA data URL starts with "
             "data:image/png;base64 followed by the encoded bytes.\nOld pages used links such as "
             "<code>&lt;a href=\"javascript:void(0)\"&gt;</code> to run code on a click.\nA style "
             "sheet may inline a vector shape as src=\"data:image/svg+xml;utf8,x\".</p>\n";
         // Both fields get the text because either one can cause a refusal, as the script cases
         // above show.
         p.blocks[0].preview_html = html;
         p.blocks[0].export_html = html;
       },
       ""},
      {"code about frames and scripts",
       [](PreviewPage& p) {
         // With "&lt;" in place of "<", whole iframe and script elements are just the content of a
         // code block.
         const char* html =
             "<pre><code class=\"language-html\">&lt;iframe src=\"javascript:alert(1)\"&gt;"
             "&lt;/iframe&gt;\n&lt;script&gt;x&lt;/script&gt;</code></pre>\n";
         p.blocks[0].preview_html = html;
         p.blocks[0].export_html = html;
       },
       ""},
      {"heading about a handler",
       [](PreviewPage& p) {
         p.blocks[0].export_html = "<h1>Chapter &lt;img src=x onerror=alert(1)&gt; end</h1>";
       },
       ""},
      {"tag that only starts like a script",
       [](PreviewPage& p) { p.blocks[0].export_html = "<p><scripts>x</scripts></p>"; }, ""},
  };
  for (const Case& c : cases) {
    // The page is loaded again for each case, so it carries the changes of the last accepted one.
    // After the first case, for example, page 0 stays excluded.
    auto request = stored(0);
    c.change(request.page);
    const PreviewPage sent = request.page;
    EXPECT_EQ(save_error(request), c.error) << c.name;
    if (std::string(c.error).empty()) {
      EXPECT_EQ(*load_page_canonical(id_, 0), sent) << c.name;
    } else {
      // A refusal must leave the earlier page in place, so the stored page still differs from the
      // one sent.
      EXPECT_NE(*load_page_canonical(id_, 0), sent) << c.name;
    }
  }

  auto manifest = *load_manifest(id_);
  // The fixture wrote exactly 1'700'000'000, so a larger value shows that the time has moved on
  // since the session was made.
  EXPECT_GT(manifest.updated_at, 1'700'000'000);
  // The page sent next is unchanged and valid, which leaves the status as the sole reason for
  // refusing it.
  manifest.status = PreviewStatus::Finalizing;
  ASSERT_TRUE(save_manifest(manifest));
  EXPECT_EQ(save_error(stored(0)), "Bad Request: Preview session is not editable");
}

// The source numbers are 1, 7, 7 from SetUp. The result is the zero-based index, not the printed
// number.
TEST_F(PageAccessTest, PagesAreFoundByTheirSourceNumber) {
  EXPECT_EQ(*find_preview_page_index(id_, 1), 0u);
  EXPECT_EQ(*find_preview_page_index(id_, 7), 1u);  // the lower of two
  EXPECT_EQ(find_preview_page_index(id_, 8).error().display(),
            "Not Found: PDF page 8 is not part of this book");
}

}  // namespace
}  // namespace tessarine::pdf::preview

// The PDFium search and the once-only binding, with real and broken library files.
#include <gtest/gtest.h>

#include <cairo.h>
#include <dlfcn.h>

#include <string>

#include "pdf/pdfium_runtime.hpp"
#include "pdf/quoted_path.hpp"
#include "support/pdfium_env.hpp"
#include "support/temp_dir.hpp"

namespace tessarine::pdf {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

// A name meant not to be found, so a PDFium installed on the machine cannot rescue a search that
// should fail.
constexpr const char* kAbsentSystemLibrary = "libtessarine-no-such-pdfium.so";
constexpr const char* kMissingText =
    "Internal Error: Internal Error: PDFium dynamic library missing: 'libpdfium.so' could not be "
    "loaded. Please ensure 'libpdfium.so' is bundled in the application directory or resources "
    "folder.";

fs::path real_pdfium() {
  return testing::bundled_pdfium_dir() / "libpdfium.so";
}

// A real shared library that is not PDFium: it loads, but PDFium's entry points are missing.
fs::path some_other_library() {
  Dl_info info{};
  // dladdr names the file that holds a given address, which finds the cairo library already loaded
  // in this process without a fixed path.
  EXPECT_NE(dladdr(reinterpret_cast<void*>(&cairo_create), &info), 0);
  return info.dli_fname;
}

TEST(PdfiumCandidates, SearchOrderDropsNeighbouringDuplicatesAndNeverTheCurrentDirectory) {
  // Each directory is followed by its "resources" subdirectory, the first argument's pair before
  // the second's.
  EXPECT_EQ(pdfium_candidate_directories(fs::path("/opt/app/res"), fs::path("/opt/app")),
            (std::vector<fs::path>{"/opt/app/res", "/opt/app/res/resources", "/opt/app",
                                   "/opt/app/resources"}));
  // Equal neighbours collapse; equal entries further apart both stay.
  EXPECT_EQ(
      pdfium_candidate_directories(fs::path("/a/resources"), fs::path("/a/resources/resources")),
      (std::vector<fs::path>{"/a/resources", "/a/resources/resources",
                             "/a/resources/resources/resources"}));
  // The list is /a, /a/resources, /a, /a/resources: no two neighbours are equal, so all four stay.
  EXPECT_EQ(pdfium_candidate_directories(fs::path("/a"), fs::path("/a")),
            (std::vector<fs::path>{"/a", "/a/resources", "/a", "/a/resources"}));
  EXPECT_EQ(pdfium_candidate_directories(std::nullopt, fs::path("/bin")),
            (std::vector<fs::path>{"/bin", "/bin/resources"}));
  // With neither directory known the list is empty; the current directory does not step in.
  EXPECT_TRUE(pdfium_candidate_directories(std::nullopt, std::nullopt).empty());
}

TEST(PdfiumLoader, SkipsCandidatesThatDoNotLoadOrBindAndTakesTheFirstThatDoes) {
  TempDir dir;
  fs::create_directories(dir / "garbage");
  testing::write_text_file(dir / "garbage" / "libpdfium.so", "not a shared library");
  fs::create_directories(dir / "other-library");
  // Loads without trouble but has no PDFium functions, so the search must go on after a failed
  // binding too, not only after a failed load.
  fs::create_symlink(some_other_library(), dir / "other-library" / "libpdfium.so");
  fs::create_directories(dir / "good");
  // Stored under a second file name, so a directory is searched for more than "libpdfium.so".
  fs::create_symlink(real_pdfium(), dir / "good" / "libpdfium_linux_x64.so");
  fs::create_symlink(real_pdfium(), dir / "good" / "later.so");

  PdfiumLoader loader(
      PdfiumSearch{{dir / "absent", dir / "garbage", dir / "other-library", dir / "good"},
                   kAbsentSystemLibrary});
  auto library = loader.acquire();
  ASSERT_TRUE(library) << library.error().display();
  EXPECT_EQ((*library)->path(), dir / "good" / "libpdfium_linux_x64.so");
  auto again = loader.acquire();
  ASSERT_TRUE(again);
  // The same object comes back, so the second call did not bind the library again.
  EXPECT_EQ(again->get(), library->get());
}

TEST(PdfiumLoader, RemembersTheFailureEvenAfterTheLibraryAppears) {
  TempDir dir;
  fs::create_directories(dir / "resources");
  PdfiumLoader loader(PdfiumSearch{{dir.path(), dir / "resources"}, kAbsentSystemLibrary});

  auto first = loader.acquire();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind(), infrastructure::AppErrorKind::Internal);
  EXPECT_EQ(first.error().display(), kMissingText);

  // The library now sits in a directory on the search list, so a new search would find it. The
  // equal error below shows that none is made.
  fs::create_symlink(real_pdfium(), dir / "resources" / "libpdfium.so");
  auto second = loader.acquire();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), first.error());
}

TEST(PdfiumLoader, BundledResourceDirIsSetOnce) {
  testing::use_bundled_pdfium();
  // The directory was set on the line before, so this call is refused and the first value stays.
  // The setting is shared by the whole process.
  EXPECT_FALSE(set_bundled_resource_dir("/elsewhere"));
  EXPECT_EQ(bundled_resource_dir(), testing::bundled_pdfium_dir());
}

TEST(QuotedPath, EscapesWhatCouldForgeALogLine) {
  EXPECT_EQ(quoted_path("/tmp/Été 2024.pdf"), "\"/tmp/Été 2024.pdf\"");
  // Quotes and backslashes get a backslash, line feed and tab their short forms, and other control
  // characters their code point in hex.
  EXPECT_EQ(quoted_path("a\"b\\c\nd\te\x01"), "\"a\\\"b\\\\c\\nd\\te\\u{1}\"");
  // The byte 0xff cannot occur in UTF-8, so it is written as a byte and not as a code point, while
  // the valid É above passes unchanged.
  EXPECT_EQ(quoted_path("bad\xff.pdf"), "\"bad\\xff.pdf\"");
}

}  // namespace
}  // namespace tessarine::pdf

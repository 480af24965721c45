// Parts of the shell that need no display: file access scope, dialog filters, embedded files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "asset_table.hpp"
#include "automation_answers.hpp"
#include "content_policy.hpp"
#include "file_access.hpp"
#include "platform.hpp"
#include "support/temp_dir.hpp"

namespace tessarine::shell {
namespace {

// One directory is added as a root and one file outside it is granted by name, while data/escape
// is a link inside the root that leads to secret. Comparing path text with the root would let that
// link through, so the answers below depend on where a path ends up.
TEST(FileAccess, AllowsRootsAndGrantedPathsOnly) {
  tessarine::testing::TempDir dir;
  tessarine::testing::write_text_file(dir / "data/settings.json", "{}");
  tessarine::testing::write_text_file(dir / "picked/book.pdf", "%PDF");
  tessarine::testing::write_text_file(dir / "picked/other.pdf", "%PDF");
  tessarine::testing::write_text_file(dir / "secret/key.txt", "k");
  std::filesystem::create_symlink(dir / "secret", dir / "data/escape");

  FileAccess access;
  access.add_root(dir / "data");
  access.grant(dir / "picked/book.pdf");

  EXPECT_TRUE(access.allows(dir / "data/settings.json"));
  // A file about to be written does not exist yet, so resolving the path must cope with a missing
  // last part.
  EXPECT_TRUE(access.allows(dir / "data/not-yet-created.json"));
  EXPECT_TRUE(access.allows(dir / "picked/book.pdf"));
  // A grant holds for the place and not the spelling: picked/../picked/book.pdf comes down to
  // picked/book.pdf.
  EXPECT_TRUE(access.allows(dir / "picked/../picked/book.pdf"));
  // Granting a file does not open its directory, so the neighbour stays refused.
  EXPECT_FALSE(access.allows(dir / "picked/other.pdf"));
  // The text starts with the root, but ".." leads out of it to secret/key.txt.
  EXPECT_FALSE(access.allows(dir / "data/../secret/key.txt"));
  EXPECT_FALSE(access.allows(dir / "data/escape/key.txt"));
  // "data-sibling" begins with the letters of "data", so the root has to match as a whole path
  // component and not as a string prefix.
  EXPECT_FALSE(access.allows(dir / "data-sibling/file"));
  EXPECT_FALSE(access.allows("data/settings.json"));
}

TEST(FileFilters, MatchExtensionsInAnyCase) {
  EXPECT_EQ(case_insensitive_pattern("pdf"), "*.[pP][dD][fF]");
  // The inner dot is copied as it is, while each letter turns into a set of its two cases.
  EXPECT_EQ(case_insensitive_pattern("tar.gz"), "*.[tT][aA][rR].[gG][zZ]");
  EXPECT_EQ(case_insensitive_pattern("mp4"), "*.[mM][pP]4");
  // A bare star would match any run of characters; inside brackets it matches just itself, so this
  // pattern accepts "x.a*" but not "x.abc".
  EXPECT_EQ(case_insensitive_pattern("a*"), "*.[aA][*]");
}

TEST(EmbeddedAssets, ServeThePageAndModulesWithTheirTypes) {
  const auto index = load_asset("/");
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(index->mime_type, "text/html; charset=utf-8");
  EXPECT_NE(index->bytes.find("<title>Tessarine</title>"), std::string::npos);
  // "/" stands for index.html, and the leading slash may be left out.
  EXPECT_EQ(load_asset("index.html")->bytes, index->bytes);

  const auto module = load_asset("/vendor/preact/preact.module.js");
  ASSERT_TRUE(module.has_value());
  EXPECT_EQ(module->mime_type, "text/javascript; charset=utf-8");
  EXPECT_FALSE(module->bytes.empty());
  EXPECT_EQ(load_asset("/shell.js")->mime_type, "text/javascript; charset=utf-8");

  EXPECT_FALSE(load_asset("/missing.js").has_value());
  // The path is not normalised before the lookup: reduced, it would name the existing index.html,
  // yet it finds nothing.
  EXPECT_FALSE(load_asset("/../index.html").has_value());
}

// Cuts one directive, name and values, out of the policy without its closing semicolon, or gives
// "" if it is absent. The space added to the name keeps "script-src" from matching inside
// "script-src-elem". From "default-src 'none'; img-src data:" the name "default-src" yields
// "default-src 'none'".
std::string directive(const std::string& policy, const std::string& name) {
  const auto start = policy.find(name + " ");
  if (start == std::string::npos)
    return "";
  const auto end = policy.find(';', start);
  // The last directive may have no semicolon after it and then runs to the end of the policy.
  return policy.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

TEST(ContentPolicy, AllowsOwnFilesAndOnlyTheImportMapInline) {
  struct Case {
    const char* page;
    const char* scripts;
  };
  // The third page never closes its import map, so there is no finished text to hash, and the
  // empty page has no tag at all. Both get the plain origin.
  const Case cases[] = {
      // The hash of exactly the text between the tags, whitespace included.
      {"<head><script type=\"importmap\">\n{\"imports\":{\"a\":\"/a.js\"}}\n</script>",
       "script-src tessarine://localhost 'sha256-tT32tzarAsSrSLH5oeM4eAcbCwnX0nEJUYfAEX4C3SM='"},
      // Other inline scripts get nothing, so they stay blocked.
      {"<script>alert(1)</script><script type=\"module\">import '/x.js'</script>",
       "script-src tessarine://localhost"},
      {"<script type=\"importmap\">{}", "script-src tessarine://localhost"},
      {"", "script-src tessarine://localhost"},
  };
  for (const Case& c : cases) {
    const std::string policy = content_security_policy(c.page);
    EXPECT_EQ(directive(policy, "script-src"), c.scripts) << c.page;
    EXPECT_EQ(directive(policy, "style-src"), "style-src tessarine://localhost");
    EXPECT_EQ(directive(policy, "default-src"), "default-src 'none'");
    EXPECT_EQ(directive(policy, "img-src"), "img-src tessarine://localhost data: blob:");
    // Catches 'unsafe-inline' and 'unsafe-eval' in whichever directive they might turn up, beyond
    // the ones compared above.
    EXPECT_EQ(policy.find("unsafe"), std::string::npos) << policy;
  }
}

TEST(ContentPolicy, TheEmbeddedPageGetsItsImportMapHashed) {
  const auto index = load_asset("/");
  ASSERT_TRUE(index.has_value());
  // The hash changes whenever the page's import map is edited, so just its prefix is looked for.
  EXPECT_NE(directive(content_security_policy(index->bytes), "script-src").find("'sha256-"),
            std::string::npos);
}

TEST(AutomationDialogAnswers, AreTakenOnceAndOnlyAsObjects) {
  tessarine::testing::TempDir dir;
  const auto file = dir / "answer.json";
  ::unsetenv(kDialogAnswerVariable);
  // The file is in place while the variable is unset, which shows that the variable switches the
  // feature on and not the file.
  tessarine::testing::write_text_file(file, R"({"paths": ["/tmp/a.pdf"]})");
  EXPECT_FALSE(take_dialog_answer().has_value()) << "no variable, no answer";

  ::setenv(kDialogAnswerVariable, file.c_str(), 1);
  const auto answer = take_dialog_answer();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ((*answer)["paths"][0], "/tmp/a.pdf");
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_FALSE(take_dialog_answer().has_value()) << "an answer serves one dialog";

  // Valid JSON, but an array and not an object: it is refused and still removed, as the check on
  // the file below shows.
  tessarine::testing::write_text_file(file, "[\"/tmp/a.pdf\"]");
  EXPECT_FALSE(take_dialog_answer().has_value());
  EXPECT_FALSE(std::filesystem::exists(file)) << "a wrong answer must not wait for later dialogs";
  ::unsetenv(kDialogAnswerVariable);
}

TEST(AutomationWindowAnswers, ComeFromTheirOwnFileAndLeaveTheDialogsAlone) {
  tessarine::testing::TempDir dir;
  const auto dialog_file = dir / "dialog.json";
  const auto window_file = dir / "window.json";
  ::setenv(kDialogAnswerVariable, dialog_file.c_str(), 1);
  ::setenv(kWindowAnswerVariable, window_file.c_str(), 1);
  tessarine::testing::write_text_file(dialog_file, R"({"yes": true})");
  // Its own file does not exist yet, and the call must neither fall back to the dialog's answer
  // nor use it up.
  EXPECT_FALSE(take_window_answer().has_value());
  EXPECT_TRUE(std::filesystem::exists(dialog_file));

  tessarine::testing::write_text_file(window_file, R"({"error": "no display"})");
  const auto answer = take_window_answer();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ((*answer)["error"], "no display");
  EXPECT_FALSE(take_window_answer().has_value()) << "an answer serves one window";
  // Two window answers have been asked for by now, and the dialog's is still there to take.
  EXPECT_EQ((*take_dialog_answer())["yes"], true);
  ::unsetenv(kDialogAnswerVariable);
  ::unsetenv(kWindowAnswerVariable);
}

}  // namespace
}  // namespace tessarine::shell

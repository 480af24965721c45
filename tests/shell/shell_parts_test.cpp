// Parts of the shell that need no display: file access scope, dialog filters, embedded files.
#include <gtest/gtest.h>

#include <filesystem>

#include "asset_table.hpp"
#include "file_access.hpp"
#include "platform.hpp"
#include "support/temp_dir.hpp"

namespace tessarine::shell {
namespace {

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
  EXPECT_TRUE(access.allows(dir / "data/not-yet-created.json"));
  EXPECT_TRUE(access.allows(dir / "picked/book.pdf"));
  EXPECT_TRUE(access.allows(dir / "picked/../picked/book.pdf"));
  EXPECT_FALSE(access.allows(dir / "picked/other.pdf"));
  EXPECT_FALSE(access.allows(dir / "data/../secret/key.txt"));
  EXPECT_FALSE(access.allows(dir / "data/escape/key.txt"));
  EXPECT_FALSE(access.allows(dir / "data-sibling/file"));
  EXPECT_FALSE(access.allows("data/settings.json"));
}

TEST(FileFilters, MatchExtensionsInAnyCase) {
  EXPECT_EQ(case_insensitive_pattern("pdf"), "*.[pP][dD][fF]");
  EXPECT_EQ(case_insensitive_pattern("tar.gz"), "*.[tT][aA][rR].[gG][zZ]");
  EXPECT_EQ(case_insensitive_pattern("mp4"), "*.[mM][pP]4");
  EXPECT_EQ(case_insensitive_pattern("a*"), "*.[aA][*]");
}

TEST(EmbeddedAssets, ServeThePageAndModulesWithTheirTypes) {
  const auto index = load_asset("/");
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(index->mime_type, "text/html; charset=utf-8");
  EXPECT_NE(index->bytes.find("<title>Tessarine</title>"), std::string::npos);
  EXPECT_EQ(load_asset("index.html")->bytes, index->bytes);

  const auto module = load_asset("/vendor/preact/preact.module.js");
  ASSERT_TRUE(module.has_value());
  EXPECT_EQ(module->mime_type, "text/javascript; charset=utf-8");
  EXPECT_FALSE(module->bytes.empty());
  EXPECT_EQ(load_asset("/shell.js")->mime_type, "text/javascript; charset=utf-8");

  EXPECT_FALSE(load_asset("/missing.js").has_value());
  EXPECT_FALSE(load_asset("/../index.html").has_value());
}

}  // namespace
}  // namespace tessarine::shell

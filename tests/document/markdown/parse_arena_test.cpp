// The parser's arena through the allocator interface the parser uses: zeroed blocks (reused
// ones too), contents kept when a block grows past its class or into a block of its own, and
// blocks of their own when no arena is current.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "document/markdown/parse_arena.hpp"
#include "document/markdown/parser.hpp"

namespace tessarine::markdown::detail {
namespace {

bool all_zero(const void* block, std::size_t bytes) {
  const auto* p = static_cast<const std::uint8_t*>(block);
  for (std::size_t i = 0; i < bytes; ++i) {
    if (p[i] != 0) {
      return false;
    }
  }
  return true;
}

void fill(void* block, std::size_t bytes, std::uint8_t seed) {
  auto* p = static_cast<std::uint8_t*>(block);
  for (std::size_t i = 0; i < bytes; ++i) {
    p[i] = static_cast<std::uint8_t>(seed + i);
  }
}

bool holds(const void* block, std::size_t bytes, std::uint8_t seed) {
  const auto* p = static_cast<const std::uint8_t*>(block);
  for (std::size_t i = 0; i < bytes; ++i) {
    if (p[i] != static_cast<std::uint8_t>(seed + i)) {
      return false;
    }
  }
  return true;
}

TEST(ParseArenaTest, BlocksAreZeroedAlignedAndReusedZeroed) {
  const ParseArena arena(0);
  cmark_mem* mem = ParseArena::allocator();
  for (std::size_t bytes : {1u, 15u, 16u, 17u, 200u, 1024u, 1025u, 65536u, 65537u, 3000000u}) {
    SCOPED_TRACE(bytes);
    void* block = mem->calloc(1, bytes);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 16, 0u);
    EXPECT_TRUE(all_zero(block, bytes));
    fill(block, bytes, 7);
    mem->free(block);
    // The freed block (or another of its size) comes back cleared.
    void* again = mem->calloc(bytes, 1);
    EXPECT_TRUE(all_zero(again, bytes));
    mem->free(again);
  }
  // More than one slab's worth of small blocks, all distinct and intact.
  std::vector<void*> blocks;
  for (int i = 0; i < 20000; ++i) {
    blocks.push_back(mem->calloc(1, 48));
    fill(blocks.back(), 48, static_cast<std::uint8_t>(i));
  }
  for (int i = 0; i < 20000; ++i) {
    ASSERT_TRUE(holds(blocks[i], 48, static_cast<std::uint8_t>(i))) << i;
  }
}

// A finished parse leaves its large slab, full of old data, to the next one: what that one asks
// to be cleared must still come back cleared.
TEST(ParseArenaTest, AKeptSlabHandsOutClearedBlocks) {
  constexpr std::size_t kSlabBytes = 8 * 1024 * 1024;
  cmark_mem* mem = ParseArena::allocator();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const ParseArena arena(kSlabBytes);
    for (std::size_t i = 0; i < kSlabBytes / 256; ++i) {
      const std::size_t bytes = 16 + (i * 37) % 400;
      void* block = mem->calloc(1, bytes);
      ASSERT_TRUE(all_zero(block, bytes)) << i;
      fill(block, bytes, static_cast<std::uint8_t>(i | 1));
      // Room asked for without clearing may hold anything, but must be usable.
      void* room = mem->realloc(nullptr, bytes);
      fill(room, bytes, 5);
    }
  }
}

TEST(ParseArenaTest, GrowingKeepsTheContents) {
  const ParseArena arena(0);
  cmark_mem* mem = ParseArena::allocator();
  void* block = mem->realloc(nullptr, 10);
  fill(block, 10, 3);
  std::size_t size = 10;
  // Through the fine classes, the power-of-two classes and into blocks of their own.
  for (std::size_t next : {16u, 100u, 1000u, 5000u, 70000u, 1000000u, 1000001u, 50u}) {
    SCOPED_TRACE(next);
    block = mem->realloc(block, next);
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(holds(block, std::min(size, next), 3));
    fill(block, next, 3);
    size = next;
  }
  mem->free(block);
}

TEST(ParseArenaTest, WithoutACurrentArenaBlocksStandAlone) {
  cmark_mem* mem = ParseArena::allocator();
  void* outside = mem->calloc(4, 8);
  EXPECT_TRUE(all_zero(outside, 32));
  fill(outside, 32, 1);
  outside = mem->realloc(outside, 5000);
  EXPECT_TRUE(holds(outside, 32, 1));
  mem->free(outside);
}

// The tree is never freed node by node, so a text block too large for the arena's classes (a
// long paragraph or code block) must still go with the arena.
TEST(ParseArenaTest, BlocksOfTheirOwnGoWithTheArena) {
  const std::string book = "# Title\n\n" + std::string(300 * 1024, 'a') + "\n\n```\n" +
                           std::string(200 * 1024, 'b') + "\n```\n";
  EXPECT_FALSE(parse(book).empty());  // the first parse sets up what stays for the process
  const std::size_t before = mallinfo2().uordblks;
  for (int i = 0; i < 20; ++i) {
    EXPECT_FALSE(parse(book).empty());
  }
  // Twenty lost copies would be about 10 MB.
  EXPECT_LT(mallinfo2().uordblks, before + 1024 * 1024);
}

}  // namespace
}  // namespace tessarine::markdown::detail

// Memory for one Markdown parse. Every allocation the parser makes for one document comes
// from large blocks owned here and goes when the arena goes: a book's tree of a few hundred
// thousand nodes is then neither allocated nor freed node by node, and its nodes sit together
// in memory for the walks over it. Blocks the parser frees are reused by size, so the arena
// stays near the size the parse really needs. The largest slab of a finished parse is kept for
// the next one (one for the whole process, and the system may take its pages back while it
// waits): a book is parsed several times in a row, and fresh pages cost their clearing each time.
//
// The parser's allocator carries no context, so it serves the arena made current on the
// calling thread: an arena is current from its construction to its destruction, which must
// happen on the same thread, and nothing allocated from it may be used after it is gone.
// Out of memory aborts, as the parser's own allocator does.
#pragma once

#include <cmark-gfm.h>

#include <array>
#include <cstddef>
#include <optional>
#include <unordered_set>
#include <vector>

namespace tessarine::markdown::detail {

class ParseArena {
 public:
  // `expected_bytes`: a guess at what the parse will need, which sizes the first slab.
  explicit ParseArena(std::size_t expected_bytes);
  ~ParseArena();
  ParseArena(const ParseArena&) = delete;
  ParseArena& operator=(const ParseArena&) = delete;

  // The allocator to hand to the parser; it serves the calling thread's current arena.
  static cmark_mem* allocator();

  // Free lists by usable size, 16 B to 64 KiB; larger blocks come from the system one by one.
  static constexpr std::size_t kClasses = 70;

 private:
  struct Slab {
    void* memory;
    std::size_t bytes;
    bool mapped;  // from mmap, else from the C allocator
    bool dirty;   // may hold old data, not zeros (kept from an earlier parse, or not mapped)
  };

  static std::optional<Slab> take_spare_slab(std::size_t at_least);
  static void keep_spare_slab(Slab slab);
  static void unmap(const Slab& slab);

  void add_slab();
  void* allocate_own_block(std::size_t bytes);
  // `zeroed`: the caller asked for cleared memory (calloc), not just room (realloc).
  void* allocate(std::size_t bytes, bool zeroed);
  void* reallocate(void* block, std::size_t bytes);
  void release(void* block);

  static void* on_calloc(std::size_t count, std::size_t size);
  static void* on_realloc(void* block, std::size_t bytes);
  static void on_free(void* block);

  ParseArena* previous_;
  std::size_t next_slab_bytes_;
  std::vector<Slab> slabs_;
  char* next_ = nullptr;  // unused part of the newest slab
  char* end_ = nullptr;
  bool newest_slab_dirty_ = false;
  std::array<void*, kClasses> free_lists_{};
  // Blocks of their own from the system allocator that are still in use: the tree is never
  // freed node by node, so these go with the arena too.
  std::unordered_set<void*> own_blocks_;
};

// Offers huge pages for the whole 2 MiB pages inside a large buffer about to be filled, so that
// it faults in a few times instead of thousands. Only advice; ignored where unsupported.
void advise_huge_pages(void* data, std::size_t bytes);

}  // namespace tessarine::markdown::detail

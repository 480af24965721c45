#include "document/markdown/parse_arena.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace tessarine::markdown::detail {
namespace {

// Every block starts with a header of one alignment unit: its size class, or kLarge for a block
// of its own from the system allocator, and its usable size.
constexpr std::size_t kAlign = 16;
constexpr std::uint32_t kLarge = 0xFFFFFFFF;
// Classes: every multiple of 16 bytes up to 1 KiB (most tree nodes and texts), then powers of
// two up to 64 KiB.
constexpr std::size_t kFineLimit = 1024;
constexpr std::size_t kFineClasses = kFineLimit / kAlign;
constexpr std::size_t kLargestSmall = 64 * 1024;
constexpr std::size_t kFirstSlab = 64 * 1024;
constexpr std::size_t kLargestSlab = 64 * 1024 * 1024;
// Slabs this large are mapped on huge-page boundaries and offered huge pages: a book's tree
// then costs a few page faults instead of thousands, and its walks few TLB misses.
constexpr std::size_t kHugePage = 2 * 1024 * 1024;

// Under AddressSanitizer every block is one of its own from the system allocator, so that the
// sanitizer still sees each of the parser's buffers.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kEveryBlockOnItsOwn = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kEveryBlockOnItsOwn = true;
#else
constexpr bool kEveryBlockOnItsOwn = false;
#endif
#else
constexpr bool kEveryBlockOnItsOwn = false;
#endif

static_assert(ParseArena::kClasses == kFineClasses + 6);

struct alignas(kAlign) Header {
  std::uint32_t size_class;
  std::size_t usable;
};
static_assert(sizeof(Header) == kAlign);

Header* header_of(void* block) {
  return static_cast<Header*>(block) - 1;
}

ParseArena*& current_arena() {
  thread_local ParseArena* current = nullptr;
  return current;
}

[[noreturn]] void out_of_memory() {
  std::abort();
}

// Usable size and class of a small request (at most kLargestSmall bytes).
std::pair<std::size_t, std::uint32_t> size_class_of(std::size_t bytes) {
  if (bytes <= kFineLimit) {
    const std::size_t usable = std::max(kAlign, (bytes + kAlign - 1) / kAlign * kAlign);
    return {usable, static_cast<std::uint32_t>(usable / kAlign - 1)};
  }
  const std::size_t usable = std::bit_ceil(bytes);
  return {usable,
          static_cast<std::uint32_t>(kFineClasses - 1 + std::countr_zero(usable / kFineLimit))};
}

void* allocate_large(std::size_t bytes) {
  if (bytes > SIZE_MAX - sizeof(Header)) {
    out_of_memory();
  }
  void* memory = std::calloc(1, sizeof(Header) + bytes);
  if (memory == nullptr) {
    out_of_memory();
  }
  auto* header = static_cast<Header*>(memory);
  header->size_class = kLarge;
  header->usable = bytes;
  return header + 1;
}

// The system allocator may grow a large block in place.
void* reallocate_large(void* block, std::size_t bytes) {
  if (bytes > SIZE_MAX - sizeof(Header)) {
    out_of_memory();
  }
  void* memory = std::realloc(header_of(block), sizeof(Header) + bytes);
  if (memory == nullptr) {
    out_of_memory();
  }
  auto* header = static_cast<Header*>(memory);
  header->usable = bytes;
  return header + 1;
}

}  // namespace

ParseArena::ParseArena(std::size_t expected_bytes)
    : previous_(current_arena()),
      next_slab_bytes_(std::clamp(std::bit_ceil(std::max<std::size_t>(expected_bytes, 1)),
                                  kFirstSlab, kLargestSlab)) {
  current_arena() = this;
}

ParseArena::~ParseArena() {
  current_arena() = previous_;
  for (void* block : own_blocks_) {
    std::free(header_of(block));
  }
  const auto largest_mapped =
      std::max_element(slabs_.begin(), slabs_.end(), [](const Slab& a, const Slab& b) {
        return a.mapped < b.mapped || (a.mapped == b.mapped && a.bytes < b.bytes);
      });
  for (auto slab = slabs_.begin(); slab != slabs_.end(); ++slab) {
    if (slab == largest_mapped && slab->mapped) {
      keep_spare_slab(*slab);
    } else if (slab->mapped) {
      unmap(*slab);
    } else {
      std::free(slab->memory);
    }
  }
}

namespace {

struct SpareSlab {
  std::mutex mutex;
  void* memory = nullptr;
  std::size_t bytes = 0;
};

SpareSlab& spare_slab() {
  static SpareSlab spare;
  return spare;
}

}  // namespace

void ParseArena::unmap(const Slab& slab) {
  munmap(slab.memory, slab.bytes);
}

std::optional<ParseArena::Slab> ParseArena::take_spare_slab(std::size_t at_least) {
  SpareSlab& spare = spare_slab();
  const std::lock_guard lock(spare.mutex);
  if (spare.memory == nullptr || spare.bytes < at_least) {
    return std::nullopt;
  }
  const Slab slab{spare.memory, spare.bytes, true, true};
  spare.memory = nullptr;
  spare.bytes = 0;
  return slab;
}

// Keeps the larger of `slab` and the one already kept. Its pages are offered back to the system,
// which takes them only when memory runs short; until then reusing them costs no page fault.
void ParseArena::keep_spare_slab(Slab slab) {
  SpareSlab& spare = spare_slab();
  {
    const std::lock_guard lock(spare.mutex);
    if (spare.bytes < slab.bytes) {
      madvise(slab.memory, slab.bytes, MADV_FREE);
      std::swap(spare.memory, slab.memory);
      std::swap(spare.bytes, slab.bytes);
    }
  }
  if (slab.memory != nullptr) {
    unmap(slab);
  }
}

cmark_mem* ParseArena::allocator() {
  static cmark_mem memory{on_calloc, on_realloc, on_free};
  return &memory;
}

void ParseArena::add_slab() {
  // Fresh memory mapped from the system reads as zero, so a new mapped slab needs no clearing;
  // any other is cleared block by block as blocks are handed out.
  Slab slab{nullptr, next_slab_bytes_, false, false};
  if (slab.bytes >= kHugePage) {
    if (const auto spare = take_spare_slab(slab.bytes)) {
      slab = *spare;
    }
  }
  if (slab.memory == nullptr && slab.bytes >= kHugePage) {
    const std::size_t reserved = slab.bytes + kHugePage;
    void* mapped =
        mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped != MAP_FAILED) {
      const auto start = reinterpret_cast<std::uintptr_t>(mapped);
      const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
      if (aligned > start) {
        munmap(mapped, aligned - start);
      }
      munmap(reinterpret_cast<void*>(aligned + slab.bytes),
             start + reserved - aligned - slab.bytes);
      slab.memory = reinterpret_cast<void*>(aligned);
      slab.mapped = true;
      advise_huge_pages(slab.memory, slab.bytes);
    }
  }
  if (slab.memory == nullptr) {
    // The C allocator's memory may be reused: it is cleared block by block, as a kept slab is,
    // so a small parse does not pay for clearing the whole slab.
    slab.memory = std::malloc(slab.bytes);
    if (slab.memory == nullptr) {
      out_of_memory();
    }
    slab.dirty = true;
  }
  slabs_.push_back(slab);
  newest_slab_dirty_ = slab.dirty;
  next_ = static_cast<char*>(slab.memory);
  end_ = next_ + slab.bytes;
  next_slab_bytes_ = std::min(next_slab_bytes_ * 2, kLargestSlab);
}

void* ParseArena::allocate_own_block(std::size_t bytes) {
  void* block = allocate_large(bytes);
  own_blocks_.insert(block);
  return block;
}

void* ParseArena::allocate(std::size_t bytes, bool zeroed) {
  if (kEveryBlockOnItsOwn || bytes > kLargestSmall) {
    return allocate_own_block(bytes);
  }
  const auto [usable, size_class] = size_class_of(bytes);
  if (void* reused = free_lists_[size_class]) {
    std::memcpy(&free_lists_[size_class], reused, sizeof(void*));
    if (zeroed) {
      std::memset(reused, 0, usable);
    }
    return reused;
  }
  const std::size_t needed = sizeof(Header) + usable;
  if (static_cast<std::size_t>(end_ - next_) < needed) {
    add_slab();
  }
  auto* header = reinterpret_cast<Header*>(next_);
  next_ += needed;
  header->size_class = size_class;
  header->usable = usable;
  if (zeroed && newest_slab_dirty_) {
    std::memset(header + 1, 0, usable);
  }
  return header + 1;
}

void* ParseArena::reallocate(void* block, std::size_t bytes) {
  if (block == nullptr) {
    return allocate(bytes, false);
  }
  const Header* header = header_of(block);
  const std::size_t usable = header->usable;
  if (bytes <= usable) {
    return block;
  }
  if (header->size_class == kLarge) {
    own_blocks_.erase(block);
    void* grown = reallocate_large(block, bytes);
    own_blocks_.insert(grown);
    return grown;
  }
  void* grown = allocate(bytes, false);
  std::memcpy(grown, block, usable);
  release(block);
  return grown;
}

void ParseArena::release(void* block) {
  Header* header = header_of(block);
  if (header->size_class == kLarge) {
    own_blocks_.erase(block);
    std::free(header);
    return;
  }
  std::memcpy(block, &free_lists_[header->size_class], sizeof(void*));
  free_lists_[header->size_class] = block;
}

void advise_huge_pages(void* data, std::size_t bytes) {
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (start + bytes) & ~(kHugePage - 1);
  if (last > first) {
    madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  }
}

void* ParseArena::on_calloc(std::size_t count, std::size_t size) {
  std::size_t bytes = 0;
  if (__builtin_mul_overflow(count, size, &bytes)) {
    out_of_memory();
  }
  ParseArena* arena = current_arena();
  return arena != nullptr ? arena->allocate(bytes, true) : allocate_large(bytes);
}

void* ParseArena::on_realloc(void* block, std::size_t bytes) {
  ParseArena* arena = current_arena();
  if (arena != nullptr) {
    return arena->reallocate(block, bytes);
  }
  // Without an arena every block is a large one of its own.
  if (block == nullptr) {
    return allocate_large(bytes);
  }
  return bytes <= header_of(block)->usable ? block : reallocate_large(block, bytes);
}

void ParseArena::on_free(void* block) {
  if (block == nullptr) {
    return;
  }
  ParseArena* arena = current_arena();
  if (arena != nullptr) {
    arena->release(block);
  } else if (header_of(block)->size_class == kLarge) {
    std::free(header_of(block));
  }
}

}  // namespace tessarine::markdown::detail

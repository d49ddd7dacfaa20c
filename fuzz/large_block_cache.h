// Keeps the few large blocks a target allocates for every input, so that the
// next input gets the same memory back instead of fresh pages.
//
// Under AddressSanitizer every block of 128 KiB and more is mapped afresh on
// allocation and unmapped (with its shadow) when freed; the decoder's player
// state is over a megabyte and is made for every module it is given, so that
// page faults were most of a module input's cost. Including this header in a
// target (once) replaces the global operator new and delete: a freed block
// of at least kLargeBlock bytes is kept, up to kSlots of them (the oldest
// goes back to the allocator first), and a request of exactly a kept
// block's size takes it. Kept blocks are still the sanitizer's own chunks
// with their red zones, so an overflow past one is still caught; what is
// lost is the use-after-free check on a kept block, whose owners here are
// the decoder's own objects. Every other request goes to the sanitizer's
// allocator as before (through malloc, which it checks as strictly).
#pragma once

#include <sanitizer/allocator_interface.h>

#include <cstddef>
#include <cstdlib>
#include <mutex>
#include <new>

namespace large_block_cache {

inline constexpr size_t kLargeBlock = size_t{128} << 10;
inline constexpr int kSlots = 8;

struct Slot {
  void* block;
  size_t size;
};

struct Cache {
  std::mutex mutex;
  Slot slots[kSlots];
  int used = 0;  // slots[0] is the oldest
};

// Never destroyed: blocks are freed after static destructors have run.
inline Cache& cache() {
  static Cache* c = new (std::malloc(sizeof(Cache))) Cache;
  return *c;
}

__attribute__((no_sanitize("coverage"))) inline void* take(size_t size) {
  if (size >= kLargeBlock) {
    Cache& c = cache();
    std::lock_guard lock(c.mutex);
    for (int i = c.used - 1; i >= 0; --i) {
      if (c.slots[i].size != size) continue;
      void* block = c.slots[i].block;
      for (int j = i + 1; j < c.used; ++j) c.slots[j - 1] = c.slots[j];
      --c.used;
      return block;
    }
  }
  return std::malloc(size == 0 ? 1 : size);
}

__attribute__((no_sanitize("coverage"))) inline void give(void* block) {
  if (!block) return;
  const size_t size = __sanitizer_get_allocated_size(block);
  if (size >= kLargeBlock) {
    Cache& c = cache();
    std::lock_guard lock(c.mutex);
    if (c.used == kSlots) {
      std::free(c.slots[0].block);
      for (int j = 1; j < c.used; ++j) c.slots[j - 1] = c.slots[j];
      --c.used;
    }
    c.slots[c.used++] = {block, size};
    return;
  }
  std::free(block);
}

inline void* takeOrThrow(size_t size) {
  void* block = take(size);
  if (!block) throw std::bad_alloc();
  return block;
}

}  // namespace large_block_cache

// Every unaligned form, so that no block is freed by an allocator that did
// not make it (the aligned forms stay the sanitizer's, in pairs).
void* operator new(size_t size) {
  return large_block_cache::takeOrThrow(size);
}
void* operator new[](size_t size) {
  return large_block_cache::takeOrThrow(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return large_block_cache::take(size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return large_block_cache::take(size);
}
void operator delete(void* block) noexcept {
  large_block_cache::give(block);
}
void operator delete[](void* block) noexcept {
  large_block_cache::give(block);
}
void operator delete(void* block, size_t) noexcept {
  large_block_cache::give(block);
}
void operator delete[](void* block, size_t) noexcept {
  large_block_cache::give(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
  large_block_cache::give(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
  large_block_cache::give(block);
}

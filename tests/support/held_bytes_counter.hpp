// Counts the bytes the program holds through operator new and the most it held at once, by
// replacing the allocation functions: how much a reader or a page takes while it works. Include it
// in exactly one source file of a program.
#pragma once

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace zemb::testing {

// Keeps a running total of heap bytes and its highest value, across threads. The operators below
// pass every request to allocate and every block back to release, which adjust the total by the
// block's usable size. Blocks taken straight from malloc are not counted. Nothing here lowers
// peakBytes.
inline std::atomic<std::size_t> heldBytes{0};
inline std::atomic<std::size_t> peakBytes{0};

namespace held_bytes {

// A failed exchange reloads peak, so the loop ends once this or another thread has stored a value
// at least as high. With 100 held and a peak of 120, a block of 48 usable bytes gives 148 for
// both.
inline void counted(void* block) {
    const std::size_t now = heldBytes += malloc_usable_size(block);
    std::size_t peak = peakBytes.load();
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {}
}

inline void* allocate(std::size_t size, std::size_t alignment) {
    void* block = nullptr;
    // malloc already satisfies alignments up to max_align_t, and the plain operators pass 0 to
    // land here. A size of 0 becomes 1, since operator new must return a non-null pointer even
    // then.
    if (alignment <= alignof(std::max_align_t))
        block = std::malloc(size == 0 ? 1 : size);
    else if (posix_memalign(&block, alignment, size == 0 ? 1 : size) != 0)
        block = nullptr;
    if (block != nullptr) counted(block);
    return block;
}

inline void release(void* block) {
    if (block == nullptr) return;
    // The size must be read before free, while the block is still valid. It is the same measure
    // that counted added, so the total balances even when the block is larger than requested.
    heldBytes -= malloc_usable_size(block);
    std::free(block);
}

}  // namespace held_bytes
}  // namespace zemb::testing

namespace held_bytes_counter = zemb::testing::held_bytes;

void* operator new(std::size_t size) {
    if (void* block = held_bytes_counter::allocate(size, 0)) return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* block = held_bytes_counter::allocate(size, 0)) return block;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    if (void* block = held_bytes_counter::allocate(size, static_cast<std::size_t>(alignment))) return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    if (void* block = held_bytes_counter::allocate(size, static_cast<std::size_t>(alignment))) return block;
    throw std::bad_alloc();
}
// The nothrow forms hand a failed allocation back as null instead of throwing.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return held_bytes_counter::allocate(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return held_bytes_counter::allocate(size, 0); }
void operator delete(void* block) noexcept { held_bytes_counter::release(block); }
void operator delete[](void* block) noexcept { held_bytes_counter::release(block); }
void operator delete(void* block, std::size_t) noexcept { held_bytes_counter::release(block); }
void operator delete[](void* block, std::size_t) noexcept { held_bytes_counter::release(block); }
// free accepts blocks from posix_memalign too, so aligned deletes need no path of their own.
void operator delete(void* block, std::align_val_t) noexcept { held_bytes_counter::release(block); }
void operator delete[](void* block, std::align_val_t) noexcept { held_bytes_counter::release(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { held_bytes_counter::release(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { held_bytes_counter::release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { held_bytes_counter::release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { held_bytes_counter::release(block); }

// Counts every allocation of the program that includes it: the standard library's through a
// replaced operator new, the UI library's through its allocator hooks (countUiAllocations installs
// them). Include it in exactly one source file of a program.
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

#include <imgui.h>

// The replacements pair malloc with free on purpose; the compiler cannot see that.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace zemb::testing {
inline std::atomic<long> allocationCount{0};
inline void* countedUiAlloc(size_t size, void*) {
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size);
}
inline void uiFree(void* p, void*) { std::free(p); }
inline void countUiAllocations() { ImGui::SetAllocatorFunctions(countedUiAlloc, uiFree); }
}  // namespace zemb::testing

void* operator new(std::size_t size) {
    zemb::testing::allocationCount.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// Every form that can meet the replaced deletes allocates through malloc too (the standard
// library's temporary buffers use the non-throwing form).
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    zemb::testing::allocationCount.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

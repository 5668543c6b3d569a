// Starts the application log (with crash handling) and a session marker as the program does,
// then ends as asked:  crash_child [locked-]<segv|overflow|abort|throw|throw-other|pure|exit>
// With "locked-" the allocator counts as locked from just before the end: the first allocation
// after that ends the process with code 86 ("allocation on the crash path" on stderr).
// The runtime root comes from ZEMBROLINE_LOCAL_DATA_DIRECTORY.
#include "diagnostics/app_log_start.hpp"
#include "diagnostics/diagnostics_info.hpp"
#include "diagnostics/session_marker.hpp"
#include "logging/logger.hpp"

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <sys/syscall.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer runtime's allocation hooks (GCC ships no header for them).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, std::size_t),
                                                         void (*onFree)(const volatile void*));
#endif

namespace {

std::atomic<bool> allocatorLocked{false};

void refuseAllocation() {
    if (!allocatorLocked.load(std::memory_order_relaxed)) return;
    static const char text[] = "allocation on the crash path\n";
    [[maybe_unused]] const auto written = ::write(2, text, sizeof text - 1);
    // The system call itself: the sanitizer's _exit would run its own exit work first.
    ::syscall(SYS_exit_group, 86);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer's allocator replaces malloc; it reports every allocation to this hook.
// (It takes the pair only: a free hook is required too.)
void onAllocation(const volatile void*, std::size_t) { refuseAllocation(); }
void onRelease(const volatile void*) {}
void watchAllocations() {
    if (__sanitizer_install_malloc_and_free_hooks(onAllocation, onRelease) == 0) std::abort();
}
#else
void watchAllocations() {}
#endif

}  // namespace

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Without a sanitizer, this program's own allocation entry points stand in front of the C
// library's (operator new and the C library's own callers reach them too).
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* malloc(std::size_t size) {
    refuseAllocation();
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    refuseAllocation();
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, std::size_t size) {
    refuseAllocation();
    return __libc_realloc(pointer, size);
}
}
#endif

// Outside the anonymous namespace: a closed class hierarchy would let the call be resolved early.
struct Base;
void callPure(Base* object);

// Calls its pure function while it is still being built: the call reaches no override.
struct Base {
    Base() { callPure(this); }
    virtual ~Base() = default;
    virtual void pure() = 0;
};
struct Derived : Base {
    void pure() override {}
};

[[gnu::noinline]] void callPure(Base* object) {
    // Hides where the object comes from, so the optimiser cannot drop the call.
    asm volatile("" : "+r"(object));
    object->pure();
}

inline Base* volatile keptObject = nullptr;

namespace {

// Both crash on purpose, which is what the compiler warns about.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Winfinite-recursion"

[[gnu::noinline]] void writeToLowAddress() {
    volatile int* p = reinterpret_cast<volatile int*>(0x10);
    *p = 1;
}

[[gnu::noinline]] int recurseForever(int depth) {
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    return recurseForever(depth + 1) + frame[0];
}

#pragma GCC diagnostic pop

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::string mode = argv[1];
    const bool locked = mode.rfind("locked-", 0) == 0;
    if (locked) mode.erase(0, 7);
    zemb::diagnostics::startAppLog("helper " + mode);
    zemb::SessionMarker marker(zemb::diagnostics::logsFolder(), zemb::diagnostics::crashesFolder(),
                               zemb::logging::timestampNow());
    zemb::logging::write(zemb::LogLevel::Info, "start", "child " + mode);
    if (locked) {
        watchAllocations();
        allocatorLocked.store(true);
    }

    if (mode == "segv")
        writeToLowAddress();
    else if (mode == "overflow")
        return recurseForever(0);
    else if (mode == "abort")
        std::abort();
    else if (mode == "throw")
        throw std::runtime_error("disk on fire");
    else if (mode == "throw-other")
        throw 42;
    else if (mode == "pure")
        keptObject = new Derived();
    marker.remove();
    return 0;
}

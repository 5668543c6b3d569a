#include "platform/crash_signals.hpp"

#include "platform/mapping_guard.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>

namespace platform {

namespace {

std::atomic<FatalFaultFilter> faultFilter{nullptr};
std::atomic<PlainHandler> abortHandler{nullptr};
std::atomic<PlainHandler> pureCallHandler{nullptr};

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};

void describeFault(int sig, const siginfo_t& info, const ucontext_t& uc, ExceptionRecord& r) {
    r.address = static_cast<std::uint64_t>(uc.uc_mcontext.gregs[REG_RIP]);
    switch (sig) {
        case SIGSEGV:
        case SIGBUS: {
            r.code = sig == SIGSEGV ? EXCEPTION_ACCESS_VIOLATION : EXCEPTION_IN_PAGE_ERROR;
            // Page-fault error code: bit 1 set for a write, bit 4 for an instruction fetch.
            const auto err = static_cast<std::uint64_t>(uc.uc_mcontext.gregs[REG_ERR]);
            r.parameterCount = 2;
            r.parameters[0] = (err & 0x10) ? 8 : (err & 0x2) ? 1 : 0;
            r.parameters[1] = reinterpret_cast<std::uint64_t>(info.si_addr);
            break;
        }
        case SIGILL: r.code = EXCEPTION_ILLEGAL_INSTRUCTION; break;
        case SIGFPE:
            r.code = (info.si_code == FPE_INTDIV || info.si_code == FPE_INTOVF) ? EXCEPTION_INT_DIVIDE_BY_ZERO
                                                                                : EXCEPTION_FLT_INVALID_OPERATION;
            break;
        default: r.code = EXCEPTION_BREAKPOINT; break;
    }
}

void onFaultSignal(int sig, siginfo_t* info, void* rawContext) {
    const int savedErrno = errno;
    // A shared file shortened under one of our views is no crash: the guard repairs the view.
    if (sig == SIGBUS && info->si_code > 0 && repairGuardedMappingFault(info->si_addr)) {
        errno = savedErrno;
        return;
    }
    // Later faults (including one inside the filter) take the default action.
    ::signal(sig, SIG_DFL);
    if (auto filter = faultFilter.load()) {
        static ExceptionPointers pointers;  // one fault is ever handled: the process ends after it
        std::memset(static_cast<void*>(&pointers), 0, sizeof pointers);  // no temporary on the signal stack
        const auto& uc = *static_cast<ucontext_t*>(rawContext);
        describeFault(sig, *info, uc, pointers.record);
        contextFromSignalFrame(rawContext, pointers.context);
        filter(&pointers);
    }
    errno = savedErrno;
    // A fault raised by the hardware repeats on return and now ends the process; a sent one
    // is sent again.
    if (info->si_code <= 0) ::raise(sig);
}

void onAbortSignal(int) {
    if (auto handler = abortHandler.load()) handler();
    ::signal(SIGABRT, SIG_DFL);
    ::raise(SIGABRT);
}

}  // namespace

void setUnhandledFaultFilter(FatalFaultFilter filter) {
    faultFilter.store(filter);
    struct sigaction action {};
    action.sa_sigaction = onFaultSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int sig : kFaultSignals) ::sigaction(sig, &action, nullptr);
}

void setPureCallHandler(PlainHandler handler) { pureCallHandler.store(handler); }

void setAbortHandler(PlainHandler handler) {
    abortHandler.store(handler);
    struct sigaction action {};
    action.sa_handler = onAbortSignal;
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGABRT, &action, nullptr);
}

bool guaranteeFaultStack(std::uint32_t bytes) {
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) && current.ss_size >= bytes)
        return true;
    const std::size_t size = std::max<std::size_t>(bytes, MINSIGSTKSZ) + 4096;
    // Mapped, not allocated: it belongs to the thread for the rest of the process.
    void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return false;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = size;
    return ::sigaltstack(&stack, nullptr) == 0;
}

void contextFromSignalFrame(const void* signalContext, CpuContext& c) {
    const auto& g = static_cast<const ucontext_t*>(signalContext)->uc_mcontext.gregs;
    c.rax = static_cast<std::uint64_t>(g[REG_RAX]);
    c.rcx = static_cast<std::uint64_t>(g[REG_RCX]);
    c.rdx = static_cast<std::uint64_t>(g[REG_RDX]);
    c.rbx = static_cast<std::uint64_t>(g[REG_RBX]);
    c.rsp = static_cast<std::uint64_t>(g[REG_RSP]);
    c.rbp = static_cast<std::uint64_t>(g[REG_RBP]);
    c.rsi = static_cast<std::uint64_t>(g[REG_RSI]);
    c.rdi = static_cast<std::uint64_t>(g[REG_RDI]);
    c.r8 = static_cast<std::uint64_t>(g[REG_R8]);
    c.r9 = static_cast<std::uint64_t>(g[REG_R9]);
    c.r10 = static_cast<std::uint64_t>(g[REG_R10]);
    c.r11 = static_cast<std::uint64_t>(g[REG_R11]);
    c.r12 = static_cast<std::uint64_t>(g[REG_R12]);
    c.r13 = static_cast<std::uint64_t>(g[REG_R13]);
    c.r14 = static_cast<std::uint64_t>(g[REG_R14]);
    c.r15 = static_cast<std::uint64_t>(g[REG_R15]);
    c.rip = static_cast<std::uint64_t>(g[REG_RIP]);
    c.eflags = static_cast<std::uint32_t>(g[REG_EFL]);
    const auto segs = static_cast<std::uint64_t>(g[REG_CSGSFS]);  // cs, gs, fs, ss in 16-bit lanes
    c.cs = static_cast<std::uint16_t>(segs & 0xFFFF);
    c.gs = static_cast<std::uint16_t>((segs >> 16) & 0xFFFF);
    c.fs = static_cast<std::uint16_t>((segs >> 32) & 0xFFFF);
    c.ss = static_cast<std::uint16_t>((segs >> 48) & 0xFFFF);
    c.valid = true;
}

void captureCurrentContext(CpuContext& context) {
    ucontext_t uc{};
    if (::getcontext(&uc) == 0) contextFromSignalFrame(&uc, context);
}

namespace {

// The reserved thread sleeps on `state` until work is handed to it. It is `kStarting` until the
// thread has finished its own start-up (which takes memory) and waits for work.
enum : std::uint32_t { kIdle = 0, kRequested = 1, kDone = 2, kClaimed = 3, kStarting = 4 };
struct ReservedThread {
    std::atomic<bool> started{false};
    std::atomic<std::uint32_t> state{kStarting};
    void (*body)(void*) = nullptr;
    void* argument = nullptr;
};
ReservedThread reserved;

void futexWait(std::atomic<std::uint32_t>& word, std::uint32_t expected, const timespec* timeout) {
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, timeout, nullptr, 0);
}

void futexWake(std::atomic<std::uint32_t>& word) {
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 0x7fffffff, nullptr, nullptr, 0);
}

void* reservedThreadMain(void*) {
    reserved.state.store(kIdle);
    futexWake(reserved.state);
    for (;;) {
        const std::uint32_t state = reserved.state.load();
        if (state != kRequested) {
            futexWait(reserved.state, state, nullptr);
            continue;
        }
        reserved.body(reserved.argument);
        reserved.state.store(kDone);
        futexWake(reserved.state);
    }
}

std::int64_t monotonicMs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// A thread on a stack mapped here (not allocated): false when it could not be started.
bool startThread(void* (*main)(void*), void* argument, std::uint32_t stackBytes, pthread_t& thread) {
    void* stack = ::mmap(nullptr, stackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stack == MAP_FAILED) return false;
    pthread_attr_t attributes;
    ::pthread_attr_init(&attributes);
    ::pthread_attr_setstack(&attributes, stack, stackBytes);
    const int rc = ::pthread_create(&thread, &attributes, main, argument);
    ::pthread_attr_destroy(&attributes);
    if (rc != 0) ::munmap(stack, stackBytes);
    return rc == 0;
}

}  // namespace

bool reserveFreshThread(std::uint32_t stackBytes) {
    if (reserved.started.exchange(true)) return true;
    pthread_t thread;
    if (!startThread(reservedThreadMain, nullptr, stackBytes, thread)) {
        reserved.started.store(false);
        return false;
    }
    ::pthread_detach(thread);
    // Returns once the thread is up: its start-up takes memory, which the crash path must not.
    for (std::uint32_t state; (state = reserved.state.load()) == kStarting;) futexWait(reserved.state, state, nullptr);
    return true;
}

bool runOnFreshThread(void (*body)(void*), void* argument, std::uint32_t stackBytes, std::uint32_t timeoutMs) {
    std::uint32_t idle = kIdle;
    if (reserved.started.load() && reserved.state.compare_exchange_strong(idle, kClaimed)) {
        reserved.body = body;
        reserved.argument = argument;
        reserved.state.store(kRequested);  // publishes the work
        futexWake(reserved.state);
        const std::int64_t deadline = monotonicMs() + timeoutMs;
        for (std::uint32_t state; (state = reserved.state.load()) != kDone;) {
            const std::int64_t left = deadline - monotonicMs();
            if (left <= 0) return true;
            const timespec timeout{static_cast<time_t>(left / 1000), static_cast<long>(left % 1000) * 1000000L};
            futexWait(reserved.state, state, &timeout);
        }
        reserved.state.store(kIdle);
        return true;
    }

    struct Start {
        void (*body)(void*);
        void* argument;
    };
    static Start start;  // only the crash path uses this, once
    start = {body, argument};
    pthread_t thread;
    if (!startThread(
            [](void* p) -> void* {
                auto* s = static_cast<Start*>(p);
                s->body(s->argument);
                return nullptr;
            },
            &start, stackBytes, thread))
        return false;
    timespec deadline{};
    ::clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += timeoutMs / 1000;
    deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    if (::pthread_timedjoin_np(thread, nullptr, &deadline) != 0) ::pthread_detach(thread);
    return true;
}

void createFolderNow(const char* path) { ::mkdir(path, 0777); }

void deleteOldestFiles(const char* folder, const char* suffix, int keep) {
    const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    const std::size_t suffixLength = std::strlen(suffix);
    alignas(8) static char entries[32768];
    // One pass per deleted file: count the matching files and find the oldest. The number of
    // passes is bounded, so a file that cannot be deleted ends the loop.
    for (int pass = 0; pass < 4096; ++pass) {
        ::lseek(fd, 0, SEEK_SET);
        int count = 0;
        char oldest[256] = {};
        timespec oldestTime{};
        for (long n; (n = ::syscall(SYS_getdents64, fd, entries, sizeof entries)) > 0;) {
            for (long at = 0; at < n;) {
                const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
                at += entry->d_reclen;
                const std::size_t length = std::strlen(entry->d_name);
                if (entry->d_type == DT_DIR || length <= suffixLength || length >= sizeof oldest ||
                    std::strcmp(entry->d_name + length - suffixLength, suffix) != 0)
                    continue;
                struct stat info {};
                if (::fstatat(fd, entry->d_name, &info, 0) != 0 || S_ISDIR(info.st_mode)) continue;
                const bool older =
                    count == 0 || info.st_mtim.tv_sec < oldestTime.tv_sec ||
                    (info.st_mtim.tv_sec == oldestTime.tv_sec && info.st_mtim.tv_nsec < oldestTime.tv_nsec);
                if (older) {
                    std::memcpy(oldest, entry->d_name, length + 1);
                    oldestTime = info.st_mtim;
                }
                ++count;
            }
        }
        if (count <= std::max(keep, 0) || ::unlinkat(fd, oldest, 0) != 0) break;
    }
    ::close(fd);
}

void exitProcessNow(int exitCode) {
    // The system call itself: a sanitizer's _exit does exit work of its own, which takes memory.
    ::syscall(SYS_exit_group, exitCode);
    ::_exit(exitCode);
}

}  // namespace platform

// The C++ runtime calls this for a pure virtual call; replacing it is how a handler is installed.
extern "C" void __cxa_pure_virtual() {
    if (auto handler = platform::pureCallHandler.load()) handler();
    std::terminate();
}

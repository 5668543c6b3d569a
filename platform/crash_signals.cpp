#include "platform/crash_signals.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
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

bool runOnFreshThread(void (*body)(void*), void* argument, std::uint32_t stackBytes, std::uint32_t timeoutMs) {
    void* stack = ::mmap(nullptr, stackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stack == MAP_FAILED) return false;
    pthread_attr_t attributes;
    ::pthread_attr_init(&attributes);
    ::pthread_attr_setstack(&attributes, stack, stackBytes);
    struct Start {
        void (*body)(void*);
        void* argument;
    };
    static Start start;  // only the crash path uses this, once
    start = {body, argument};
    pthread_t thread;
    const int rc = ::pthread_create(
        &thread, &attributes,
        [](void* p) -> void* {
            auto* s = static_cast<Start*>(p);
            s->body(s->argument);
            return nullptr;
        },
        &start);
    ::pthread_attr_destroy(&attributes);
    if (rc != 0) return false;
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

void exitProcessNow(int exitCode) { ::_exit(exitCode); }

}  // namespace platform

// The C++ runtime calls this for a pure virtual call; replacing it is how a handler is installed.
extern "C" void __cxa_pure_virtual() {
    if (auto handler = platform::pureCallHandler.load()) handler();
    std::terminate();
}

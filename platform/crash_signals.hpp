#pragma once
// Fatal-error hooks of the process: faults (segmentation, bus, illegal instruction, arithmetic)
// reported as exception records with the faulting thread's registers, the abort signal, an
// alternate stack for stack overflows, a fresh thread for writing reports, and the hard exit.
#include <cstdint>

namespace platform {

// Exception codes of the faults, as reports name them.
inline constexpr std::uint32_t EXCEPTION_ACCESS_VIOLATION = 0xC0000005u;
inline constexpr std::uint32_t EXCEPTION_IN_PAGE_ERROR = 0xC0000006u;
inline constexpr std::uint32_t EXCEPTION_ILLEGAL_INSTRUCTION = 0xC000001Du;
inline constexpr std::uint32_t EXCEPTION_FLT_INVALID_OPERATION = 0xC0000090u;
inline constexpr std::uint32_t EXCEPTION_INT_DIVIDE_BY_ZERO = 0xC0000094u;
inline constexpr std::uint32_t EXCEPTION_BREAKPOINT = 0x80000003u;

// The general registers of one thread (x86-64).
struct CpuContext {
    bool valid = false;
    std::uint64_t rax = 0, rcx = 0, rdx = 0, rbx = 0, rsp = 0, rbp = 0, rsi = 0, rdi = 0;
    std::uint64_t r8 = 0, r9 = 0, r10 = 0, r11 = 0, r12 = 0, r13 = 0, r14 = 0, r15 = 0;
    std::uint64_t rip = 0;
    std::uint32_t eflags = 0;
    std::uint16_t cs = 0, fs = 0, gs = 0, ss = 0;
};

// A fault or fatal error: what happened, where, and the thread's registers at that moment.
struct ExceptionRecord {
    std::uint32_t code = 0;
    std::uint32_t flags = 0;
    std::uint64_t address = 0;
    std::uint32_t parameterCount = 0;
    std::uint64_t parameters[15] = {};
};

struct ExceptionPointers {
    ExceptionRecord record;
    CpuContext context;
};

// Called on the faulting thread (on the alternate stack when it has one). When it returns,
// the default action of the fault ends the process.
using FatalFaultFilter = void (*)(ExceptionPointers* pointers);
using PlainHandler = void (*)();

// Routes segmentation faults, bus errors, illegal instructions and arithmetic faults to the filter.
void setUnhandledFaultFilter(FatalFaultFilter filter);
// Routes the abort signal to the handler; the handler is expected not to return.
void setAbortHandler(PlainHandler handler);
// Routes a call of a pure virtual function to the handler instead of the default termination.
void setPureCallHandler(PlainHandler handler);
// Gives the calling thread an alternate stack of at least `bytes`, so that a stack overflow
// can still be reported.
bool guaranteeFaultStack(std::uint32_t bytes);

// The registers saved in a signal handler's context argument (a ucontext).
void contextFromSignalFrame(const void* signalContext, CpuContext& context);
// The registers of the calling thread at this call.
void captureCurrentContext(CpuContext& context);

// Starts, once per process, the thread that the next runOnFreshThread hands its work to, with a
// stack of `stackBytes`: starting a thread takes memory, which a dying process may not have.
// False when it could not be started.
bool reserveFreshThread(std::uint32_t stackBytes);

// Runs `body(argument)` on a thread with a stack of `stackBytes` of its own, waiting at most
// `timeoutMs`: the reserved thread when there is one (nothing is started or allocated then),
// else a new one; false when no thread could run it.
bool runOnFreshThread(void (*body)(void*), void* argument, std::uint32_t stackBytes, std::uint32_t timeoutMs);

// Files on the way out of a dying process: neither allocates memory.
// Creates one folder level; errors are ignored.
void createFolderNow(const char* path);
// Deletes the oldest files (by last write) of `folder` whose names end with `suffix` until
// `keep` of them are left; subfolders and errors are ignored.
void deleteOldestFiles(const char* folder, const char* suffix, int keep);

// Ends the process at once with the exit code, running no handlers or destructors.
[[noreturn]] void exitProcessNow(int exitCode);

}  // namespace platform

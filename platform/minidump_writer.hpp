#pragma once
// Writes a minidump of this process: header, stream directory, system information, the thread
// list with each thread's registers and stack memory, the module list, the exception of a
// crashing thread, and a memory list. Other threads are paused for the moment their registers
// are read and resumed afterwards, so a dump can also be taken of a process that goes on.
#include "platform/crash_signals.hpp"

#include <cstdint>

namespace platform {

// What a dump contains beyond threads, stacks and modules (combinable flags).
enum MiniDumpType : std::uint32_t {
    MiniDumpNormal = 0x0,
    MiniDumpWithDataSegs = 0x1,                     // writable data of the modules
    MiniDumpWithUnloadedModules = 0x20,             // (nothing recorded here: no unload history)
    MiniDumpWithIndirectlyReferencedMemory = 0x40,  // memory that stack values point to
    MiniDumpWithThreadInfo = 0x1000,                // (nothing recorded here)
};

// The crashing thread and its exception, when the dump describes one.
struct MiniDumpExceptionInformation {
    std::uint32_t threadId = 0;
    const ExceptionPointers* pointers = nullptr;
};

// One module as the writer is about to list it; the callback may clear `writeDataSegments`.
struct MiniDumpModule {
    const char* path = nullptr;
    std::uint64_t base = 0;
    std::uint64_t size = 0;
    bool writeDataSegments = false;
};
using MiniDumpModuleCallback = bool (*)(MiniDumpModule& module);

struct MiniDumpOutcome {
    bool created = false;  // the file could be created
    bool written = false;  // the whole dump was written (a failed one is deleted)
};

// Readies the writer ahead of need (its signal handler, the machine's facts), so that a dump
// written later, even from a crash, starts nothing and allocates nothing.
void prepareMiniDumpWriter();

// Creates (replacing) the file at `path` (UTF-8) and writes the dump into it. Allocates no
// memory and takes no lock other code takes, so it also works while another thread holds the
// allocator's lock; the other threads stay paused while it writes.
MiniDumpOutcome writeMiniDump(const char* path, std::uint32_t type, const MiniDumpExceptionInformation* exception,
                              MiniDumpModuleCallback callback);

}  // namespace platform

#pragma once
// Crash handling: every way the process can die of an error ends in one minidump in the crashes
// folder and one final log line naming the cause, the faulting module and the dump; only the
// newest dumps are kept. Also the tools that read our own dumps back.
#include "platform/crash_signals.hpp"
#include "platform/minidump_writer.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zemb {

struct CrashHandlerOptions {
    std::filesystem::path dumpFolder;  // folder of crash dumps
    std::string appName;               // first part of the dump file names
    std::int32_t keepDumps = 5;        // newest dumps kept after each new one
};

// Process-wide; all state lives in fixed buffers filled by install, so the crash path neither
// allocates nor formats before the dump is written.
class CrashHandler {
public:
    // The software exception raised for fatal errors that have no hardware exception
    // (severity error, customer bit set).
    static constexpr std::uint32_t fatalExceptionCode = 0xE0000001u;
    static constexpr long kExecuteHandler = 1;

    // Installs every hook; safe to call again (the last options hold).
    static void install(const CrashHandlerOptions& options);

    // Entry points of the hooks.
    static void topLevelFilter(platform::ExceptionPointers* pointers);
    static void onTerminate();
    static void onAbortSignal();
    static void onInvalidParameter();
    static void onPureCall();

    // The common path: writes the dump and the crash line from a fresh thread, once per process.
    static long handleCrash(platform::ExceptionPointers* pointers, const char* reason);
    [[noreturn]] static void raiseFatal(const char* reason);
    // The body of the dump thread.
    static void writeMinidump();

    // "libname.so+0x1234" or "0x… (no module)".
    static void describeAddress(const void* address, char* buffer, std::size_t size);
    // Keeps the data of the program's own modules only.
    static bool moduleFilter(platform::MiniDumpModule& module);

    // Dump files (".dmp") of a folder, newest first.
    static std::vector<std::filesystem::path> listDumps(const std::filesystem::path& folder);
    // Deletes all but the newest `keep` dumps of the folder. It allocates nothing, so a crashed
    // process can run it.
    static void pruneDumps(const char* folder, int keep);

    // Zeroes and unlists large memory blocks of modules outside the program's folder; the
    // length of the dump stays. Returns the number of bytes removed, 0 for anything unreadable.
    static std::uint64_t slimMinidump(std::string& dump);
    // Folder part of the module name stored at `nameOffset`, lower-cased; empty when unreadable.
    static std::string minidumpModuleFolder(const std::string& dump, std::uint32_t nameOffset);
};

}  // namespace zemb

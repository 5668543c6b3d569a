/*
 * Turns a fatal fault into a minidump and a log line, and reads finished dumps back to strip bulky
 * memory from them. Installation copies the options into fixed buffers and then registers the
 * entry points. A hardware fault goes straight to handleCrash, while terminate, abort and pure
 * calls pass through raiseFatal, which first makes up an exception record. handleCrash lets one
 * crash through, stores it in the shared record and has a fresh thread write the dump, the log
 * line and the pruning. Slimming shares none of that state and works on the bytes of a dump held
 * in a string.
 */
#include "diagnostics/crash_handler.hpp"

#include "logging/logger.hpp"
#include "platform/loaded_modules.hpp"
#include "platform/local_time.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <system_error>
#include <typeinfo>

// Index
//   1. Fixed state and installation
//   2. Entry points and the crash path
//   3. Dump files on disk
//   4. Reading dumps back

namespace zemb {

namespace {

// =============================================================================================
// 1. Fixed state and installation
// =============================================================================================

constexpr std::size_t kPathBytes = 1040;  // 260 wide characters as UTF-8
constexpr std::size_t kNameBytes = 64;
constexpr std::size_t kDumpPathBytes = 1424;  // 356 wide characters as UTF-8
constexpr std::size_t kCrashLineBytes = 1040;
constexpr std::size_t kDumpPathInLine = 780;
constexpr std::uint32_t kDumpThreadStack = 262144;
constexpr std::uint32_t kDumpThreadWaitMs = 60000;
constexpr std::uint32_t kFaultStackBytes = 65536;
// Data segments are requested for the whole process here, and moduleFilter takes them back for
// modules outside the program's folder.
constexpr std::uint32_t kCrashDumpType = platform::MiniDumpWithDataSegs | platform::MiniDumpWithUnloadedModules |
                                         platform::MiniDumpWithIndirectlyReferencedMemory |
                                         platform::MiniDumpWithThreadInfo;

// Plain arrays in static storage, filled by install, let the crash path read its settings without
// touching the heap.
struct FixedState {
    char dumpFolder[kPathBytes] = {};
    char appName[kNameBytes] = {};
    std::atomic<int> keepDumps{5};
    char programFolder[kPathBytes] = {};
};

// Carries the crash from the faulting thread to the dump thread. The pointers are borrowed from
// the crash's entry point, not owned.
struct CrashRecord {
    platform::ExceptionPointers* pointers = nullptr;
    const char* reason = nullptr;
    std::uint32_t threadId = 0;
};

FixedState state;
CrashRecord record;
// Set by the first crash and not reset, so one process writes at most one dump.
std::atomic<bool> crashLatch{false};

// Cuts the text to size - 1 bytes and terminates it, so size must be at least 1. A name of 70
// bytes keeps 63 in the 64-byte appName.
void copyInto(char* target, std::size_t size, const std::string& text) {
    const std::size_t n = std::min(text.size(), size - 1);
    std::memcpy(target, text.data(), n);
    target[n] = '\0';
}

// Compares without regard to case. An empty folder matches every path, which is why moduleFilter
// rules that out first. The casts matter because tolower is undefined for negative char values.
bool startsWithFolder(const char* path, const char* folder) {
    const std::size_t n = std::strlen(folder);
    for (std::size_t i = 0; i < n; ++i) {
        if (path[i] == '\0') return false;
        if (std::tolower(static_cast<unsigned char>(path[i])) != std::tolower(static_cast<unsigned char>(folder[i])))
            return false;
    }
    return true;
}

}  // namespace

void CrashHandler::install(const CrashHandlerOptions& options) {
    std::error_code ec;
    // A failure is ignored here, since writeMinidump asks for the folder again at the time of the
    // crash.
    std::filesystem::create_directories(options.dumpFolder, ec);

    copyInto(state.dumpFolder, sizeof state.dumpFolder, options.dumpFolder.string());
    copyInto(state.appName, sizeof state.appName, options.appName);
    state.keepDumps.store(options.keepDumps);

    const auto exePath = platform::currentExecutablePath();
    const std::string exe = exePath ? exePath->string() : std::string();
    const auto cut = exe.find_last_of('/');
    // The folder keeps its trailing slash, so "/opt/zemb/" does not match "/opt/zembla/x". A path
    // too long for the buffer leaves the folder empty instead of cut, because a cut prefix could
    // match modules elsewhere.
    if (!exe.empty() && exe.size() < sizeof state.programFolder && cut != std::string::npos)
        copyInto(state.programFolder, sizeof state.programFolder, exe.substr(0, cut + 1));
    else
        state.programFolder[0] = '\0';

    // Whatever the crash path needs that takes memory is readied now: the dump thread, the dump
    // writer, and the time-zone rules that the dump's local time is read with.
    platform::reserveFreshThread(kDumpThreadStack);
    platform::prepareMiniDumpWriter();
    std::tm now{};
    platform::toLocalCalendar(std::time(nullptr), now);

    // The hooks go in after the buffers, thread and writer are ready, because a crash may call
    // them from this point on.
    platform::setUnhandledFaultFilter(&CrashHandler::topLevelFilter);
    std::set_terminate(&CrashHandler::onTerminate);
    platform::setPureCallHandler(&CrashHandler::onPureCall);
    // The C library here has no invalid-parameter hook: its checked functions abort, which the
    // abort handler reports.
    platform::setAbortHandler(&CrashHandler::onAbortSignal);
    platform::guaranteeFaultStack(kFaultStackBytes);
}

// =============================================================================================
// 2. Entry points and the crash path
// =============================================================================================

void CrashHandler::topLevelFilter(platform::ExceptionPointers* pointers) {
    handleCrash(pointers, "Unhandled exception");
}

// These and raiseFatal are built without the address sanitizer's bookkeeping: before a call that
// never returns it reads the thread's stack bounds, which takes memory, and the crash path must
// take none.
[[gnu::no_sanitize_address]] void CrashHandler::onAbortSignal() { raiseFatal("abort()"); }
[[gnu::no_sanitize_address]] void CrashHandler::onInvalidParameter() { raiseFatal("CRT invalid parameter"); }
[[gnu::no_sanitize_address]] void CrashHandler::onPureCall() { raiseFatal("Pure virtual call"); }

// Terminate can also be called with no exception in flight, and then just the raiseFatal step
// runs. Otherwise rethrowing is the way to get at the exception's type, and its text is logged
// first because the later crash line says no more than "std::terminate".
void CrashHandler::onTerminate() {
    if (auto current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            char line[kCrashLineBytes];
            std::snprintf(line, sizeof line, "std::terminate: uncaught exception: %s", e.what());
            logging::writeCrashLine(line);
        } catch (...) {
            logging::writeCrashLine("std::terminate: uncaught non-standard exception");
        }
    }
    raiseFatal("std::terminate");
}

// No hardware fault lies behind these calls, so a record is built by hand: the own exception code,
// this function's return address and the current context. It is static, so it does not depend on
// this stack frame while the dump thread reads it.
[[gnu::no_sanitize_address]] void CrashHandler::raiseFatal(const char* reason) {
    static platform::ExceptionPointers pointers;
    pointers = {};
    pointers.record.code = fatalExceptionCode;
    pointers.record.address = reinterpret_cast<std::uint64_t>(__builtin_return_address(0));
    platform::captureCurrentContext(pointers.context);
    handleCrash(&pointers, reason);
    // Ends the process with code 3, so the hooks that come through here do not go back to their
    // caller.
    platform::exitProcessNow(3);
}

long CrashHandler::handleCrash(platform::ExceptionPointers* pointers, const char* reason) {
    // The exchange lets exactly one caller through. A fault raised while the dump is being written
    // finds the latch set and cannot start a second dump.
    if (crashLatch.exchange(true)) return kExecuteHandler;
    record.pointers = pointers;
    record.reason = reason;
    // The id has to be taken here, as on the dump thread it would name that thread instead of the
    // crashed one.
    record.threadId = platform::currentThreadId();
    // After a stack overflow this thread may have almost no stack left, while writeMinidump and
    // describeAddress hold over 4 KB of buffers. The fresh thread brings 256 KiB of its own.
    platform::runOnFreshThread([](void*) { CrashHandler::writeMinidump(); }, nullptr, kDumpThreadStack,
                               kDumpThreadWaitMs);
    return kExecuteHandler;
}

void CrashHandler::writeMinidump() {
    std::tm now{};
    platform::toLocalCalendar(std::time(nullptr), now);
    // The longest path fits: 1039 bytes of folder, 63 of name and 21 of separators, time and
    // extension make 1123.
    char dumpPath[kDumpPathBytes];
    std::snprintf(dumpPath, sizeof dumpPath, "%s/%s-%04u%02u%02u-%02u%02u%02u.dmp", state.dumpFolder, state.appName,
                  unsigned(now.tm_year + 1900), unsigned(now.tm_mon + 1), unsigned(now.tm_mday), unsigned(now.tm_hour),
                  unsigned(now.tm_min), unsigned(now.tm_sec));

    // The folder may have been removed since install.
    platform::createFolderNow(state.dumpFolder);

    platform::MiniDumpExceptionInformation exception;
    exception.threadId = record.threadId;
    exception.pointers = record.pointers;
    const auto outcome = platform::writeMiniDump(dumpPath, kCrashDumpType, record.pointers ? &exception : nullptr,
                                                 &CrashHandler::moduleFilter);

    const platform::ExceptionRecord* r = record.pointers ? &record.pointers->record : nullptr;
    char address[400] = "(unknown address)";
    char access[64] = "";
    if (r) {
        describeAddress(reinterpret_cast<const void*>(r->address), address, sizeof address);
        // For an access violation, parameter 0 tells the kind of access and parameter 1 the
        // address touched: 1 and 0x10 give " (writing 0x10)". The count is checked first because a
        // record need not carry parameters.
        if (r->code == platform::EXCEPTION_ACCESS_VIOLATION && r->parameterCount >= 2) {
            const char* kind = r->parameters[0] == 0 ? "reading" : r->parameters[0] == 1 ? "writing" : "executing";
            std::snprintf(access, sizeof access, " (%s 0x%llx)", kind,
                          static_cast<unsigned long long>(r->parameters[1]));
        }
    }
    // Capping the path at 780 bytes leaves 259 characters of the line for the reason, address and
    // thread. The line is written even when the dump failed.
    char dumpText[kDumpPathInLine + 1];
    std::snprintf(dumpText, sizeof dumpText, "%.*s", int(kDumpPathInLine), outcome.written ? dumpPath : "(could not be written)");
    char line[kCrashLineBytes];
    // A longer line is cut at the line's size on purpose.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-truncation"
    std::snprintf(line, sizeof line, "%s: exception 0x%08lx at %s%s, thread %lu. Dump: %s",
                  record.reason ? record.reason : "Crash", static_cast<unsigned long>(r ? r->code : 0), address, access,
                  static_cast<unsigned long>(record.threadId), dumpText);
#pragma GCC diagnostic pop
    logging::writeCrashLine(line);

    // Pruning waits for a successful write, so a failed dump does not cost an older one.
    if (outcome.written) pruneDumps(state.dumpFolder, state.keepDumps.load());
}

// Gives the address as an offset into its module, which stays comparable between runs that load
// the module elsewhere: 0x7120 in a module based at 0x7000 becomes name+0x120.
void CrashHandler::describeAddress(const void* address, char* buffer, std::size_t size) {
    char path[1040];
    std::uint64_t base = 0;
    if (platform::moduleOfAddress(address, path, sizeof path, base)) {
        const char* slash = std::strrchr(path, '/');
        const char* name = slash ? slash + 1 : path;
        std::snprintf(buffer, size, "%s+0x%llx", name,
                      static_cast<unsigned long long>(reinterpret_cast<std::uint64_t>(address) - base));
        return;
    }
    std::snprintf(buffer, size, "0x%016llX (no module)",
                  static_cast<unsigned long long>(reinterpret_cast<std::uint64_t>(address)));
}

// Returning true keeps the module in the dump, so foreign modules lose just their data segments.
// Own modules lie directly in the program's folder; one in a subfolder counts as foreign. With an
// empty program folder every module that has a path is foreign.
bool CrashHandler::moduleFilter(platform::MiniDumpModule& module) {
    if (!module.path) return true;
    const char* folder = state.programFolder;
    const bool own = folder[0] != '\0' && startsWithFolder(module.path, folder) &&
                     std::strchr(module.path + std::strlen(folder), '/') == nullptr;
    if (!own) module.writeDataSegments = false;
    return true;
}

// =============================================================================================
// 3. Dump files on disk
// =============================================================================================

std::vector<std::filesystem::path> CrashHandler::listDumps(const std::filesystem::path& folder) {
    // Times are read once and stored beside the paths, so the sort works on fixed values even if
    // files change meanwhile. An unreadable folder gives an empty list, and a file whose time
    // cannot be read is left out.
    std::vector<std::pair<std::filesystem::file_time_type, std::filesystem::path>> found;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto& path = it->path();
        if (path.extension() != ".dmp") continue;
        std::error_code timeError;
        const auto time = std::filesystem::last_write_time(path, timeError);
        if (!timeError) found.emplace_back(time, path);
    }
    // Newest first; equal times keep the order of the directory listing.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::filesystem::path> paths;
    for (auto& [time, path] : found) paths.push_back(std::move(path));
    return paths;
}

void CrashHandler::pruneDumps(const char* folder, int keep) { platform::deleteOldestFiles(folder, ".dmp", keep); }

// =============================================================================================
// 4. Reading dumps back
// =============================================================================================

namespace {

constexpr std::uint32_t kModuleListType = 4;
constexpr std::uint32_t kMemoryListType = 5;
// Module records are packed in the file. A struct with natural 8-byte alignment would take 112
// bytes, so fields are read by offset.
constexpr std::uint64_t kModuleRecordSize = 108;
constexpr std::uint64_t kMemoryDescriptorSize = 16;
// Smaller blocks stay wherever they belong: 4095 bytes are kept, 4096 may go.
constexpr std::uint32_t kSlimThreshold = 4096;

// Subtracting instead of adding keeps a huge offset or size from wrapping around. In a dump of 100
// bytes, offset 90 takes size 10 but not 11.
bool fits(const std::string& dump, std::uint64_t offset, std::uint64_t size) {
    return offset <= dump.size() && size <= dump.size() - offset;
}

// Little-endian, so bytes 78 56 34 12 give 0x12345678. There is no range check here; callers use
// fits first. The unsigned cast stops bytes from 0x80 up from spreading their sign.
std::uint32_t readU32(const std::string& d, std::uint64_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(d[at + i]);
    return v;
}

std::uint64_t readU64(const std::string& d, std::uint64_t at) {
    return readU32(d, at) | (std::uint64_t(readU32(d, at + 4)) << 32);
}

void writeU32(std::string& d, std::uint64_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) d[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

// The name is stored as a length in bytes followed by UTF-16 text. The result is the lowercased
// folder with its separator: C:\App\Zemb.dll, length 30, gives c:\app\. An offset or length beyond
// the dump, or a name without a separator, gives an empty string.
std::string CrashHandler::minidumpModuleFolder(const std::string& dump, std::uint32_t nameOffset) {
    if (!fits(dump, nameOffset, 4)) return {};
    const std::uint32_t length = readU32(dump, nameOffset);
    if (!fits(dump, std::uint64_t(nameOffset) + 4, length)) return {};
    std::u16string name;
    for (std::uint32_t i = 0; i + 1 < length; i += 2) {
        const auto lo = static_cast<unsigned char>(dump[nameOffset + 4 + i]);
        const auto hi = static_cast<unsigned char>(dump[nameOffset + 4 + i + 1]);
        name.push_back(static_cast<char16_t>(lo | (hi << 8)));
    }
    const auto cut = name.find_last_of(u"\\/");
    if (cut == std::u16string::npos) return {};
    name.resize(cut + 1);
    // Lowercasing lets slimMinidump compare folders with a plain !=. It covers ASCII letters
    // alone.
    for (auto& c : name) {
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    }
    return platform::utf16ToUtf8Lenient(name);
}

// Zeroes large memory blocks that start inside foreign modules, takes them off the memory list and
// returns the bytes zeroed. The string keeps its length, so all file offsets in it stay valid. A
// return of 0 means the dump was left as it was, either malformed or with nothing to remove.
std::uint64_t CrashHandler::slimMinidump(std::string& dump) {
    if (!fits(dump, 0, 16) || dump.compare(0, 4, "MDMP") != 0) return 0;
    const std::uint32_t streamCount = readU32(dump, 8);
    const std::uint32_t directory = readU32(dump, 12);
    // A directory entry has 12 bytes: type, size, then the offset of the stream.
    if (!fits(dump, directory, std::uint64_t(streamCount) * 12)) return 0;

    std::uint64_t moduleList = 0, memoryList = 0, memoryEntry = 0;
    bool haveModules = false, haveMemory = false;
    for (std::uint32_t i = 0; i < streamCount; ++i) {
        const std::uint64_t entry = directory + std::uint64_t(i) * 12;
        const std::uint32_t type = readU32(dump, entry);
        if (type == kModuleListType) {
            moduleList = readU32(dump, entry + 8);
            haveModules = true;
        } else if (type == kMemoryListType) {
            memoryList = readU32(dump, entry + 8);
            // The entry's own position is kept because its size field must be rewritten once the
            // list shrinks.
            memoryEntry = entry;
            haveMemory = true;
        }
    }
    if (!haveModules || !haveMemory || !fits(dump, moduleList, 4) || !fits(dump, memoryList, 4)) return 0;

    const std::uint32_t moduleCount = readU32(dump, moduleList);
    if (!fits(dump, moduleList + 4, moduleCount * kModuleRecordSize)) return 0;
    std::string programFolder;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> foreign;
    for (std::uint32_t i = 0; i < moduleCount; ++i) {
        const std::uint64_t rec = moduleList + 4 + i * kModuleRecordSize;
        const std::uint64_t base = readU64(dump, rec);
        const std::uint32_t size = readU32(dump, rec + 8);
        const auto folder = minidumpModuleFolder(dump, readU32(dump, rec + 20));
        if (i == 0) {
            programFolder = folder;
            // The first module sets the program's folder. Without that folder, own and foreign
            // cannot be told apart.
            if (programFolder.empty()) return 0;
        }
        // The range excludes its end: base 0x1000 with size 0x200 covers 0x1000 to 0x11FF.
        if (folder != programFolder) foreign.emplace_back(base, base + size);
    }

    const std::uint32_t count = readU32(dump, memoryList);
    if (!fits(dump, memoryList + 4, count * kMemoryDescriptorSize)) return 0;
    std::uint64_t removed = 0;
    std::uint32_t kept = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t desc = memoryList + 4 + i * kMemoryDescriptorSize;
        const std::uint64_t start = readU64(dump, desc);
        const std::uint32_t size = readU32(dump, desc + 8);
        const std::uint32_t dataAt = readU32(dump, desc + 12);
        // The block's start address decides. A block that begins before a foreign module and runs
        // into it stays.
        const bool inForeign = std::any_of(foreign.begin(), foreign.end(),
                                           [&](const auto& r) { return start >= r.first && start < r.second; });
        if (size >= kSlimThreshold && fits(dump, dataAt, size) && !foreign.empty() && inForeign) {
            std::fill(dump.begin() + dataAt, dump.begin() + dataAt + size, '\0');
            removed += size;
            continue;
        }
        // Kept descriptors slide down over dropped ones: if the second of four goes, the third
        // moves to slot 1 and the fourth to slot 2. Source and target are at least one whole
        // descriptor apart, so they do not overlap.
        if (kept != i) {
            const std::uint64_t to = memoryList + 4 + kept * kMemoryDescriptorSize;
            dump.replace(to, kMemoryDescriptorSize, dump, desc, kMemoryDescriptorSize);
        }
        ++kept;
    }
    if (removed == 0) return 0;
    // Clears the slots left over at the end of the list; with three of four kept, that is the last
    // 16 bytes.
    const std::uint64_t firstFree = memoryList + 4 + kept * kMemoryDescriptorSize;
    std::fill(dump.begin() + firstFree, dump.begin() + memoryList + 4 + count * kMemoryDescriptorSize, '\0');
    writeU32(dump, memoryList, kept);
    // The directory's size must agree with the new count: the 4-byte count plus 16 per descriptor,
    // so 52 for three.
    writeU32(dump, memoryEntry + 4, kept * 16 + 4);
    return removed;
}

}  // namespace zemb

#include "platform/minidump_writer.hpp"

#include "platform/loaded_modules.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/utsname.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Index
//   1. Pausing the other threads and reading their registers
//   2. Reading this process's memory
//   3. The file layout
//   4. writeMiniDump

namespace platform {

namespace {

// =============================================================================================
// 1. Pausing the other threads and reading their registers
// =============================================================================================
//
// Each other thread gets a signal; its handler stores the registers, reports back and waits
// until the dump is written. A thread that blocks the signal is listed without registers.

constexpr int kMaxThreads = 1024;
constexpr auto kCaptureWait = std::chrono::milliseconds(250);

struct ThreadSlot {
    std::atomic<std::uint32_t> tid{0};
    std::atomic<bool> captured{false};
    CpuContext context;
};

ThreadSlot slots[kMaxThreads];
std::atomic<int> slotCount{0};
std::atomic<std::uint32_t> captureGeneration{0};
std::atomic<std::uint32_t> releasedGeneration{0};
std::mutex captureLock;

std::uint32_t ownThreadId() { return static_cast<std::uint32_t>(::syscall(SYS_gettid)); }

int captureSignal() { return SIGRTMIN + 4; }

void futexWait(std::atomic<std::uint32_t>& word, std::uint32_t expected) {
    timespec timeout{0, 50 * 1000 * 1000};
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, &timeout, nullptr, 0);
}

void futexWakeAll(std::atomic<std::uint32_t>& word) {
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 0x7fffffff, nullptr, nullptr, 0);
}

void onCaptureSignal(int, siginfo_t*, void* raw) {
    const int savedErrno = errno;
    const std::uint32_t generation = captureGeneration.load();
    const std::uint32_t tid = ownThreadId();
    const int count = std::min(slotCount.load(), kMaxThreads);
    for (int i = 0; i < count; ++i) {
        if (slots[i].tid.load() != tid) continue;
        contextFromSignalFrame(raw, slots[i].context);
        slots[i].captured.store(true);
        while (releasedGeneration.load() < generation) futexWait(releasedGeneration, releasedGeneration.load());
        break;
    }
    errno = savedErrno;
}

void installCaptureHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_sigaction = onCaptureSignal;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&action.sa_mask);
        ::sigaction(captureSignal(), &action, nullptr);
    });
}

std::vector<std::uint32_t> listThreadIds() {
    std::vector<std::uint32_t> ids;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9')
                ids.push_back(static_cast<std::uint32_t>(std::strtoul(entry->d_name, nullptr, 10)));
        }
        ::closedir(dir);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

struct ThreadState {
    std::uint32_t tid = 0;
    CpuContext context;
};

// Pauses every thread except the caller and `skipTid` and fills in the registers of `states`
// (one per thread id, prepared by the caller); the caller must call resumeThreads afterwards.
// Nothing here allocates: a paused thread may hold the allocator's lock.
void pauseThreads(std::uint32_t skipTid, std::vector<ThreadState>& states) {
    const std::uint32_t self = ownThreadId();
    const std::uint32_t generation = captureGeneration.load() + 1;
    captureGeneration.store(generation);

    int count = 0;
    for (const auto& state : states) {
        if (state.tid == self || state.tid == skipTid || count >= kMaxThreads) continue;
        slots[count].captured.store(false);
        slots[count].context = CpuContext{};
        slots[count].tid.store(state.tid);
        ++count;
    }
    slotCount.store(count);
    const pid_t pid = ::getpid();
    for (int i = 0; i < count; ++i) ::syscall(SYS_tgkill, pid, slots[i].tid.load(), captureSignal());

    const auto deadline = std::chrono::steady_clock::now() + kCaptureWait;
    for (int i = 0; i < count; ++i) {
        while (!slots[i].captured.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }

    for (auto& state : states) {
        if (state.tid == self) {
            // The writing thread itself, as it stands at this call.
            captureCurrentContext(state.context);
            continue;
        }
        for (int i = 0; i < count; ++i) {
            if (slots[i].tid.load() == state.tid && slots[i].captured.load()) state.context = slots[i].context;
        }
    }
}

void resumeThreads() {
    slotCount.store(0);
    releasedGeneration.store(captureGeneration.load());
    futexWakeAll(releasedGeneration);
}

// =============================================================================================
// 2. Reading this process's memory
// =============================================================================================

struct Mapping {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    bool readable = false;
};

std::vector<Mapping> readMappings() {
    std::vector<Mapping> maps;
    std::ifstream in("/proc/self/maps");
    for (std::string line; std::getline(in, line);) {
        Mapping m;
        char perms[8] = {};
        unsigned long long start = 0, end = 0;
        if (std::sscanf(line.c_str(), "%llx-%llx %4s", &start, &end, perms) != 3) continue;
        m.start = start;
        m.end = end;
        m.readable = perms[0] == 'r';
        // Device memory and the vsyscall page are not worth (or safe) reading.
        if (line.find("[vvar]") != std::string::npos || line.find("[vsyscall]") != std::string::npos)
            m.readable = false;
        maps.push_back(m);
    }
    return maps;
}

const Mapping* mappingOf(const std::vector<Mapping>& maps, std::uint64_t address) {
    for (const auto& m : maps) {
        if (address >= m.start && address < m.end) return &m;
    }
    return nullptr;
}

// Copies memory of this process into `buffer` without faulting on unmapped pages; returns the
// number of bytes copied (the copy stops at the first byte that cannot be read).
std::size_t copyMemory(std::uint64_t address, std::uint8_t* buffer, std::size_t size) {
    iovec local{buffer, size};
    iovec remote{reinterpret_cast<void*>(address), size};
    const ssize_t n = ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

std::vector<std::uint8_t> readMemory(std::uint64_t address, std::uint64_t size) {
    std::vector<std::uint8_t> bytes(size);
    bytes.resize(copyMemory(address, bytes.data(), bytes.size()));
    return bytes;
}

struct MemoryBlock {
    std::uint64_t start = 0;
    std::vector<std::uint8_t> bytes;
};

// =============================================================================================
// 3. The file layout
// =============================================================================================

constexpr std::uint32_t kSignature = 0x504D444D;  // "MDMP"
constexpr std::uint32_t kFormatVersion = 0xA793;
constexpr std::uint32_t kThreadListStream = 3;
constexpr std::uint32_t kModuleListStream = 4;
constexpr std::uint32_t kMemoryListStream = 5;
constexpr std::uint32_t kExceptionStream = 6;
constexpr std::uint32_t kSystemInfoStream = 7;
constexpr std::uint32_t kCodeViewElfSignature = 0x4270454C;  // "LEBp": an ELF build id follows
constexpr std::uint32_t kContextSize = 1232;                 // x86-64 register record
constexpr std::uint32_t kContextFlags = 0x100007;            // control, integer and segment registers
constexpr std::uint64_t kStackBelowPointer = 128;            // the red zone below the stack pointer
constexpr std::uint64_t kMaxStackBytes = 256 * 1024;
constexpr std::size_t kMaxReferencedBlocks = 512;
constexpr std::uint64_t kReferencedHalfSpan = 128;

class Out {
public:
    std::uint32_t size() const { return static_cast<std::uint32_t>(bytes_.size()); }
    void u8(std::uint8_t v) { bytes_.push_back(v); }
    void u16(std::uint16_t v) {
        for (int i = 0; i < 2; ++i) u8(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) u8(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void u64(std::uint64_t v) {
        for (int i = 0; i < 8; ++i) u8(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void zeros(std::size_t n) { bytes_.insert(bytes_.end(), n, 0); }
    void raw(const std::vector<std::uint8_t>& v) { bytes_.insert(bytes_.end(), v.begin(), v.end()); }
    void align4() {
        while (bytes_.size() % 4) u8(0);
    }
    void put32(std::uint32_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes_[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

// A counted UTF-16 string; returns its position.
std::uint32_t writeString(Out& out, const std::string& utf8) {
    std::u16string text;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        std::uint32_t cp = c;
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        if (extra) cp = c & (0x3F >> extra);
        ++i;
        for (; extra > 0 && i < utf8.size(); --extra, ++i)
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i]) & 0x3F);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            text.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            text.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            text.push_back(static_cast<char16_t>(cp));
        }
    }
    out.align4();
    const auto at = out.size();
    out.u32(static_cast<std::uint32_t>(text.size() * 2));
    for (const char16_t ch : text) out.u16(static_cast<std::uint16_t>(ch));
    out.u16(0);
    return at;
}

std::uint32_t writeContext(Out& out, const CpuContext& c) {
    out.align4();
    const auto at = out.size();
    out.zeros(48);  // home slots of the first arguments
    out.u32(kContextFlags);
    out.u32(0);  // mxcsr
    out.u16(c.cs);
    out.u16(0);
    out.u16(0);
    out.u16(c.fs);
    out.u16(c.gs);
    out.u16(c.ss);
    out.u32(c.eflags);
    out.zeros(6 * 8);  // debug registers
    for (std::uint64_t v : {c.rax, c.rcx, c.rdx, c.rbx, c.rsp, c.rbp, c.rsi, c.rdi, c.r8, c.r9, c.r10, c.r11, c.r12,
                            c.r13, c.r14, c.r15, c.rip})
        out.u64(v);
    out.zeros(kContextSize - (out.size() - at));
    return at;
}

void addBlock(std::vector<MemoryBlock>& blocks, std::uint64_t start, std::uint64_t size) {
    if (size == 0) return;
    auto bytes = readMemory(start, size);
    if (!bytes.empty()) blocks.push_back({start, std::move(bytes)});
}

// Memory that pointer-sized values on a stack point to, in small windows.
void addReferencedMemory(std::vector<MemoryBlock>& blocks, const std::vector<std::uint8_t>& stack,
                         const std::vector<Mapping>& maps,
                         std::vector<std::pair<std::uint64_t, std::uint64_t>>& taken) {
    for (std::size_t i = 0; i + 8 <= stack.size(); i += 8) {
        if (taken.size() >= kMaxReferencedBlocks) return;
        std::uint64_t value = 0;
        std::memcpy(&value, stack.data() + i, 8);
        const Mapping* m = mappingOf(maps, value);
        if (!m || !m->readable) continue;
        const std::uint64_t start = std::max(m->start, value - std::min(value, kReferencedHalfSpan));
        const std::uint64_t end = std::min(m->end, value + kReferencedHalfSpan);
        const bool overlaps =
            std::any_of(taken.begin(), taken.end(), [&](const auto& r) { return start < r.second && r.first < end; });
        if (overlaps) continue;
        taken.emplace_back(start, end);
        addBlock(blocks, start, end - start);
    }
}

}  // namespace

// =============================================================================================
// 4. writeMiniDump
// =============================================================================================

MiniDumpOutcome writeMiniDump(const char* path, std::uint32_t type, const MiniDumpExceptionInformation* exception,
                              MiniDumpModuleCallback callback) {
    MiniDumpOutcome outcome;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return outcome;
    outcome.created = true;

    const bool hasException = exception && exception->pointers;
    const std::uint32_t crashTid = hasException ? exception->threadId : 0;

    // Everything that allocates happens before the other threads are paused or after they run
    // again; while they are paused only registers and stacks are copied into prepared buffers.
    installCaptureHandler();
    const auto maps = readMappings();
    auto modules = listLoadedModules();
    std::vector<ThreadState> threads;
    for (const auto id : listThreadIds()) threads.push_back({id, CpuContext{}});
    std::vector<MemoryBlock> stacks(threads.size());
    for (auto& stack : stacks) stack.bytes.resize(kStackBelowPointer + kMaxStackBytes);

    {
        // Only one dump at a time may pause the threads.
        std::lock_guard lock(captureLock);
        pauseThreads(crashTid, threads);
        for (std::size_t i = 0; i < threads.size(); ++i) {
            auto& c = threads[i].context;
            if (hasException && threads[i].tid == crashTid) c = exception->pointers->context;
            const Mapping* m = c.valid ? mappingOf(maps, c.rsp) : nullptr;
            if (!m) {
                stacks[i].bytes.resize(0);
                continue;
            }
            const std::uint64_t start = std::max(m->start, c.rsp - std::min(c.rsp, kStackBelowPointer));
            const std::uint64_t end = std::min(m->end, c.rsp + kMaxStackBytes);
            stacks[i].start = start;
            // Shrinking keeps the buffer: no allocation.
            stacks[i].bytes.resize(copyMemory(start, stacks[i].bytes.data(), end - start));
        }
        resumeThreads();
    }

    std::vector<MemoryBlock> extra;
    std::vector<bool> withData(modules.size(), false);
    for (std::size_t i = 0; i < modules.size(); ++i) {
        MiniDumpModule info{modules[i].path.c_str(), modules[i].base, modules[i].size,
                            (type & MiniDumpWithDataSegs) != 0};
        if (callback) callback(info);
        withData[i] = info.writeDataSegments && (type & MiniDumpWithDataSegs);
        if (withData[i]) {
            for (const auto& seg : modules[i].dataSegments) addBlock(extra, seg.start, seg.size);
        }
    }
    if (type & MiniDumpWithIndirectlyReferencedMemory) {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> taken;
        for (const auto& s : stacks) taken.emplace_back(s.start, s.start + s.bytes.size());
        for (const auto& b : extra) taken.emplace_back(b.start, b.start + b.bytes.size());
        for (std::size_t i = 0; i < threads.size(); ++i) {
            if (threads[i].tid == crashTid) addReferencedMemory(extra, stacks[i].bytes, maps, taken);
        }
    }
    if (hasException && exception->pointers->context.valid) {
        // The code around the faulting instruction.
        const std::uint64_t ip = exception->pointers->context.rip;
        const Mapping* m = mappingOf(maps, ip);
        if (m && m->readable) {
            const std::uint64_t start = std::max(m->start, ip - std::min(ip, std::uint64_t(128)));
            addBlock(extra, start, std::min(m->end, ip + 128) - start);
        }
    }

    // Header and directory; stream positions are filled in as the streams are written.
    const std::uint32_t streamCount = hasException ? 5 : 4;
    Out out;
    out.u32(kSignature);
    out.u32(kFormatVersion);
    out.u32(streamCount);
    out.u32(32);
    out.u32(0);
    out.u32(static_cast<std::uint32_t>(std::time(nullptr)));
    out.u64(type);
    const std::uint32_t directory = out.size();
    out.zeros(streamCount * 12);
    std::uint32_t streamIndex = 0;
    auto setStream = [&](std::uint32_t kind, std::uint32_t at) {
        const std::uint32_t entry = directory + streamIndex++ * 12;
        out.put32(entry, kind);
        out.put32(entry + 4, out.size() - at);
        out.put32(entry + 8, at);
    };

    // System information.
    {
        utsname names{};
        ::uname(&names);
        unsigned major = 0, minor = 0, build = 0;
        std::sscanf(names.release, "%u.%u.%u", &major, &minor, &build);
        const std::uint32_t at = out.size();
        out.u16(9);  // x86-64
        out.u16(6);
        out.u16(0);
        out.u8(static_cast<std::uint8_t>(std::min(255u, std::thread::hardware_concurrency())));
        out.u8(1);
        out.u32(major);
        out.u32(minor);
        out.u32(build);
        out.u32(0x8201);  // Linux
        const std::uint32_t csdField = out.size();
        out.u32(0);
        out.u16(0);
        out.u16(0);
        out.zeros(24);
        setStream(kSystemInfoStream, at);
        out.put32(csdField, writeString(out, names.version));
    }

    // Thread list; stacks and registers follow it.
    std::vector<std::uint32_t> stackFields(threads.size()), contextFields(threads.size());
    {
        out.align4();
        const std::uint32_t at = out.size();
        out.u32(static_cast<std::uint32_t>(threads.size()));
        for (std::size_t i = 0; i < threads.size(); ++i) {
            out.u32(threads[i].tid);
            out.u32(0);
            out.u32(0);
            out.u32(0);
            out.u64(0);
            out.u64(stacks[i].start);
            stackFields[i] = out.size();
            out.u32(0);
            out.u32(0);
            contextFields[i] = out.size();
            out.u32(0);
            out.u32(0);
        }
        setStream(kThreadListStream, at);
    }
    std::uint32_t crashContextAt = 0;
    for (std::size_t i = 0; i < threads.size(); ++i) {
        if (!threads[i].context.valid) continue;
        const auto at = writeContext(out, threads[i].context);
        out.put32(contextFields[i], kContextSize);
        out.put32(contextFields[i] + 4, at);
        if (threads[i].tid == crashTid) crashContextAt = at;
    }

    // Module list; names follow it.
    {
        out.align4();
        const std::uint32_t at = out.size();
        out.u32(static_cast<std::uint32_t>(modules.size()));
        std::vector<std::uint32_t> nameFields;
        for (const auto& m : modules) {
            out.u64(m.base);
            out.u32(static_cast<std::uint32_t>(m.size));
            out.u32(0);
            out.u32(0);
            nameFields.push_back(out.size());
            out.u32(0);
            out.zeros(108 - 24);  // version record, code-view and misc locations, reserved
        }
        setStream(kModuleListStream, at);
        for (std::size_t i = 0; i < modules.size(); ++i) {
            out.put32(nameFields[i], writeString(out, modules[i].path));
            // The code-view record names the module's build, so symbols can be matched to it.
            if (!modules[i].buildId.empty()) {
                out.align4();
                const std::uint32_t cvAt = out.size();
                out.u32(kCodeViewElfSignature);
                for (const auto byte : modules[i].buildId) out.u8(byte);
                out.put32(nameFields[i] + 4 + 52, out.size() - cvAt);
                out.put32(nameFields[i] + 4 + 56, cvAt);
            }
        }
    }

    // The exception.
    if (hasException) {
        out.align4();
        const auto& r = exception->pointers->record;
        const std::uint32_t at = out.size();
        out.u32(crashTid);
        out.u32(0);
        out.u32(r.code);
        out.u32(r.flags);
        out.u64(0);
        out.u64(r.address);
        out.u32(std::min<std::uint32_t>(r.parameterCount, 15));
        out.u32(0);
        for (const auto p : r.parameters) out.u64(p);
        out.u32(crashContextAt ? kContextSize : 0);
        out.u32(crashContextAt);
        setStream(kExceptionStream, at);
    }

    // Memory list: the stacks first, then the other blocks; their bytes follow the list.
    {
        std::vector<const MemoryBlock*> all;
        for (const auto& s : stacks) {
            if (!s.bytes.empty()) all.push_back(&s);
        }
        for (const auto& b : extra) all.push_back(&b);
        out.align4();
        const std::uint32_t at = out.size();
        out.u32(static_cast<std::uint32_t>(all.size()));
        std::vector<std::uint32_t> dataFields;
        for (const auto* b : all) {
            out.u64(b->start);
            out.u32(static_cast<std::uint32_t>(b->bytes.size()));
            dataFields.push_back(out.size());
            out.u32(0);
        }
        setStream(kMemoryListStream, at);
        for (std::size_t i = 0; i < all.size(); ++i) {
            out.align4();
            const std::uint32_t dataAt = out.size();
            out.put32(dataFields[i], dataAt);
            out.raw(all[i]->bytes);
            for (std::size_t t = 0; t < threads.size(); ++t) {
                if (all[i] == &stacks[t]) {
                    out.put32(stackFields[t], static_cast<std::uint32_t>(stacks[t].bytes.size()));
                    out.put32(stackFields[t] + 4, dataAt);
                }
            }
        }
    }

    const auto& bytes = out.bytes();
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    const bool closed = ::close(fd) == 0;
    outcome.written = done == bytes.size() && closed;
    if (!outcome.written) ::unlink(path);
    return outcome;
}

}  // namespace platform

#include "platform/minidump_writer.hpp"

#include <fcntl.h>
#include <linux/futex.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <elf.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

// Index
//   1. Pausing the other threads and reading their registers
//   2. What the process holds: mappings, modules, threads
//   3. What the dump holds: the memory blocks
//   4. The file layout, streamed through one fixed buffer
//   5. writeMiniDump
//
// The writer must work when the process is dying in any state, including with the allocator's
// lock held by a thread that will never release it. So it neither allocates nor takes a lock
// that other code takes: every table is fixed and process-wide, the /proc files are read with
// plain `read`, the memory with `process_vm_readv`, and the file is written with plain `write`
// in two passes (the first only measures, so every position is known when the second writes).
// The other threads stay paused from the first register read to the last byte, so what the
// dump shows of them is one moment.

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

std::uint32_t ownThreadId() { return static_cast<std::uint32_t>(::syscall(SYS_gettid)); }

int captureSignal() { return SIGRTMIN + 4; }

void waitOnWord(std::atomic<std::uint32_t>& word, std::uint32_t expected) {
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
        while (releasedGeneration.load() < generation) waitOnWord(releasedGeneration, releasedGeneration.load());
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

struct ThreadState {
    std::uint32_t tid = 0;
    CpuContext context;
    int stackBlock = -1;  // index of its stack in the memory blocks
};

ThreadState threads[kMaxThreads];
int threadCount = 0;

// Pauses every listed thread except the caller and `skipTid` and fills in the registers of
// `threads`; the caller must call resumeThreads afterwards.
void pauseThreads(std::uint32_t skipTid) {
    const std::uint32_t self = ownThreadId();
    const std::uint32_t generation = captureGeneration.load() + 1;
    captureGeneration.store(generation);

    int count = 0;
    for (int t = 0; t < threadCount; ++t) {
        const std::uint32_t tid = threads[t].tid;
        if (tid == self || tid == skipTid) continue;
        slots[count].captured.store(false);
        slots[count].context = CpuContext{};
        slots[count].tid.store(tid);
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

    for (int t = 0; t < threadCount; ++t) {
        auto& state = threads[t];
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
// 2. What the process holds: mappings, modules, threads
// =============================================================================================

constexpr int kMaxMappings = 16384;
constexpr int kMaxModules = 1024;
constexpr std::size_t kPathBytes = 1024;
constexpr std::size_t kMaxBuildIdBytes = 64;

struct Mapping {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    bool readable = false;
    bool writable = false;
    int module = -1;  // the module whose file it maps
};

struct DumpedModule {
    char path[kPathBytes] = {};
    std::uint64_t base = 0;
    std::uint64_t size = 0;
    std::uint8_t buildId[kMaxBuildIdBytes] = {};
    std::uint32_t buildIdSize = 0;
    bool withData = false;
};

Mapping mappings[kMaxMappings];
int mappingCount = 0;
DumpedModule modules[kMaxModules];
int moduleCount = 0;
int moduleOrder[kMaxModules];  // the executable first, then by address
char executable[kPathBytes];
unsigned processorCount = 0;  // counted when the writer is prepared

// Scratch for /proc files and for memory on its way to the file.
alignas(8) std::uint8_t scratch[65536];

// Copies memory of this process into `buffer` without faulting on unmapped pages; returns the
// number of bytes copied (the copy stops at the first byte that cannot be read).
std::size_t copyMemory(std::uint64_t address, void* buffer, std::size_t size) {
    iovec local{buffer, size};
    iovec remote{reinterpret_cast<void*>(address), size};
    const ssize_t n = ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

std::uint64_t parseHex(const char*& p, const char* end) {
    std::uint64_t value = 0;
    for (; p < end; ++p) {
        const char c = *p;
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) break;
        value = (value << 4) | static_cast<std::uint64_t>(digit);
    }
    return value;
}

void skipField(const char*& p, const char* end) {
    while (p < end && *p != ' ') ++p;
    while (p < end && *p == ' ') ++p;
}

int moduleOf(const char* path, std::size_t length, std::uint64_t start) {
    for (int m = 0; m < moduleCount; ++m) {
        if (std::strncmp(modules[m].path, path, length) == 0 && modules[m].path[length] == '\0') return m;
    }
    if (moduleCount == kMaxModules || length >= kPathBytes) return -1;
    DumpedModule& module = modules[moduleCount];
    module = DumpedModule{};
    std::memcpy(module.path, path, length);
    module.path[length] = '\0';
    module.base = start;
    return moduleCount++;
}

// One line of /proc/self/maps: "start-end perms offset dev inode   path".
void addMapping(const char* line, const char* end) {
    if (mappingCount == kMaxMappings) return;
    const char* p = line;
    Mapping m;
    m.start = parseHex(p, end);
    if (p == end || *p != '-') return;
    ++p;
    m.end = parseHex(p, end);
    while (p < end && *p == ' ') ++p;
    m.readable = p < end && *p == 'r';
    m.writable = p + 1 < end && p[1] == 'w';
    for (int field = 0; field < 4; ++field) skipField(p, end);  // perms, offset, device, inode
    const char* path = p;
    // Device memory and the vsyscall page are not worth (or safe) reading.
    if (end - path >= 6 && (std::strncmp(path, "[vvar]", 6) == 0 || std::strncmp(path, "[vsyscall]", 10) == 0))
        m.readable = false;
    if (path < end && *path == '/') {
        m.module = moduleOf(path, static_cast<std::size_t>(end - path), m.start);
        if (m.module >= 0) {
            DumpedModule& module = modules[m.module];
            module.base = std::min(module.base, m.start);
            module.size = std::max(module.base + module.size, m.end) - module.base;
        }
    }
    mappings[mappingCount++] = m;
}

void readMappings() {
    mappingCount = 0;
    moduleCount = 0;
    const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char* text = reinterpret_cast<char*>(scratch);
    std::size_t held = 0;
    bool skipping = false;  // the rest of a line longer than the buffer
    for (;;) {
        const ssize_t n = ::read(fd, text + held, sizeof scratch - held);
        if (n <= 0) break;
        held += static_cast<std::size_t>(n);
        std::size_t from = 0;
        for (std::size_t i = 0; i < held; ++i) {
            if (text[i] != '\n') continue;
            if (!skipping) addMapping(text + from, text + i);
            skipping = false;
            from = i + 1;
        }
        if (from == 0 && held == sizeof scratch) {
            addMapping(text, text + held);  // cut, but its addresses are whole
            skipping = true;
            held = 0;
            continue;
        }
        std::memmove(text, text + from, held - from);
        held -= from;
    }
    ::close(fd);
}

const Mapping* mappingContaining(std::uint64_t address) {
    for (int i = 0; i < mappingCount; ++i) {
        if (address >= mappings[i].start && address < mappings[i].end) return &mappings[i];
    }
    return nullptr;
}

// The GNU build id from the module's program headers, read from its first mapping.
void readBuildId(DumpedModule& module) {
    Elf64_Ehdr header{};
    if (copyMemory(module.base, &header, sizeof header) != sizeof header ||
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_phentsize != sizeof(Elf64_Phdr))
        return;
    Elf64_Phdr programHeaders[64];
    const std::size_t count = std::min<std::size_t>(header.e_phnum, 64);
    if (copyMemory(module.base + header.e_phoff, programHeaders, count * sizeof(Elf64_Phdr)) !=
        count * sizeof(Elf64_Phdr))
        return;
    std::uint64_t bias = module.base;
    for (std::size_t i = 0; i < count; ++i) {
        if (programHeaders[i].p_type == PT_LOAD) {
            bias = module.base - (programHeaders[i].p_vaddr & ~std::uint64_t(0xFFF));
            break;
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        const auto& ph = programHeaders[i];
        if (ph.p_type != PT_NOTE) continue;
        std::uint8_t notes[4096];
        const std::size_t size =
            copyMemory(bias + ph.p_vaddr, notes, std::min<std::uint64_t>(ph.p_memsz, sizeof notes));
        for (std::size_t at = 0; at + sizeof(Elf64_Nhdr) <= size;) {
            Elf64_Nhdr note;
            std::memcpy(&note, notes + at, sizeof note);
            const std::size_t name = at + sizeof note;
            const std::size_t desc = name + ((note.n_namesz + 3) & ~3u);
            const std::size_t next = desc + ((note.n_descsz + 3) & ~3u);
            if (next > size) break;
            if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && std::memcmp(notes + name, "GNU", 4) == 0 &&
                note.n_descsz <= kMaxBuildIdBytes) {
                std::memcpy(module.buildId, notes + desc, note.n_descsz);
                module.buildIdSize = note.n_descsz;
                return;
            }
            at = next;
        }
    }
}

void orderModules() {
    const ssize_t n = ::readlink("/proc/self/exe", executable, sizeof executable - 1);
    executable[n > 0 ? n : 0] = '\0';
    int count = 0;
    for (int m = 0; m < moduleCount; ++m) {
        if (std::strcmp(modules[m].path, executable) == 0) moduleOrder[count++] = m;
    }
    // The maps are sorted by address, so the modules already are.
    for (int m = 0; m < moduleCount; ++m) {
        if (std::strcmp(modules[m].path, executable) != 0) moduleOrder[count++] = m;
    }
}

struct LinuxDirent {
    std::uint64_t inode;
    std::int64_t offset;
    std::uint16_t length;
    std::uint8_t type;
    char name[1];
};

void listThreads() {
    threadCount = 0;
    const int fd = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    for (;;) {
        const long n = ::syscall(SYS_getdents64, fd, scratch, sizeof scratch);
        if (n <= 0) break;
        for (long at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const LinuxDirent*>(scratch + at);
            at += entry->length;
            const char* name = entry->name;
            if (name[0] < '0' || name[0] > '9' || threadCount == kMaxThreads) continue;
            std::uint32_t tid = 0;
            for (; *name >= '0' && *name <= '9'; ++name) tid = tid * 10 + static_cast<std::uint32_t>(*name - '0');
            threads[threadCount++] = ThreadState{tid, CpuContext{}, -1};
        }
    }
    ::close(fd);
    std::sort(threads, threads + threadCount, [](const auto& a, const auto& b) { return a.tid < b.tid; });
}

// =============================================================================================
// 3. What the dump holds: the memory blocks
// =============================================================================================

constexpr std::uint64_t kStackBelowPointer = 128;  // the red zone below the stack pointer
constexpr std::uint64_t kMaxStackBytes = 256 * 1024;
constexpr int kMaxReferencedBlocks = 512;
constexpr std::uint64_t kReferencedHalfSpan = 128;
constexpr int kMaxBlocks = kMaxThreads + kMaxMappings / 4 + kMaxReferencedBlocks + 1;

struct Block {
    std::uint64_t start = 0;
    std::uint64_t size = 0;
};

Block blocks[kMaxBlocks];
int blockCount = 0;

bool addBlock(std::uint64_t start, std::uint64_t end) {
    if (end <= start || blockCount == kMaxBlocks) return false;
    blocks[blockCount++] = {start, end - start};
    return true;
}

bool overlapsABlock(std::uint64_t start, std::uint64_t end) {
    for (int b = 0; b < blockCount; ++b) {
        if (start < blocks[b].start + blocks[b].size && blocks[b].start < end) return true;
    }
    return false;
}

// Memory that pointer-sized values on the stack point to, in small windows.
void addReferencedMemory(const Block& stack) {
    std::uint8_t chunk[4096];
    for (std::uint64_t done = 0; done < stack.size; done += sizeof chunk) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof chunk, stack.size - done));
        const std::size_t got = copyMemory(stack.start + done, chunk, want);
        for (std::size_t i = 0; i + 8 <= got; i += 8) {
            if (blockCount >= kMaxReferencedBlocks) return;
            std::uint64_t value = 0;
            std::memcpy(&value, chunk + i, 8);
            const Mapping* m = mappingContaining(value);
            if (!m || !m->readable) continue;
            const std::uint64_t start = std::max(m->start, value - std::min(value, kReferencedHalfSpan));
            const std::uint64_t end = std::min(m->end, value + kReferencedHalfSpan);
            if (!overlapsABlock(start, end)) addBlock(start, end);
        }
        if (got < want) return;
    }
}

// The stacks first, then the modules' data, the memory the crashing stack points to and the
// code around the faulting instruction.
void planBlocks(std::uint32_t type, const MiniDumpExceptionInformation* exception, MiniDumpModuleCallback callback) {
    blockCount = 0;
    const bool hasException = exception && exception->pointers;
    int crashStack = -1;
    for (int t = 0; t < threadCount; ++t) {
        const auto& c = threads[t].context;
        const Mapping* m = c.valid ? mappingContaining(c.rsp) : nullptr;
        if (!m || !m->readable) continue;
        const int block = blockCount;
        if (!addBlock(std::max(m->start, c.rsp - std::min(c.rsp, kStackBelowPointer)),
                      std::min(m->end, c.rsp + kMaxStackBytes)))
            continue;
        threads[t].stackBlock = block;
        if (hasException && threads[t].tid == exception->threadId) crashStack = block;
    }
    for (int i = 0; i < moduleCount; ++i) {
        DumpedModule& module = modules[moduleOrder[i]];
        MiniDumpModule info{module.path, module.base, module.size, (type & MiniDumpWithDataSegs) != 0};
        if (callback) callback(info);
        module.withData = info.writeDataSegments && (type & MiniDumpWithDataSegs);
        if (!module.withData) continue;
        for (int k = 0; k < mappingCount; ++k) {
            const Mapping& m = mappings[k];
            if (m.module == moduleOrder[i] && m.readable && m.writable) addBlock(m.start, m.end);
        }
    }
    if ((type & MiniDumpWithIndirectlyReferencedMemory) && crashStack >= 0) addReferencedMemory(blocks[crashStack]);
    if (hasException && exception->pointers->context.valid) {
        const std::uint64_t ip = exception->pointers->context.rip;
        const Mapping* m = mappingContaining(ip);
        if (m && m->readable)
            addBlock(std::max(m->start, ip - std::min(ip, std::uint64_t(128))), std::min(m->end, ip + 128));
    }
}

// =============================================================================================
// 4. The file layout, streamed through one fixed buffer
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

// Measures (first pass) or writes (second pass) the file. The bytes go out through one buffer.
class Out {
public:
    void begin(int fd, bool writing) {
        fd_ = fd;
        writing_ = writing;
        failed_ = false;
        position_ = 0;
        used_ = 0;
    }
    std::uint32_t size() const { return static_cast<std::uint32_t>(position_); }
    bool failed() const { return failed_; }

    void raw(const void* data, std::size_t n) {
        position_ += n;
        if (!writing_) return;
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        while (n > 0) {
            const std::size_t room = std::min(n, sizeof buffer_ - used_);
            if (bytes) {
                std::memcpy(buffer_ + used_, bytes, room);
                bytes += room;
            } else {
                std::memset(buffer_ + used_, 0, room);
            }
            used_ += room;
            n -= room;
            if (used_ == sizeof buffer_) flush();
        }
    }
    void u8(std::uint8_t v) { raw(&v, 1); }
    void u16(std::uint16_t v) { raw(&v, 2); }  // x86-64 is little-endian, as the format
    void u32(std::uint32_t v) { raw(&v, 4); }
    void u64(std::uint64_t v) { raw(&v, 8); }
    void zeros(std::size_t n) { raw(nullptr, n); }
    void align4() { zeros((4 - position_ % 4) % 4); }

    // Memory of this process; what cannot be read is written as zeros, so the size stays.
    void memory(std::uint64_t start, std::uint64_t size) {
        if (!writing_) {
            position_ += size;
            return;
        }
        for (std::uint64_t done = 0; done < size;) {
            if (used_ == sizeof buffer_) flush();
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer_ - used_, size - done));
            const std::size_t got = copyMemory(start + done, buffer_ + used_, want);
            std::memset(buffer_ + used_ + got, 0, want - got);
            used_ += want;
            position_ += want;
            done += want;
        }
    }

    void flush() {
        std::size_t done = 0;
        while (writing_ && !failed_ && done < used_) {
            const ssize_t n = ::write(fd_, buffer_ + done, used_ - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0)
                failed_ = true;
            else
                done += static_cast<std::size_t>(n);
        }
        used_ = 0;
    }

private:
    int fd_ = -1;
    bool writing_ = false;
    bool failed_ = false;
    std::uint64_t position_ = 0;
    std::size_t used_ = 0;
    std::uint8_t buffer_[65536];
};

Out out;

// Where the pieces lie; the first pass finds them, the second writes them where they are needed.
struct Layout {
    std::uint32_t directory = 0;
    std::uint32_t streamAt[5] = {};
    std::uint32_t streamSize[5] = {};
    std::uint32_t versionText = 0;
    std::uint32_t context[kMaxThreads] = {};
    std::uint32_t crashContext = 0;
    std::uint32_t name[kMaxModules] = {};
    std::uint32_t codeView[kMaxModules] = {};
    std::uint32_t codeViewSize[kMaxModules] = {};
    std::uint32_t blockData[kMaxBlocks] = {};
};

Layout layout;

// A counted UTF-16 string; returns its position.
std::uint32_t writeString(const char* utf8) {
    out.align4();
    const std::uint32_t at = out.size();
    const std::size_t length = std::strlen(utf8);
    std::uint32_t units = 0;
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) out.u32(units * 2);
        for (std::size_t i = 0; i < length;) {
            const auto c = static_cast<unsigned char>(utf8[i]);
            std::uint32_t cp = c;
            int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
            if (extra) cp = c & (0x3F >> extra);
            ++i;
            for (; extra > 0 && i < length; --extra, ++i) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i]) & 0x3F);
            if (cp >= 0x10000) {
                cp -= 0x10000;
                if (pass == 0) {
                    units += 2;
                } else {
                    out.u16(static_cast<std::uint16_t>(0xD800 + (cp >> 10)));
                    out.u16(static_cast<std::uint16_t>(0xDC00 + (cp & 0x3FF)));
                }
            } else if (pass == 0) {
                ++units;
            } else {
                out.u16(static_cast<std::uint16_t>(cp));
            }
        }
    }
    out.u16(0);
    return at;
}

std::uint32_t writeContext(const CpuContext& c) {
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

std::uint32_t parseNumber(const char*& p) {
    std::uint32_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) value = value * 10 + static_cast<std::uint32_t>(*p - '0');
    if (*p == '.') ++p;
    return value;
}

// The whole file in order: header, directory, system information, threads, modules, the
// exception, the memory list and the memory itself.
void writeFile(std::uint32_t type, const MiniDumpExceptionInformation* exception, std::uint32_t stamp,
               const utsname& names) {
    const bool hasException = exception && exception->pointers;
    const std::uint32_t crashTid = hasException ? exception->threadId : 0;
    const std::uint32_t streamCount = hasException ? 5 : 4;
    std::uint32_t streamIndex = 0;
    const std::uint32_t kinds[5] = {kSystemInfoStream, kThreadListStream, kModuleListStream,
                                    hasException ? kExceptionStream : kMemoryListStream, kMemoryListStream};
    auto endStream = [&](std::uint32_t at) {
        layout.streamAt[streamIndex] = at;
        layout.streamSize[streamIndex] = out.size() - at;
        ++streamIndex;
    };

    out.u32(kSignature);
    out.u32(kFormatVersion);
    out.u32(streamCount);
    out.u32(32);
    out.u32(0);
    out.u32(stamp);
    out.u64(type);
    layout.directory = out.size();
    for (std::uint32_t s = 0; s < streamCount; ++s) {
        out.u32(kinds[s]);
        out.u32(layout.streamSize[s]);
        out.u32(layout.streamAt[s]);
    }

    // System information.
    {
        const char* release = names.release;
        const std::uint32_t major = parseNumber(release);
        const std::uint32_t minor = parseNumber(release);
        const std::uint32_t build = parseNumber(release);
        const std::uint32_t at = out.size();
        out.u16(9);  // x86-64
        out.u16(6);
        out.u16(0);
        out.u8(static_cast<std::uint8_t>(std::min(255u, std::max(1u, processorCount))));
        out.u8(1);
        out.u32(major);
        out.u32(minor);
        out.u32(build);
        out.u32(0x8201);  // Linux
        out.u32(layout.versionText);
        out.u16(0);
        out.u16(0);
        out.zeros(24);
        endStream(at);
        layout.versionText = writeString(names.version);
    }

    // Thread list; registers follow it.
    {
        out.align4();
        const std::uint32_t at = out.size();
        out.u32(static_cast<std::uint32_t>(threadCount));
        for (int t = 0; t < threadCount; ++t) {
            const ThreadState& thread = threads[t];
            const bool hasStack = thread.stackBlock >= 0;
            out.u32(thread.tid);
            out.u32(0);
            out.u32(0);
            out.u32(0);
            out.u64(0);
            out.u64(hasStack ? blocks[thread.stackBlock].start : 0);
            out.u32(hasStack ? static_cast<std::uint32_t>(blocks[thread.stackBlock].size) : 0);
            out.u32(hasStack ? layout.blockData[thread.stackBlock] : 0);
            out.u32(thread.context.valid ? kContextSize : 0);
            out.u32(thread.context.valid ? layout.context[t] : 0);
        }
        endStream(at);
    }
    for (int t = 0; t < threadCount; ++t) {
        if (!threads[t].context.valid) continue;
        layout.context[t] = writeContext(threads[t].context);
        if (threads[t].tid == crashTid) layout.crashContext = layout.context[t];
    }

    // Module list; names and build records follow it.
    {
        out.align4();
        const std::uint32_t at = out.size();
        out.u32(static_cast<std::uint32_t>(moduleCount));
        for (int i = 0; i < moduleCount; ++i) {
            const DumpedModule& m = modules[moduleOrder[i]];
            out.u64(m.base);
            out.u32(static_cast<std::uint32_t>(m.size));
            out.u32(0);
            out.u32(0);
            out.u32(layout.name[i]);
            out.zeros(52);  // version record
            out.u32(layout.codeViewSize[i]);
            out.u32(layout.codeView[i]);
            out.zeros(108 - 24 - 60);  // misc record, reserved
        }
        endStream(at);
        for (int i = 0; i < moduleCount; ++i) {
            const DumpedModule& m = modules[moduleOrder[i]];
            layout.name[i] = writeString(m.path);
            // The code-view record names the module's build, so symbols can be matched to it.
            if (m.buildIdSize == 0) continue;
            out.align4();
            layout.codeView[i] = out.size();
            out.u32(kCodeViewElfSignature);
            out.raw(m.buildId, m.buildIdSize);
            layout.codeViewSize[i] = out.size() - layout.codeView[i];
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
        out.u32(layout.crashContext ? kContextSize : 0);
        out.u32(layout.crashContext);
        endStream(at);
    }

    // Memory list; the bytes follow it.
    {
        out.align4();
        const std::uint32_t at = out.size();
        out.u32(static_cast<std::uint32_t>(blockCount));
        for (int b = 0; b < blockCount; ++b) {
            out.u64(blocks[b].start);
            out.u32(static_cast<std::uint32_t>(blocks[b].size));
            out.u32(layout.blockData[b]);
        }
        endStream(at);
        for (int b = 0; b < blockCount; ++b) {
            out.align4();
            layout.blockData[b] = out.size();
            out.memory(blocks[b].start, blocks[b].size);
        }
    }
    out.flush();
}

// Only one dump at a time uses the tables; a dump that cannot have them in time is not written.
std::timed_mutex writerLock;
constexpr auto kWriterWait = std::chrono::seconds(10);

}  // namespace

// =============================================================================================
// 5. writeMiniDump
// =============================================================================================

void prepareMiniDumpWriter() {
    installCaptureHandler();
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    processorCount = online > 0 ? static_cast<unsigned>(online) : 1u;
}

MiniDumpOutcome writeMiniDump(const char* path, std::uint32_t type, const MiniDumpExceptionInformation* exception,
                              MiniDumpModuleCallback callback) {
    MiniDumpOutcome outcome;
    std::unique_lock lock(writerLock, std::defer_lock);
    if (!lock.try_lock_for(kWriterWait)) return outcome;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return outcome;
    outcome.created = true;
    installCaptureHandler();
    if (processorCount == 0) prepareMiniDumpWriter();

    const bool hasException = exception && exception->pointers;
    const std::uint32_t crashTid = hasException ? exception->threadId : 0;
    utsname names{};
    ::uname(&names);
    const auto stamp = static_cast<std::uint32_t>(std::time(nullptr));

    readMappings();
    for (int m = 0; m < moduleCount; ++m) readBuildId(modules[m]);
    orderModules();
    listThreads();
    pauseThreads(crashTid);
    for (int t = 0; t < threadCount; ++t) {
        if (hasException && threads[t].tid == crashTid) threads[t].context = exception->pointers->context;
    }
    planBlocks(type, exception, callback);
    std::memset(static_cast<void*>(&layout), 0, sizeof layout);
    out.begin(fd, false);
    writeFile(type, exception, stamp, names);
    out.begin(fd, true);
    writeFile(type, exception, stamp, names);
    resumeThreads();

    const bool closed = ::close(fd) == 0;
    outcome.written = !out.failed() && closed;
    if (!outcome.written) ::unlink(path);
    return outcome;
}

}  // namespace platform

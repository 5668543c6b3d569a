#include "platform/installer/installer_package_reading.hpp"

#include "platform/installer/glib_objects.hpp"
#include "platform/installer/installer_queries.hpp"

#include <libmsi.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define ZEMB_READER_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZEMB_READER_SANITIZED 1
#endif
#endif
#ifdef ZEMB_READER_SANITIZED
#include <sanitizer/common_interface_defs.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace platform::installer_reading {

namespace {

// What a child may hand back: a package's tables are small, its cabinet carries the programs.
constexpr std::size_t kMostSnapshotBytes = 64u << 20;
constexpr std::size_t kMostStreamBytes = 1u << 30;
// A reading that takes longer than this is taken for a library caught in a loop.
constexpr unsigned kChildSeconds = 60;

// The child's exit codes besides 0 (answered): the library refused the package, or a stream is
// larger than any package's. Any other end (a signal, a sanitizer's report) means damaged.
constexpr int kExitRefused = 17;
constexpr int kExitTooLarge = 18;

// The package's streams as a query names them.
constexpr const char* kStreams = "SELECT `Name`, `Data` FROM `_Streams`";

using glib_objects::ErrorHolder;
using glib_objects::GObjectPtr;

// ---- what the child writes: little-endian lengths, then bytes ----

void putCount(std::string& out, std::size_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((v >> shift) & 0xFF);
}

void putText(std::string& out, std::string_view text) {
    putCount(out, text.size());
    out.append(text);
}

// The parent's reading of it; any shortfall makes the whole answer unreadable.
class AnswerReader {
public:
    explicit AnswerReader(std::string_view bytes) : rest_(bytes) {}

    bool count(std::uint32_t& value) {
        if (rest_.size() < 4) return false;
        value = 0;
        for (int i = 0; i < 4; ++i) value |= std::uint32_t{static_cast<unsigned char>(rest_[i])} << (8 * i);
        rest_.remove_prefix(4);
        return true;
    }
    bool text(std::string& value) {
        std::uint32_t size = 0;
        if (!count(size) || rest_.size() < size) return false;
        value.assign(rest_.substr(0, size));
        rest_.remove_prefix(size);
        return true;
    }
    bool flag(bool& value) {
        std::uint32_t v = 0;
        if (!count(v) || v > 1) return false;
        value = v == 1;
        return true;
    }
    bool atEnd() const { return rest_.empty(); }

private:
    std::string_view rest_;
};

// ---- the child ----

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Every row of a query, each handed to `take`; false (with the library's reason) when it fails.
template <typename Take>
bool forEachRecord(LibmsiDatabase* database, const char* sql, Take&& take, std::string& failure) {
    ErrorHolder error;
    GObjectPtr<LibmsiQuery> query(libmsi_query_new(database, sql, &error.error));
    if (!query || !libmsi_query_execute(query.get(), nullptr, &error.error)) {
        failure = error.message();
        return false;
    }
    for (;;) {
        ErrorHolder fetchError;
        GObjectPtr<LibmsiRecord> record(libmsi_query_fetch(query.get(), &fetchError.error));
        if (!record) break;  // no more rows
        take(record.get());
    }
    libmsi_query_close(query.get(), nullptr);
    return true;
}

std::string fieldText(LibmsiRecord* record, guint field) {
    gchar* value = libmsi_record_get_string(record, field);
    std::string text = value != nullptr ? value : "";
    g_free(value);
    return text;
}

void putRow(std::string& out, LibmsiRecord* record) {
    const guint count = libmsi_record_get_field_count(record);
    putCount(out, count);
    for (guint field = 1; field <= count; ++field) {
        const bool present = !libmsi_record_is_null(record, field);
        putCount(out, present ? 1 : 0);
        if (present) putText(out, fieldText(record, field));
    }
}

std::string packageCodeOf(LibmsiDatabase* database) {
    ErrorHolder error;
    GObjectPtr<LibmsiSummaryInfo> info(libmsi_summary_info_new(database, 0, &error.error));
    if (!info) return {};
    const gchar* code = libmsi_summary_info_get_string(info.get(), LIBMSI_PROPERTY_UUID, nullptr);
    return code != nullptr ? code : "";
}

// The child's side: opens the package (kExitRefused with the library's reason when it cannot), runs
// `read` on it, writes what it made and ends. The library's fault ends the child with its signal.
template <typename Read>
[[noreturn]] void readAndExit(const std::filesystem::path& path, int out, Read&& read) {
    for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::signal(signal, SIG_DFL);
#ifdef ZEMB_READER_SANITIZED
    // A sanitizer's report here ends this child as the library's fault would: the package is
    // damaged. A death handler inherited from the parent (a fuzzing driver's) must not take it
    // for a fault of the parent's own.
    __sanitizer_set_death_callback(nullptr);
#endif
    ::alarm(kChildSeconds);
    ErrorHolder error;
    LibmsiDatabase* database = libmsi_database_new(path.c_str(), LIBMSI_DB_FLAGS_READONLY, nullptr, &error.error);
    if (database == nullptr) {
        std::string reason;
        putText(reason, error.message());
        writeAll(out, reason);
        ::_exit(kExitRefused);
    }
    const std::string answer = read(database);
    ::_exit(writeAll(out, answer) ? 0 : 2);
}

std::string snapshotOf(LibmsiDatabase* database) {
    // Every table is read whole first, as before any query: a table the library cannot read
    // without failing makes the package damaged, whether or not the installer names it.
    std::vector<std::string> tables;
    std::string failure;
    forEachRecord(
        database, std::string(installer_queries::kTables).c_str(),
        [&](LibmsiRecord* record) { tables.push_back(fieldText(record, 1)); }, failure);
    std::string scratch;
    for (const std::string& table : tables) {
        if (table.find('`') != std::string::npos) continue;
        forEachRecord(
            database, ("SELECT * FROM `" + table + "`").c_str(),
            [&](LibmsiRecord* record) {
                scratch.clear();
                putRow(scratch, record);
            },
            failure);
    }
    std::string out;
    for (std::string_view sql : installer_queries::kAll) {
        std::string rows;
        std::size_t count = 0;
        const bool ok = forEachRecord(
            database, std::string(sql).c_str(),
            [&](LibmsiRecord* record) {
                putRow(rows, record);
                ++count;
            },
            failure);
        putCount(out, ok ? 1 : 0);
        if (!ok) {
            putText(out, failure);
            continue;
        }
        putCount(out, count);
        out += rows;
    }
    putText(out, packageCodeOf(database));
    return out;
}

std::string streamOf(LibmsiDatabase* database, std::string_view name) {
    bool found = false;
    std::string bytes, failure;
    forEachRecord(
        database, kStreams,
        [&](LibmsiRecord* record) {
            if (found || fieldText(record, 1) != name) return;
            found = true;
            GObjectPtr<GInputStream> stream(libmsi_record_get_stream(record, 2));
            if (!stream) return;
            char buffer[64 * 1024];
            for (;;) {
                const gssize n = g_input_stream_read(stream.get(), buffer, sizeof buffer, nullptr, nullptr);
                if (n <= 0) break;
                if (bytes.size() + static_cast<std::size_t>(n) > kMostStreamBytes) ::_exit(kExitTooLarge);
                bytes.append(buffer, static_cast<std::size_t>(n));
            }
        },
        failure);
    std::string out;
    putCount(out, found ? 1 : 0);
    putText(out, bytes);
    return out;
}

// ---- the parent ----

enum class ChildEnd { Answered, Refused, Damaged, TooLarge, NotStarted };

struct ChildAnswer {
    ChildEnd end = ChildEnd::NotStarted;
    std::string bytes;
};

// The reading runs in this program started afresh, never in a bare fork: a fork keeps only the
// forking thread, and a lock another thread held at that moment (the allocator's, a library's)
// would stay taken in the child for good. The copy learns what to read from these variables and
// answers before its main ever runs, but only when it was started for it: under the reader's own
// name, with the parent's pipe on the fixed descriptor. Any other program linking this library
// (msiexec, the setup program) drops the variables and runs as itself.
constexpr const char* kReaderPathVariable = "ZEMB_PACKAGE_READER_PATH";
constexpr const char* kReaderStreamVariable = "ZEMB_PACKAGE_READER_STREAM";
constexpr const char* kReaderVariables[] = {"ZEMB_PACKAGE_READER_FD", kReaderPathVariable, kReaderStreamVariable};
constexpr const char* kReaderName = "zemb-package-reader";
constexpr int kReaderFd = 3;
// What the reader may map beyond what it holds at its start: a snapshot is at most 64 MiB, a stream
// at most 1 GiB (held once as read and once as written). A damaged package that sends the
// library reading past its buffers then ends in a failed allocation, not in the machine's memory.
constexpr std::uint64_t kSnapshotAddressRoom = 512ull << 20;
constexpr std::uint64_t kStreamAddressRoom = 3ull << 30;

// The address space this process has mapped, in bytes; 0 when /proc cannot say.
std::uint64_t mappedAddressSpace() {
    const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[64] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return 0;
    return std::strtoull(text, nullptr, 10) * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

void limitAddressSpace(std::uint64_t room) {
    const std::uint64_t now = mappedAddressSpace();
    if (now == 0) return;
    const rlimit limit{now + room, now + room};
    ::setrlimit(RLIMIT_AS, &limit);
}

bool startedAsReader(int argc, char** argv) {
    if (argc < 1 || argv == nullptr || argv[0] == nullptr || std::strcmp(argv[0], kReaderName) != 0) return false;
    struct stat descriptor {};
    return ::fstat(kReaderFd, &descriptor) == 0 && S_ISFIFO(descriptor.st_mode);
}

// glibc hands every constructor the program's arguments.
[[gnu::constructor]] void answerWhenStartedAsReader(int argc, char** argv, char**) {
    const char* pathValue = std::getenv(kReaderPathVariable);
    const char* streamValue = std::getenv(kReaderStreamVariable);
    if (pathValue == nullptr && streamValue == nullptr && std::getenv(kReaderVariables[0]) == nullptr) return;
    const std::string path = pathValue != nullptr ? pathValue : "";
    const std::optional<std::string> stream =
        streamValue != nullptr ? std::optional<std::string>(streamValue) : std::nullopt;
    // Never passed on to a program this one starts.
    for (const char* variable : kReaderVariables) ::unsetenv(variable);
    if (path.empty() || !startedAsReader(argc, argv)) return;
    answerAsReader(path, stream, kReaderFd);
}

pid_t startReader(const std::filesystem::path& path, const std::optional<std::string>& stream, int out) {
    std::vector<std::string> settings{std::string(kReaderPathVariable) + "=" + path.string()};
    if (stream) settings.push_back(std::string(kReaderStreamVariable) + "=" + *stream);
    std::vector<char*> environment;
    for (char** v = environ; *v != nullptr; ++v) {
        const std::string_view entry(*v);
        if (!entry.starts_with("ZEMB_PACKAGE_READER_")) environment.push_back(*v);
    }
    for (std::string& setting : settings) environment.push_back(setting.data());
    environment.push_back(nullptr);
    std::string name = kReaderName;
    char* arguments[] = {name.data(), nullptr};
    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0) return -1;
    pid_t child = -1;
    if (::posix_spawn_file_actions_adddup2(&actions, out, kReaderFd) == 0 &&
        ::posix_spawn(&child, "/proc/self/exe", &actions, nullptr, arguments, environment.data()) != 0)
        child = -1;
    ::posix_spawn_file_actions_destroy(&actions);
    return child;
}

std::atomic<ReaderStart> readerStart{startReader};

ChildAnswer readInAChild(const std::filesystem::path& path, std::size_t mostBytes,
                         const std::optional<std::string>& stream) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {};
    // The copy's end goes to a fixed number; one that already has it would not lose its
    // close-on-exec mark by being put there.
    if (fds[1] == kReaderFd) {
        const int moved = ::fcntl(fds[1], F_DUPFD_CLOEXEC, kReaderFd + 1);
        ::close(fds[1]);
        fds[1] = moved;
    }
    const pid_t child = fds[1] < 0 ? -1 : readerStart.load()(path, stream, fds[1]);
    if (fds[1] >= 0) ::close(fds[1]);
    if (child < 0) {
        ::close(fds[0]);
        return {};
    }
    ChildAnswer answer;
    bool tooLarge = false;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (answer.bytes.size() + static_cast<std::size_t>(n) > mostBytes + 64) {
            tooLarge = true;
            ::kill(child, SIGKILL);
            break;
        }
        answer.bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return {};
    }
    if (tooLarge || (WIFEXITED(status) && WEXITSTATUS(status) == kExitTooLarge)) answer.end = ChildEnd::TooLarge;
    else if (WIFEXITED(status) && WEXITSTATUS(status) == 0) answer.end = ChildEnd::Answered;
    else if (WIFEXITED(status) && WEXITSTATUS(status) == kExitRefused) answer.end = ChildEnd::Refused;
    else answer.end = ChildEnd::Damaged;
    return answer;
}

Status damaged(const std::filesystem::path& path, const std::string& why) {
    return Status{ERROR_INSTALL_PACKAGE_INVALID, "The installation package " + path.string() + " is damaged: " + why};
}

// The child's answer when it did not answer: the reason to give for it.
Status failureOf(const ChildAnswer& answer, const std::filesystem::path& path) {
    switch (answer.end) {
        case ChildEnd::Refused: {
            std::string reason;
            AnswerReader reader(answer.bytes);
            if (!reader.text(reason)) reason = "unknown failure";
            return Status{ERROR_INSTALL_PACKAGE_INVALID, "The package " + path.string() + " could not be opened: " + reason};
        }
        case ChildEnd::TooLarge:
            return damaged(path, "reading it gave more than an installation package can hold");
        case ChildEnd::NotStarted:
            return Status{ERROR_NOT_ENOUGH_MEMORY,
                          "The package " + path.string() + " could not be checked: no process could be started to read it"};
        case ChildEnd::Damaged:
        case ChildEnd::Answered: break;
    }
    return damaged(path, "reading it made the installer database library fail");
}

bool readRows(AnswerReader& reader, std::vector<InstallerRow>& rows) {
    std::uint32_t rowCount = 0;
    if (!reader.count(rowCount)) return false;
    for (std::uint32_t r = 0; r < rowCount; ++r) {
        std::uint32_t fieldCount = 0;
        if (!reader.count(fieldCount)) return false;
        InstallerRow row;
        for (std::uint32_t f = 0; f < fieldCount; ++f) {
            bool present = false;
            if (!reader.flag(present)) return false;
            if (!present) {
                row.emplace_back();
                continue;
            }
            std::string text;
            if (!reader.text(text)) return false;
            row.emplace_back(std::move(text));
        }
        rows.push_back(std::move(row));
    }
    return true;
}

}  // namespace

void answerAsReader(const std::filesystem::path& path, const std::optional<std::string>& stream, int out) {
    limitAddressSpace(stream ? kStreamAddressRoom : kSnapshotAddressRoom);
    if (stream) readAndExit(path, out, [&](LibmsiDatabase* database) { return streamOf(database, *stream); });
    readAndExit(path, out, snapshotOf);
}

void setReaderStart(ReaderStart start) { readerStart.store(start != nullptr ? start : startReader); }

Result<PackageSnapshot> readPackage(const std::filesystem::path& path) {
    const ChildAnswer answer = readInAChild(path, kMostSnapshotBytes, std::nullopt);
    if (answer.end != ChildEnd::Answered) return failureOf(answer, path);
    PackageSnapshot snapshot;
    AnswerReader reader(answer.bytes);
    for (std::string_view sql : installer_queries::kAll) {
        bool ok = false;
        if (!reader.flag(ok)) return damaged(path, "its reading ended early");
        if (!ok) {
            std::string reason;
            if (!reader.text(reason)) return damaged(path, "its reading ended early");
            snapshot.queries.emplace(std::string(sql),
                                     Status{ERROR_BAD_QUERY_SYNTAX, "Query failed: " + std::string(sql) + ": " + reason});
            continue;
        }
        std::vector<InstallerRow> rows;
        if (!readRows(reader, rows)) return damaged(path, "its reading ended early");
        snapshot.queries.emplace(std::string(sql), std::move(rows));
    }
    if (!reader.text(snapshot.packageCode) || !reader.atEnd()) return damaged(path, "its reading ended early");
    return snapshot;
}

Result<std::optional<std::string>> readStream(const std::filesystem::path& path, std::string_view name) {
    const ChildAnswer answer = readInAChild(path, kMostStreamBytes, std::string(name));
    if (answer.end != ChildEnd::Answered) return failureOf(answer, path);
    AnswerReader reader(answer.bytes);
    bool found = false;
    std::string bytes;
    if (!reader.flag(found) || !reader.text(bytes) || !reader.atEnd()) return damaged(path, "its reading ended early");
    if (!found) return std::optional<std::string>();
    return std::optional<std::string>(std::move(bytes));
}

}  // namespace platform::installer_reading

#undef ZEMB_READER_SANITIZED

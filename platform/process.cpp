/*
 * Starts child processes, follows them to their end and answers questions about other processes
 * from /proc. spawnProcess turns its options into posix_spawn file actions, attributes, an
 * argument vector and an environment, then returns a ChildProcess holding the new pid. From there
 * reap is the one place that collects the child's status; wait, waitForExit, exitStatus and kill
 * go through it, and the stored status answers later calls because the kernel hands it out once.
 * The queries by pid keep no state, so their answers can be out of date as soon as they return.
 */
#include "platform/process.hpp"

#include "platform/process_facts.hpp"
#include "platform/clock.hpp"

#include "platform/faults.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>

extern char** environ;

namespace platform {
namespace {

// Splits a waitpid status into one of two fields: a child that returned 7 gives exitCode 7 and
// signal 0, one ended by SIGKILL gives signal 9 and exitCode 0.
ExitStatus decodeWaitStatus(int status) {
    ExitStatus exit;
    if (WIFSIGNALED(status))
        exit.signal = WTERMSIG(status);
    else
        exit.exitCode = WEXITSTATUS(status);
    return exit;
}

std::filesystem::path procPath(ProcessId pid, const char* leaf) {
    return std::filesystem::path("/proc") / std::to_string(pid) / leaf;
}

Result<std::filesystem::path> readExecutableLink(ProcessId pid) {
    const auto link = procPath(pid, "exe");
    std::string target(4096, '\0');
    const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
    if (n < 0) {
        // Saved at once, because the stat below can overwrite errno.
        const int error = errno;
        struct stat info {};
        if (::stat(procPath(pid, "").c_str(), &info) != 0) return Status::failure(ERROR_INVALID_PARAMETER);
        // The process exists but has no readable image (kernel threads, other users' processes).
        return Status::failure(error == EACCES || error == EPERM || error == ENOENT
                                   ? ERROR_ACCESS_DENIED
                                   : windowsErrorFromErrno(error, FileOperation::Process));
    }
    // readlink returns a length and writes no terminator, so the buffer is cut to what was filled.
    target.resize(static_cast<std::size_t>(n));
    // An image replaced on disk while running keeps its old path, as on Windows.
    constexpr std::string_view kDeleted = " (deleted)";
    // For example, "/usr/bin/app (deleted)" becomes "/usr/bin/app".
    if (target.ends_with(kDeleted)) target.resize(target.size() - kDeleted.size());
    return std::filesystem::path(target);
}

char processState(ProcessId pid) {
    std::ifstream stat(procPath(pid, "stat"));
    std::string text;
    std::getline(stat, text);
    // The state follows the command name, which is in parentheses and may itself hold ')'.
    const auto close = text.rfind(')');
    // The state is two characters after the last parenthesis: in "12 (a) b) S 1" that is S. An
    // unreadable or cut-off line gives '?', which isProcessAlive counts as not alive.
    if (close == std::string::npos || close + 2 >= text.size()) return '?';
    return text[close + 2];
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// This process
// ---------------------------------------------------------------------------------------------

ProcessId currentProcessId() { return static_cast<ProcessId>(::getpid()); }

std::uint32_t currentThreadId() { return static_cast<std::uint32_t>(::gettid()); }

bool setCurrentThreadBelowNormalPriority() {
    // A thread's nice value is its own on this system; the process's is its main thread's.
    errno = 0;
    const int processNice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    // -1 is also a valid nice value, so only errno, cleared beforehand, tells a failure from a
    // result.
    if (processNice == -1 && errno != 0) return false;
    // 19 is the lowest priority there is, so a process already at 19 keeps its thread at 19.
    return ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), std::min(processNice + 1, 19)) == 0;
}

Result<std::filesystem::path> currentExecutablePath() { return readExecutableLink(currentProcessId()); }

// ---------------------------------------------------------------------------------------------
// ChildProcess
// ---------------------------------------------------------------------------------------------

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)), exit_(std::exchange(other.exit_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // Collects the old child if it has ended, since its pid is about to be forgotten. One that
        // still runs is let go without waiting.
        reap(false);
        pid_ = std::exchange(other.pid_, 0);
        exit_ = std::exchange(other.exit_, std::nullopt);
    }
    return *this;
}

ChildProcess::~ChildProcess() { reap(false); }

void ChildProcess::reap(bool block) {
    // waitpid with 0 would collect any child of this process group, and a pid already collected
    // may by now belong to another process.
    if (pid_ == 0 || exit_) return;
    int status = 0;
    pid_t result;
    do {
        result = ::waitpid(static_cast<pid_t>(pid_), &status, block ? 0 : WNOHANG);
    } while (result < 0 && errno == EINTR);
    // Otherwise exit_ stays empty: the result is 0 while the child runs and negative on an error,
    // whose errno waitForExit then reads.
    if (result == static_cast<pid_t>(pid_)) exit_ = decodeWaitStatus(status);
}

std::optional<ExitStatus> ChildProcess::exitStatus() {
    reap(false);
    return exit_;
}

Result<WaitResult> ChildProcess::wait(std::chrono::milliseconds timeout) {
    if (pid_ == 0) return Status::failure(ERROR_INVALID_HANDLE);
    reap(false);
    if (exit_) return WaitResult::Ended;

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The pidfd becomes readable when the child ends, so poll can sleep for the whole remaining
    // time. It serves only as a wake-up; the status still comes from reap.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid_), 0));
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (pidfd >= 0) {
            pollfd entry{pidfd, POLLIN, 0};
            // Clamped because a negative time-out makes poll wait forever. With less than a
            // millisecond left the value rounds to 0 and the loop polls again until the deadline.
            const int ready = ::poll(&entry, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
            if (ready < 0 && errno == EINTR) continue;
        } else {
            // Kernels without pidfd: look again every few milliseconds.
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(5)));
        }
        reap(false);
        // Tested before the deadline, so a child that ends just as time runs out is reported as
        // Ended.
        if (exit_) break;
        if (std::chrono::steady_clock::now() >= deadline) break;
    }
    if (pidfd >= 0) ::close(pidfd);
    return exit_ ? WaitResult::Ended : WaitResult::TimedOut;
}

Result<ExitStatus> ChildProcess::waitForExit() {
    if (pid_ == 0) return Status::failure(ERROR_INVALID_HANDLE);
    reap(true);
    // Still empty after a blocking reap means that waitpid failed, and nothing has run since to
    // change errno.
    if (!exit_) return Status::fromErrno(errno, FileOperation::Process);
    return *exit_;
}

Status ChildProcess::kill() {
    if (pid_ == 0) return Status::failure(ERROR_INVALID_HANDLE);
    // Until it is reaped, an ended child keeps its pid, so checking here first keeps the signal
    // from reaching a later process with the same number. The status of the killed child is
    // collected by a later wait or exitStatus.
    reap(false);
    if (exit_) return Status::failure(ERROR_ACCESS_DENIED);  // TerminateProcess on an ended process
    if (::kill(static_cast<pid_t>(pid_), SIGKILL) != 0) return Status::fromErrno(errno, FileOperation::Process);
    return Status::success();
}

// ---------------------------------------------------------------------------------------------
// Starting and ending
// ---------------------------------------------------------------------------------------------

namespace {

// posix_spawn's file actions and attributes, released however the call ends.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    // A copy would destroy the same actions and attributes twice.
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Lays out the child's descriptors: each inherited one first goes to a scratch number above
// every number in play (so that mappings cannot overwrite each other), then to its place;
// everything above 2 that is not a target is closed.
int arrangeDescriptors(SpawnSetup& setup, const std::vector<InheritedDescriptor>& descriptors) {
    // Both start at 2 so that the standard descriptors are never scratch numbers and never closed
    // below.
    int highest = 2;
    int highestTarget = 2;
    for (const auto& d : descriptors) {
        if (d.childDescriptor < 0 || d.parentDescriptor < 0) return EBADF;
        highest = std::max({highest, d.childDescriptor, d.parentDescriptor});
        highestTarget = std::max(highestTarget, d.childDescriptor);
    }
    // Swapping 3 and 4 shows the need: scratch is 5, the parent's 4 and 3 are copied to 5 and 6,
    // then 5 goes to 3 and 6 to 4. Direct copies would overwrite one before it was read.
    const int scratch = highest + 1;
    for (std::size_t i = 0; i < descriptors.size(); ++i)
        if (int rc = posix_spawn_file_actions_adddup2(&setup.actions, descriptors[i].parentDescriptor,
                                                      scratch + static_cast<int>(i)))
            return rc;
    for (std::size_t i = 0; i < descriptors.size(); ++i)
        if (int rc = posix_spawn_file_actions_adddup2(&setup.actions, scratch + static_cast<int>(i),
                                                      descriptors[i].childDescriptor))
            return rc;
    // Closes the gaps between targets: with targets 3 and 6 these are 4 and 5, and the last action
    // closes everything from 7 up, the scratch copies included.
    for (int fd = 3; fd <= highestTarget; ++fd) {
        const bool target = std::any_of(descriptors.begin(), descriptors.end(),
                                        [fd](const auto& d) { return d.childDescriptor == fd; });
        if (!target)
            if (int rc = posix_spawn_file_actions_addclose(&setup.actions, fd)) return rc;
    }
    return posix_spawn_file_actions_addclosefrom_np(&setup.actions, highestTarget + 1);
}

// The variables an elevated child keeps (InheritedVariables::Known), each by its exact name: a
// prefix would let through whatever else a library reads under it (PIPEWIRE_MODULE_DIR loads
// modules), and the switch of scripted failures stays a test's, never an administrator's run.
bool knownVariable(std::string_view entry) {
    // An entry without '=' is compared whole, since find then gives npos and substr takes
    // everything.
    const std::string_view name = entry.substr(0, entry.find('='));
    static constexpr std::string_view names[] = {
        "HOME", "USER", "LOGNAME", "PATH", "LANG", "LANGUAGE", "TZ", "TMPDIR", "TERM",
        "LC_ALL", "LC_CTYPE", "LC_NUMERIC", "LC_TIME", "LC_COLLATE", "LC_MONETARY", "LC_MESSAGES",
        "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS",
        "XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_DOCUMENTS_DIR", "XDG_DESKTOP_DIR",
        "XDG_CURRENT_DESKTOP", "PIPEWIRE_RUNTIME_DIR",
        "ProgramData", "ZEMB_PLATFORM_ROOT", "ZEMBROLINE_DOCUMENTS_DIRECTORY", "ZEMBROLINE_LOCAL_DATA_DIRECTORY",
        "ZEMBROLINE_TALLOMIR_WRITES", "TALLOMIR_APO_DEBUG",
        "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"};
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// Builds the child's variables as "NAME=value" strings: first the inherited ones that `inherit`
// admits, then the changes in order, so the last change to a name wins.
std::vector<std::string> childEnvironment(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& changes, InheritedVariables inherit) {
    std::vector<std::string> entries;
    if (inherit != InheritedVariables::None)
        for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
            if (inherit == InheritedVariables::All || knownVariable(*entry)) entries.emplace_back(*entry);
    for (const auto& [name, value] : changes) {
        // The '=' belongs to the prefix, so that changing PATH leaves a variable such as
        // PATH_EXTRA alone.
        const std::string prefix = name + "=";
        std::erase_if(entries, [&](const std::string& e) { return e.starts_with(prefix); });
        // An empty value still sets the variable, to "NAME="; only a missing one removes it.
        if (value) entries.push_back(prefix + *value);
    }
    return entries;
}

}  // namespace

Result<ChildProcess> spawnProcess(const SpawnOptions& options) {
    // Comes first, so a scripted failure returns before anything is set up or started.
    if (auto fault = scriptedFault(fault::spawn, options.program); !fault) return fault;

    SpawnSetup setup;
    if (int rc = arrangeDescriptors(setup, options.descriptors)) return Status::fromErrno(rc, FileOperation::Open);
    // File actions run in the order they were added. A mapping that reads the parent's 1 or 2 has
    // therefore been copied before /dev/null takes that number.
    if (options.noStandardOutput)
        for (const int fd : {1, 2}) {
            const bool mapped = std::any_of(options.descriptors.begin(), options.descriptors.end(),
                                            [fd](const InheritedDescriptor& d) { return d.childDescriptor == fd; });
            // An open "nowhere" rather than a closed number, which the child's next file would take.
            if (!mapped)
                if (int rc = posix_spawn_file_actions_addopen(&setup.actions, fd, "/dev/null", O_WRONLY, 0))
                    return Status::fromErrno(rc, FileOperation::Open);
        }
    if (options.workingFolder)
        if (int rc = posix_spawn_file_actions_addchdir_np(&setup.actions, options.workingFolder->c_str()))
            return Status::fromErrno(rc, FileOperation::Open);

    // The child starts with no blocked signals and default handlers, whatever this thread had.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setsigdefault(&setup.attributes, &all);
    posix_spawnattr_setflags(&setup.attributes, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                                                   (options.newSession ? POSIX_SPAWN_SETSID : 0)));

    std::vector<std::string> arguments;
    arguments.push_back(options.program.string());
    arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of `arguments`, which must not change or go away until
    // posix_spawn returns. The same holds for `environment` and envp.
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);

    auto environment = childEnvironment(options.environment, options.inherit);
    // The child learns its precise creation time from its parent (see processCreationTime).
    const std::uint64_t created = systemTimeAsFileTime();
    const std::string createdEntry = std::string(kProcessCreatedVariable) + "=";
    // Drops an entry inherited from this process's own parent or set by the caller, so the child
    // finds exactly one, with this process's id as the parent.
    std::erase_if(environment, [&](const std::string& e) { return e.starts_with(createdEntry); });
    environment.push_back(createdEntry + processCreatedText(created, currentProcessId()));
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    const int rc =
        ::posix_spawn(&pid, options.program.c_str(), &setup.actions, &setup.attributes, argv.data(), envp.data());
    // posix_spawn returns its error code and does not report it through errno.
    if (rc != 0) return Status::fromErrno(rc, FileOperation::Open, options.program);
    // Stores the same time that the child was handed, so other processes can read the value the
    // child sees. The child is not reaped yet, so its /proc entry is still there to be read.
    recordProcessStart(static_cast<ProcessId>(pid), created);
    return ChildProcess(static_cast<ProcessId>(pid));
}

Status terminateProcess(ProcessId pid) {
    // Signalling pid 0 would kill this process's whole group.
    if (pid == 0) return Status::failure(ERROR_INVALID_PARAMETER);
    if (::kill(static_cast<pid_t>(pid), SIGKILL) != 0) return Status::fromErrno(errno, FileOperation::Process);
    return Status::success();
}

// ---------------------------------------------------------------------------------------------
// Queries
// ---------------------------------------------------------------------------------------------

bool isProcessAlive(ProcessId pid) {
    if (pid == 0) return false;
    // Signal 0 delivers nothing and only tests that the process exists; EPERM means that it does
    // but belongs to someone else.
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
    const char state = processState(pid);
    // Z is an ended process waiting to be reaped and X a dead one; kill still succeeds for the
    // first, hence the look at the state.
    return state != 'Z' && state != 'X' && state != '?';
}

Result<std::filesystem::path> processImagePath(ProcessId pid) {
    if (pid == 0) return Status::failure(ERROR_INVALID_PARAMETER);
    return readExecutableLink(pid);
}

std::vector<ProcessEntry> listProcesses() {
    std::vector<ProcessEntry> entries;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return entries;
    while (const dirent* item = ::readdir(proc)) {
        char* end = nullptr;
        const unsigned long pid = std::strtoul(item->d_name, &end, 10);
        // Keeps only names that are wholly a number above 0: "self" has no digits, and a name with
        // trailing letters stops before its end.
        if (end == item->d_name || *end != '\0' || pid == 0) continue;
        ProcessEntry entry;
        entry.pid = static_cast<ProcessId>(pid);
        if (auto image = readExecutableLink(entry.pid)) {
            entry.imagePath = *image;
            entry.name = image->filename().string();
        } else {
            // Without a readable image the entry keeps an empty imagePath and takes the kernel's
            // short command name.
            std::ifstream comm(procPath(entry.pid, "comm"));
            if (!std::getline(comm, entry.name)) continue;  // ended meanwhile
        }
        entries.push_back(std::move(entry));
    }
    ::closedir(proc);
    // readdir promises no order.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
    return entries;
}

}  // namespace platform

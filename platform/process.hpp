#pragma once
// Processes: this process's and thread's ids, starting a program with an argument list (never
// through a shell) and an explicit list of inherited descriptors, waiting with a time-out, exit
// codes, ending a process, liveness, the full image path of a process and the process list.
#include "platform/errors.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// ---------------------------------------------------------------------------------------------
// Types
// ---------------------------------------------------------------------------------------------

using ProcessId = std::uint32_t;

// How a process ended: its exit code, or the signal that ended it (a crash or a kill).
struct ExitStatus {
    int exitCode = 0;  // meaningful when `signal` is 0
    int signal = 0;    // the terminating signal, 0 when the process exited by itself
    bool exitedNormally() const { return signal == 0; }
};

// One descriptor the child receives: `parentDescriptor` of this process appears as
// `childDescriptor` in the child. 0, 1 and 2 are inherited unless mapped; nothing else is.
struct InheritedDescriptor {
    int childDescriptor = -1;
    int parentDescriptor = -1;
};

enum class InheritedVariables {
    All,
    // Only the named variables a program of this system reads in the user's session (its root,
    // the user's folders, locale, display, the session's bus and PipeWire's runtime folder): an
    // elevated start gets no LD_PRELOAD, no PipeWire module folder, no switch of scripted
    // failures, nothing else its starter was given.
    Known,
    // None: `environment` is the child's whole environment (a service's process).
    None,
};

struct SpawnOptions {
    std::filesystem::path program{};       // the executable, used as given (no search)
    std::vector<std::string> arguments{};  // argv[1..]; argv[0] is the program path
    std::optional<std::filesystem::path> workingFolder{};
    std::vector<InheritedDescriptor> descriptors{};
    // Changes to the inherited environment: a name with a value sets it, without one removes it.
    std::vector<std::pair<std::string, std::optional<std::string>>> environment{};
    // Which of this process's variables the child inherits before `environment` applies.
    InheritedVariables inherit = InheritedVariables::All;
    // A session of its own (a service's process): no terminal's Ctrl+C or hang-up reaches it.
    bool newSession = false;
    // No standard output or error (the start-up information names none): 1 and 2 lead nowhere,
    // unless `descriptors` maps them.
    bool noStandardOutput = false;
};

enum class WaitResult { Ended, TimedOut };

// A started child. Owned by the thread that started it. Destroying it does not end the child;
// a child that already ended is reaped.
class ChildProcess {
public:
    ChildProcess() = default;
    explicit ChildProcess(ProcessId pid) : pid_(pid) {}
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    ProcessId pid() const { return pid_; }

    // Waits until the child ends or `timeout` passes (WaitForSingleObject).
    Result<WaitResult> wait(std::chrono::milliseconds timeout);
    // Waits without limit and returns how it ended.
    Result<ExitStatus> waitForExit();
    // How the child ended, or nothing while it runs (checks without waiting).
    std::optional<ExitStatus> exitStatus();
    // Ends the child at once (TerminateProcess); it then counts as ended by SIGKILL.
    Status kill();

private:
    void reap(bool block);

    ProcessId pid_ = 0;
    std::optional<ExitStatus> exit_;
};

// One entry of the process list.
struct ProcessEntry {
    ProcessId pid = 0;
    std::filesystem::path imagePath;  // empty when it cannot be read (another user's process)
    std::string name;                 // the image's file name, e.g. "audiodg.exe"
};

// ---------------------------------------------------------------------------------------------
// This process
// ---------------------------------------------------------------------------------------------

// The process id (GetCurrentProcessId).
ProcessId currentProcessId();
// The numeric id of the calling thread, as the log prints it (GetCurrentThreadId).
std::uint32_t currentThreadId();
// Lowers the calling thread one step below normal (SetThreadPriority with
// THREAD_PRIORITY_BELOW_NORMAL): here the thread's nice value one above the process's. False when
// the system refuses.
bool setCurrentThreadBelowNormalPriority();
// The full path of this process's executable (GetModuleFileNameW of the program).
Result<std::filesystem::path> currentExecutablePath();

// ---------------------------------------------------------------------------------------------
// Starting and ending
// ---------------------------------------------------------------------------------------------

// Starts a program with posix_spawn. Fails with ERROR_FILE_NOT_FOUND / ERROR_ACCESS_DENIED as
// CreateProcessW does when the program is missing or not executable.
Result<ChildProcess> spawnProcess(const SpawnOptions& options);

// Ends any process by id at once (TerminateProcess).
Status terminateProcess(ProcessId pid);

// ---------------------------------------------------------------------------------------------
// Queries
// ---------------------------------------------------------------------------------------------

// True while the process exists and has not ended (an ended, unreaped child counts as ended).
bool isProcessAlive(ProcessId pid);

// The full path of the process's executable (QueryFullProcessImageNameW). Fails with
// ERROR_INVALID_PARAMETER for an unknown process and ERROR_ACCESS_DENIED when not allowed.
Result<std::filesystem::path> processImagePath(ProcessId pid);

// Every process of the machine (CreateToolhelp32Snapshot), in ascending order of id.
std::vector<ProcessEntry> listProcesses();

}  // namespace platform

#pragma once
// Services on processes that are not this program's children: the logon session a process
// belongs to (ProcessIdToSessionId) and waiting for such a process to end (OpenProcess with
// SYNCHRONIZE, then WaitForSingleObject). Built on /proc and pidfd; any thread may call.
#include "platform/errors.hpp"
#include "platform/process.hpp"

#include <cstdint>
#include <optional>

namespace platform {

// The logon session of a process. The user a process runs as stands for its session here;
// nothing when the process cannot be queried.
std::optional<std::uint32_t> processSessionId(ProcessId processId);

// A process opened for waiting on its end. Movable, not copyable.
class ProcessWaiter {
public:
    // Opens the process; ERROR_INVALID_PARAMETER (87) when it no longer exists,
    // ERROR_ACCESS_DENIED (5) when the system refuses.
    static Result<ProcessWaiter> open(ProcessId processId);

    ProcessWaiter(ProcessWaiter&& other) noexcept;
    ProcessWaiter& operator=(ProcessWaiter&& other) noexcept;
    ProcessWaiter(const ProcessWaiter&) = delete;
    ProcessWaiter& operator=(const ProcessWaiter&) = delete;
    ~ProcessWaiter();

    // True when the process ended within `timeoutMs` milliseconds.
    bool waitForExit(std::uint32_t timeoutMs);
    // Sends `signal` to the opened process itself: through the pidfd, so a process that ended and
    // whose id went to another one is never signalled. False when it has ended.
    bool signal(int signal);

private:
    ProcessWaiter(ProcessId processId, int descriptor) : pid_(processId), fd_(descriptor) {}
    ProcessId pid_ = 0;
    int fd_ = -1;  // pidfd, or -1 when the kernel has none (then liveness is polled)
};

}  // namespace platform

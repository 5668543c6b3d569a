/*
 * Finds the user id behind a process id, and waits for or signals a process through a movable
 * handle that owns a pidfd. Opening tries the pidfd first and falls back to the bare id only when
 * the kernel lacks that call. The descriptor value then decides the path: 0 or above means the
 * kernel reports the end, -1 means liveness is polled by id.
 */
#include "platform/other_processes.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace platform {

std::optional<std::uint32_t> processSessionId(ProcessId processId) {
    struct stat info {};
    const std::string folder = "/proc/" + std::to_string(processId);
    // The owner of the /proc folder supplies the number, so a process owned by uid 1000 gives
    // session 1000.
    if (::stat(folder.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(info.st_uid);
}

Result<ProcessWaiter> ProcessWaiter::open(ProcessId processId) {
    if (processId == 0) {
        return Status::failure(ERROR_INVALID_PARAMETER);
    }
#ifdef SYS_pidfd_open
    const long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(processId), 0);
    if (fd >= 0) {
        return ProcessWaiter(processId, static_cast<int>(fd));
    }
    if (errno == ESRCH || errno == EINVAL) {
        return Status::failure(ERROR_INVALID_PARAMETER);
    }
    // Only ENOSYS, a kernel without the call, goes on to the polled form; another error means the
    // process could not be opened.
    if (errno != ENOSYS) {
        return Status::failure(ERROR_ACCESS_DENIED);
    }
#endif
    if (!isProcessAlive(processId)) {
        return Status::failure(ERROR_INVALID_PARAMETER);
    }
    return ProcessWaiter(processId, -1);
}

// The source is left with -1, so that only one of the two destructors closes the pidfd.
ProcessWaiter::ProcessWaiter(ProcessWaiter&& other) noexcept : pid_(other.pid_), fd_(other.fd_) { other.fd_ = -1; }

ProcessWaiter& ProcessWaiter::operator=(ProcessWaiter&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        pid_ = other.pid_;
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

ProcessWaiter::~ProcessWaiter() {
    if (fd_ >= 0) ::close(fd_);
}

bool ProcessWaiter::waitForExit(std::uint32_t timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    if (fd_ >= 0) {
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            // The remaining time is worked out again on each pass, so an interrupted wait does not
            // start over: 500 ms interrupted after 200 polls for about 300 more. The clamp to 0
            // matters because poll takes a negative timeout as no limit.
            const int rc = ::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
            if (rc > 0) return true;
            if (rc == 0) return false;
            if (errno != EINTR) return false;
        }
    }
    for (;;) {
        // Liveness is tested before the deadline, so a timeout of 0 still gets one real check.
        if (!isProcessAlive(pid_)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool ProcessWaiter::signal(int signal) {
#ifdef SYS_pidfd_send_signal
    if (fd_ >= 0) return ::syscall(SYS_pidfd_send_signal, fd_, signal, nullptr, 0) == 0;
#endif
    return ::kill(static_cast<pid_t>(pid_), signal) == 0;
}

}  // namespace platform

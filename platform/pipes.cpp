/*
 * Carries bytes both ways between two processes over a connected pair of Unix stream sockets.
 * createDuplexPipe makes the pair and puts each descriptor in a PipeEnd, which owns it until it is
 * moved out or closed; -1 stands for no descriptor. The only wait is the poll in readSome, and the
 * transfers themselves return at once. A count of 0 means nothing could be moved now, while a
 * closed peer comes back as a failure.
 */
#include "platform/pipes.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace platform {

namespace {

Status pipeFailure(int hostErrno) {
    // Both codes mean the peer is gone, so callers get the same error that readSome gives at the
    // end of the stream.
    if (hostErrno == EPIPE || hostErrno == ECONNRESET) return Status::failure(ERROR_BROKEN_PIPE);
    return Status::fromErrno(hostErrno, FileOperation::ReadWrite);
}

}  // namespace

PipeEnd::PipeEnd(PipeEnd&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}

PipeEnd& PipeEnd::operator=(PipeEnd&& other) noexcept {
    if (this != &other) {
        close();
        descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
}

PipeEnd::~PipeEnd() { close(); }

void PipeEnd::close() {
    // The field is -1 before the system call runs, so a second close, or destruction after close,
    // does nothing.
    if (descriptor_ >= 0) ::close(std::exchange(descriptor_, -1));
}

Result<std::size_t> PipeEnd::writeSome(std::string_view bytes) {
    if (descriptor_ < 0) return Status::failure(ERROR_INVALID_HANDLE);
    if (bytes.empty()) return std::size_t{0};
    for (;;) {
        // MSG_NOSIGNAL: a child that died must not take this process down with SIGPIPE.
        const ssize_t written = ::send(descriptor_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        // This can be less than was asked for; the caller has to send the rest from that offset.
        if (written >= 0) return static_cast<std::size_t>(written);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return std::size_t{0};
        return pipeFailure(errno);
    }
}

Result<std::size_t> PipeEnd::readSome(std::string& into, std::chrono::milliseconds timeout) {
    if (descriptor_ < 0) return Status::failure(ERROR_INVALID_HANDLE);
    pollfd waiting{descriptor_, POLLIN, 0};
    const int ready =
        ::poll(&waiting, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(timeout.count(), 0)));
    if (ready < 0)
        return errno == EINTR ? Result<std::size_t>(std::size_t{0}) : Result<std::size_t>(pipeFailure(errno));
    if (ready == 0) return std::size_t{0};
    std::size_t total = 0;
    char buffer[4096];
    // Drains the socket without waiting again: 10000 waiting bytes take at least three rounds, as
    // the buffer holds 4096.
    for (;;) {
        const ssize_t got = ::recv(descriptor_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0) {
            into.append(buffer, static_cast<std::size_t>(got));
            total += static_cast<std::size_t>(got);
            continue;
        }
        if (got == 0) {
            // The other end closed: hand over what came first, report the end on the next call.
            if (total > 0) return total;
            return Status::failure(ERROR_BROKEN_PIPE);
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return total;
        // The bytes are already in `into`, so their count takes precedence over the error.
        if (total > 0) return total;
        return pipeFailure(errno);
    }
}

Result<DuplexPipe> createDuplexPipe() {
    int pair[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        return Status::fromErrno(errno, FileOperation::Open);
    }
    DuplexPipe pipe;
    pipe.ours = PipeEnd(pair[0]);
    pipe.theirs = PipeEnd(pair[1]);
    return pipe;
}

}  // namespace platform

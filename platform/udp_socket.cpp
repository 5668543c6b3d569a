#include "platform/udp_socket.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

sockaddr_in loopbackAddress(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

Result<UdpSocket> UdpSocket::open() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Status::fromErrno(errno, FileOperation::Open);
    return UdpSocket(fd);
}

Result<UdpSocket> UdpSocket::bindLoopback(std::uint16_t port) {
    auto socket = open();
    if (!socket) return socket.status();
    const sockaddr_in address = loopbackAddress(port);
    if (::bind(socket->fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return Status::fromErrno(errno, FileOperation::Open);
    return socket;
}

UdpSocket::UdpSocket(UdpSocket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

UdpSocket::~UdpSocket() {
    if (fd_ >= 0) ::close(fd_);
}

Status UdpSocket::setReceiveTimeout(std::uint32_t milliseconds) {
    timeval timeout{};
    timeout.tv_sec = static_cast<time_t>(milliseconds / 1000);
    timeout.tv_usec = static_cast<suseconds_t>((milliseconds % 1000) * 1000);
    if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0)
        return Status::fromErrno(errno, FileOperation::Open);
    return Status::success();
}

Result<std::size_t> UdpSocket::receive(std::span<std::uint8_t> buffer) {
    for (;;) {
        // MSG_TRUNC: the result is the datagram's real length, so an oversized one is known.
        const ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), MSG_TRUNC);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return std::size_t{0};
        return Status::fromErrno(errno, FileOperation::Open);
    }
}

Status UdpSocket::sendToLoopback(std::uint16_t port, std::span<const std::uint8_t> bytes) {
    const sockaddr_in address = loopbackAddress(port);
    if (::sendto(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address),
                 sizeof address) < 0)
        return Status::fromErrno(errno, FileOperation::Open);
    return Status::success();
}

std::uint16_t UdpSocket::localPort() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    return ntohs(address.sin_port);
}

}  // namespace platform

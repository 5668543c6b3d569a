#pragma once
// UDP datagrams on the loopback interface (the Winsock calls a local tracker's receiver makes:
// socket, bind to 127.0.0.1, SO_RCVTIMEO, recvfrom, sendto, closesocket). IPv4 only.
#include "platform/errors.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace platform {

class UdpSocket {
public:
    // A socket bound to 127.0.0.1:`port` (0: a port the system picks), so that only datagrams
    // sent to the loopback address reach it.
    static Result<UdpSocket> bindLoopback(std::uint16_t port);
    // An unbound socket for sending.
    static Result<UdpSocket> open();

    UdpSocket(UdpSocket&& other) noexcept;
    UdpSocket& operator=(UdpSocket&& other) noexcept;
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;
    ~UdpSocket();

    // The longest a receive waits (SO_RCVTIMEO).
    Status setReceiveTimeout(std::uint32_t milliseconds);
    // One datagram into `buffer`. The result is the datagram's whole length, which may exceed
    // the buffer (then only the buffer's part was kept); 0 when the time-out passed first.
    Result<std::size_t> receive(std::span<std::uint8_t> buffer);
    // Sends one datagram to 127.0.0.1:`port`.
    Status sendToLoopback(std::uint16_t port, std::span<const std::uint8_t> bytes);  // for tests
    // The bound port.
    std::uint16_t localPort() const;  // read by tests

private:
    explicit UdpSocket(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace platform

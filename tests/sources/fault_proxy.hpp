#pragma once
// The faults nginx cannot make: a small loopback relay in front of it that passes a fixed number
// of the server's bytes to the client and then either resets the connection or stalls (holds
// both sides open and passes nothing more). It works on the TCP stream, so TLS stays end to end.

#include "local_https_site.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

namespace zemb::testing {

class FaultProxy {
public:
    enum class Fault { ResetAfter, StallAfter };

    FaultProxy(std::uint16_t upstreamPort, Fault fault, std::size_t serverBytesBeforeFault)
        : upstreamPort_(upstreamPort), fault_(fault), limit_(serverBytesBeforeFault) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 8);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        ::pipe(stopPipe_);
        thread_ = std::thread([this] { run(); });
    }

    ~FaultProxy() {
        const char byte = 1;
        (void)::write(stopPipe_[1], &byte, 1);
        thread_.join();
        ::close(listener_);
        ::close(stopPipe_[0]);
        ::close(stopPipe_[1]);
    }

    std::uint16_t port() const { return port_; }
    std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

    // Waits until the fault has happened on a connection; false after a minute without.
    bool waitForFault() {
        std::unique_lock guard(lock_);
        return faulted_.wait_for(guard, std::chrono::minutes(1), [this] { return hasFaulted_; });
    }

private:
    void run() {
        for (;;) {
            pollfd waits[2] = {{listener_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
            ::poll(waits, 2, -1);
            if (waits[1].revents != 0) return;
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0) continue;
            const bool stop = relay(client);
            if (stop) return;
        }
    }

    // Relays one connection until the fault or an end; true when the proxy is being stopped.
    bool relay(int client) {
        const int server = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(upstreamPort_);
        if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(server);
            ::close(client);
            return false;
        }
        std::size_t passed = 0;
        bool stalled = false;
        char buffer[16384];
        for (;;) {
            pollfd waits[3] = {{client, static_cast<short>(stalled ? 0 : POLLIN), 0},
                               {server, static_cast<short>(stalled ? 0 : POLLIN), 0},
                               {stopPipe_[0], POLLIN, 0}};
            ::poll(waits, 3, -1);
            if (waits[2].revents != 0) {
                ::close(server);
                ::close(client);
                return true;
            }
            if (stalled) {
                // A client that gave up ends this connection; otherwise keep holding it.
                if ((waits[0].revents & (POLLHUP | POLLERR)) != 0) break;
                continue;
            }
            if (waits[0].revents != 0) {
                const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
                if (got <= 0 || ::send(server, buffer, static_cast<std::size_t>(got), MSG_NOSIGNAL) != got) break;
            }
            if (waits[1].revents != 0) {
                const ssize_t got = ::recv(server, buffer, sizeof buffer, 0);
                if (got <= 0) break;
                const std::size_t allowed = std::min<std::size_t>(static_cast<std::size_t>(got), limit_ - passed);
                if (allowed > 0) (void)::send(client, buffer, allowed, MSG_NOSIGNAL);
                passed += allowed;
                if (passed >= limit_) {
                    if (fault_ == Fault::ResetAfter) {
                        linger hard{1, 0};  // close with a reset, not an orderly end
                        ::setsockopt(client, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
                        ::close(client);
                        ::close(server);
                        markFaulted();
                        return false;
                    }
                    stalled = true;
                    markFaulted();
                }
            }
        }
        ::close(server);
        ::close(client);
        return false;
    }

    void markFaulted() {
        std::lock_guard guard(lock_);
        hasFaulted_ = true;
        faulted_.notify_all();
    }

    std::uint16_t upstreamPort_;
    Fault fault_;
    std::size_t limit_;
    int listener_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable faulted_;
    bool hasFaulted_ = false;
};

}  // namespace zemb::testing

#pragma once
// A small HTTP receiver behind the local HTTPS site: nginx passes "/receiver/..." on to it over
// plain HTTP on the loopback. It takes one request at a time, keeps its target, headers and
// body, and answers with the status the test sets.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zemb::testing {

class LocalReceiver {
public:
    struct Received {
        std::string requestLine;
        std::string headers;
        std::string body;
    };

    explicit LocalReceiver(std::uint16_t port) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int yes = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        listening_ = ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::listen(listener_, 8) == 0;
        if (listening_) thread_ = std::thread([this] { serve(); });
    }

    ~LocalReceiver() {
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
    }

    bool listening() const { return listening_; }
    void answerWith(int status) { status_ = status; }
    std::vector<Received> received() {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    void serve() {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            handle(fd);
            ::close(fd);
        }
    }

    void handle(int fd) {
        std::string data;
        char buffer[65536];
        std::size_t headerEnd = std::string::npos;
        std::size_t length = 0;
        for (;;) {
            if (headerEnd != std::string::npos && data.size() >= headerEnd + 4 + length) break;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            data.append(buffer, static_cast<std::size_t>(n));
            if (headerEnd == std::string::npos && (headerEnd = data.find("\r\n\r\n")) != std::string::npos) {
                std::string lower = data.substr(0, headerEnd);
                for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                const auto at = lower.find("\r\ncontent-length:");
                if (at != std::string::npos) length = std::strtoull(lower.c_str() + at + 17, nullptr, 10);
            }
        }
        Received r;
        const auto firstLine = data.find("\r\n");
        r.requestLine = data.substr(0, firstLine);
        r.headers = data.substr(firstLine + 2, headerEnd - firstLine - 2);
        r.body = data.substr(headerEnd + 4, length);
        {
            std::lock_guard lock(mutex_);
            received_.push_back(std::move(r));
        }
        const std::string answer =
            "HTTP/1.1 " + std::to_string(status_.load()) + " Answer\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    }

    int listener_ = -1;
    bool listening_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int> status_{201};
    std::mutex mutex_;
    std::vector<Received> received_;
    std::thread thread_;
};

}  // namespace zemb::testing

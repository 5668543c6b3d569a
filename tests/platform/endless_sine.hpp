#pragma once
// A 1 kHz stereo sine as a float WAVE file without end, written into a named pipe for a player
// that reads the pipe as its file: it plays until the test ends the sine, and then exactly what
// it was given. The pipe is kept a megabyte full (over two seconds of sound) so that a loaded
// machine, which wakes this writer late, never leaves the player waiting on it.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

namespace zemb::test {

class EndlessSine {
public:
    // Writes into the pipe `pipe` once a player opens it (30 s at most).
    EndlessSine(std::filesystem::path pipe, float amplitude)
        : worker_([this, pipe = std::move(pipe), amplitude] { write(pipe, amplitude); }) {}
    ~EndlessSine() { end(); }
    EndlessSine(const EndlessSine&) = delete;
    EndlessSine& operator=(const EndlessSine&) = delete;

    // Ends the sine where the writer is; how many whole frames the player was given.
    std::size_t end() {
        stop_ = true;
        if (worker_.joinable()) worker_.join();
        return frames_;
    }

private:
    static constexpr std::size_t kHeader = 44, kFrame = 8;

    void write(const std::filesystem::path& pipe, float amplitude) {
        // A player gone makes the write fail; the signal it raises would end the test's process.
        sigset_t broken;
        sigemptyset(&broken);
        sigaddset(&broken, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &broken, nullptr);
        // Opened without waiting, so that a player that never comes cannot hold the test: it fails
        // until the player has the pipe open to read. Not inherited by the programs the test starts,
        // whose open end would keep the player from its end.
        int fd = -1;
        for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
             !stop_ && std::chrono::steady_clock::now() < deadline;
             std::this_thread::sleep_for(std::chrono::milliseconds(10)))
            if ((fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0 || errno != ENXIO) break;
        if (fd < 0) return;
        ::fcntl(fd, F_SETPIPE_SZ, 1 << 20);

        // The header gives the longest length the format can, which a reader of a pipe takes as
        // "until the end of the file".
        std::vector<unsigned char> bytes(kHeader);
        const auto put = [&](std::size_t at, std::uint32_t value, std::size_t size) {
            for (std::size_t i = 0; i < size; ++i) bytes[at + i] = static_cast<unsigned char>(value >> (8 * i));
        };
        std::memcpy(bytes.data(), "RIFF\0\0\0\0WAVEfmt ", 16);
        put(4, 0xFFFFFFFFu, 4);
        put(16, 16, 4);
        put(20, 3, 2);  // IEEE float
        put(22, 2, 2);
        put(24, 48000, 4);
        put(28, 48000 * kFrame, 4);
        put(32, kFrame, 2);
        put(34, 32, 2);
        std::memcpy(bytes.data() + 36, "data", 4);
        put(40, 0xFFFFFFFFu - 36, 4);

        std::size_t written = 0, frame = 0, at = 0;
        while (!stop_) {
            if (at == bytes.size()) {  // the next tenth of a second
                bytes.resize(4800 * kFrame);
                for (std::size_t f = 0; f < 4800; ++f, ++frame)
                    for (std::size_t c = 0; c < 2; ++c) {
                        const auto sample = static_cast<float>(
                            amplitude * std::sin(2.0 * M_PI * 1000.0 * (frame % 48000) / 48000.0 + c));
                        std::memcpy(bytes.data() + f * kFrame + c * 4, &sample, 4);
                    }
                at = 0;
            }
            pollfd ready{fd, POLLOUT, 0};
            if (::poll(&ready, 1, 100) <= 0) continue;
            const ssize_t sent = ::write(fd, bytes.data() + at, bytes.size() - at);
            if (sent < 0 && errno == EAGAIN) continue;
            if (sent <= 0) break;
            at += static_cast<std::size_t>(sent);
            written += static_cast<std::size_t>(sent);
        }
        ::close(fd);
        frames_ = written > kHeader ? (written - kHeader) / kFrame : 0;
    }

    std::atomic<bool> stop_{false};
    std::size_t frames_ = 0;
    std::thread worker_;
};

}  // namespace zemb::test

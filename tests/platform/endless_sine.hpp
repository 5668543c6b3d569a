#pragma once
// A 1 kHz stereo sine as a float WAVE file without end, written into a named pipe for a player
// that reads the pipe as its file: it plays until the test ends the sine, and then exactly what
// it was given. The pipe is a megabyte full (over two seconds of sound) before the player starts,
// and kept so, so that a loaded machine, which wakes this writer late, never leaves the player
// waiting on it: not even in its first cycles, before this writer has had the processor.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

namespace zemb::test {

class EndlessSine {
public:
    // Fills the pipe `pipe` at once; a player may open it from then on.
    EndlessSine(const std::filesystem::path& pipe, float amplitude) : amplitude_(amplitude) {
        // Open to read as well, which never waits for a player, and whose end goes with this
        // writer's. Not inherited by the programs the test starts, whose open end would keep the
        // player from its end.
        fd_ = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) return;
        ::fcntl(fd_, F_SETPIPE_SZ, 1 << 20);
        header();
        fill();
        worker_ = std::thread([this] {
            while (!stop_) {
                pollfd ready{fd_, POLLOUT, 0};
                if (::poll(&ready, 1, 100) > 0) fill();
            }
        });
    }
    ~EndlessSine() { end(); }
    EndlessSine(const EndlessSine&) = delete;
    EndlessSine& operator=(const EndlessSine&) = delete;

    // Ends the sine where the writer is; how many whole frames the player was given.
    std::size_t end() {
        stop_ = true;
        if (worker_.joinable()) worker_.join();
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        return written_ > kHeader ? (written_ - kHeader) / kFrame : 0;
    }

private:
    static constexpr std::size_t kHeader = 44, kFrame = 8;

    // The header gives the longest length the format can, which a reader of a pipe takes as
    // "until the end of the file".
    void header() {
        bytes_.assign(kHeader, 0);
        const auto put = [&](std::size_t at, std::uint32_t value, std::size_t size) {
            for (std::size_t i = 0; i < size; ++i) bytes_[at + i] = static_cast<unsigned char>(value >> (8 * i));
        };
        std::memcpy(bytes_.data(), "RIFF\0\0\0\0WAVEfmt ", 16);
        put(4, 0xFFFFFFFFu, 4);
        put(16, 16, 4);
        put(20, 3, 2);  // IEEE float
        put(22, 2, 2);
        put(24, 48000, 4);
        put(28, 48000 * kFrame, 4);
        put(32, kFrame, 2);
        put(34, 32, 2);
        std::memcpy(bytes_.data() + 36, "data", 4);
        put(40, 0xFFFFFFFFu - 36, 4);
    }

    // Writes until the pipe is full.
    void fill() {
        for (;;) {
            if (at_ == bytes_.size()) {  // the next tenth of a second
                bytes_.resize(4800 * kFrame);
                for (std::size_t f = 0; f < 4800; ++f, ++frame_)
                    for (std::size_t c = 0; c < 2; ++c) {
                        const auto sample = static_cast<float>(
                            amplitude_ * std::sin(2.0 * M_PI * 1000.0 * (frame_ % 48000) / 48000.0 + c));
                        std::memcpy(bytes_.data() + f * kFrame + c * 4, &sample, 4);
                    }
                at_ = 0;
            }
            const ssize_t sent = ::write(fd_, bytes_.data() + at_, bytes_.size() - at_);
            if (sent <= 0) return;
            at_ += static_cast<std::size_t>(sent);
            written_ += static_cast<std::size_t>(sent);
        }
    }

    float amplitude_;
    int fd_ = -1;
    std::vector<unsigned char> bytes_;
    std::size_t at_ = 0, frame_ = 0, written_ = 0;
    std::atomic<bool> stop_{false};
    std::thread worker_;
};

}  // namespace zemb::test

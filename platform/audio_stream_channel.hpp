#pragma once
// What one stream and the audio engine share: a single-producer single-consumer ring of float
// frames in the endpoint's mix format, the stream's switches and its event. The client writes
// render frames and reads capture frames; the engine does the opposite once per period. No
// lock: indices are atomics, and the engine never blocks on a stream.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <vector>

namespace platform {

// An auto-reset event a stream is signalled on (the handle of SetEventHandle).
class AudioStreamEvent {
public:
    void set() noexcept {
        signalled_.store(1, std::memory_order_release);
        ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&signalled_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    }
    // True when it was set within `timeoutMs`; a successful wait resets it.
    bool wait(std::uint32_t timeoutMs) noexcept {
        timespec deadline{};
        ::clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += timeoutMs / 1000;
        deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1'000'000;
        if (deadline.tv_nsec >= 1'000'000'000) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1'000'000'000;
        }
        for (;;) {
            if (signalled_.exchange(0, std::memory_order_acquire) == 1) return true;
            timespec now{};
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            if (now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec))
                return false;
            timespec left{deadline.tv_sec - now.tv_sec, deadline.tv_nsec - now.tv_nsec};
            if (left.tv_nsec < 0) {
                left.tv_sec -= 1;
                left.tv_nsec += 1'000'000'000;
            }
            ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&signalled_), FUTEX_WAIT_PRIVATE, 0, &left, nullptr,
                      0);
        }
    }

private:
    std::atomic<std::uint32_t> signalled_{0};
};

enum class AudioStreamKind { Render, Capture, Loopback };

struct AudioStreamChannel {
    AudioStreamChannel(AudioStreamKind kind, std::uint32_t channels, std::uint32_t capacityFrames)
        : kind(kind), channels(channels), capacity(capacityFrames), ring(std::size_t{channels} * capacityFrames) {}

    const AudioStreamKind kind;
    const std::uint32_t channels;
    const std::uint32_t capacity;  // frames
    std::uint32_t processId = 0;   // the process that opened the stream; set before it is shared
    std::vector<float> ring;
    std::atomic<std::uint64_t> written{0};
    std::atomic<std::uint64_t> read{0};
    std::atomic<bool> started{false};
    std::atomic<bool> invalidated{false};    // the endpoint went away
    std::atomic<bool> engineStopped{false};  // the engine ended
    std::atomic<AudioStreamEvent*> event{nullptr};

    std::uint32_t queued() const noexcept {
        return static_cast<std::uint32_t>(written.load(std::memory_order_acquire) -
                                          read.load(std::memory_order_acquire));
    }
    std::uint32_t space() const noexcept { return capacity - queued(); }

    // Producer side: appends up to `frames` frames; returns how many fitted.
    std::uint32_t push(const float* data, std::uint32_t frames) noexcept {
        const std::uint64_t at = written.load(std::memory_order_relaxed);
        frames = std::min(frames, capacity - static_cast<std::uint32_t>(at - read.load(std::memory_order_acquire)));
        // At most two runs: up to the ring's end, then from its start.
        const auto start = static_cast<std::uint32_t>(at % capacity);
        const std::uint32_t first = std::min(frames, capacity - start);
        std::memcpy(&ring[std::size_t{start} * channels], data, std::size_t{first} * channels * sizeof(float));
        std::memcpy(ring.data(), data + std::size_t{first} * channels,
                    std::size_t{frames - first} * channels * sizeof(float));
        written.store(at + frames, std::memory_order_release);
        return frames;
    }
    // Consumer side: adds (`accumulate`) or copies up to `frames` frames; returns how many.
    std::uint32_t pop(float* data, std::uint32_t frames, bool accumulate) noexcept {
        const std::uint64_t at = read.load(std::memory_order_relaxed);
        frames = std::min(frames, static_cast<std::uint32_t>(written.load(std::memory_order_acquire) - at));
        const auto start = static_cast<std::uint32_t>(at % capacity);
        const std::uint32_t first = std::min(frames, capacity - start);
        const std::size_t firstSamples = std::size_t{first} * channels;
        const std::size_t allSamples = std::size_t{frames} * channels;
        const float* head = &ring[std::size_t{start} * channels];
        if (accumulate) {
            for (std::size_t i = 0; i < firstSamples; ++i) data[i] += head[i];
            for (std::size_t i = firstSamples; i < allSamples; ++i) data[i] += ring[i - firstSamples];
        } else {
            std::memcpy(data, head, firstSamples * sizeof(float));
            std::memcpy(data + firstSamples, ring.data(), (allSamples - firstSamples) * sizeof(float));
        }
        read.store(at + frames, std::memory_order_release);
        return frames;
    }
    void signal() noexcept {
        if (auto* e = event.load(std::memory_order_acquire)) e->set();
    }
};

}  // namespace platform

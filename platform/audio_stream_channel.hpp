#pragma once
// What one stream and the audio engine share: a single-producer single-consumer ring of float
// frames in the endpoint's mix format, the stream's switches and its event. The client writes
// render frames and reads capture frames; the engine does the opposite once per period. No
// lock: indices are atomics, and the engine never blocks on a stream.
//
// The shared words and the ring sit in one block of memory: on the heap for a stream of the
// engine's own process, in a mapping both processes hold for a stream of another process (see
// audio_engine_control.hpp). The engine keeps its own copy of the kind, channels and capacity,
// so a client that scribbles over the block can garble only its own audio.
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>

namespace platform {

// An auto-reset event a stream is signalled on (the handle of SetEventHandle). It waits on a
// word of its own, or, once it follows a stream of another process, on that stream's shared word.
// Owned by the client; set by the engine.
class AudioStreamEvent {
public:
    AudioStreamEvent() = default;
    AudioStreamEvent(const AudioStreamEvent&) = delete;
    AudioStreamEvent& operator=(const AudioStreamEvent&) = delete;

    void set() noexcept {
        std::atomic_ref<std::uint32_t>(*word_).store(1, std::memory_order_seq_cst);
        ::syscall(SYS_futex, word_, shared_ ? FUTEX_WAKE : FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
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
            if (std::atomic_ref<std::uint32_t>(*word_).exchange(0, std::memory_order_seq_cst) == 1) return true;
            timespec now{};
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            if (now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec))
                return false;
            timespec left{deadline.tv_sec - now.tv_sec, deadline.tv_nsec - now.tv_nsec};
            if (left.tv_nsec < 0) {
                left.tv_sec -= 1;
                left.tv_nsec += 1'000'000'000;
            }
            ::syscall(SYS_futex, word_, shared_ ? FUTEX_WAIT : FUTEX_WAIT_PRIVATE, 0, &left, nullptr, 0);
        }
    }
    // From now on the event is the process-shared futex `word` (a stream of another process);
    // `keep` keeps the memory of the word alive as long as the event is.
    void follow(std::uint32_t* word, std::shared_ptr<const void> keep) noexcept {
        keep_ = std::move(keep);
        word_ = word;
        shared_ = true;
    }

private:
    alignas(4) std::uint32_t own_ = 0;
    std::uint32_t* word_ = &own_;
    bool shared_ = false;
    std::shared_ptr<const void> keep_;
};

enum class AudioStreamKind : std::uint32_t { Render = 0, Capture = 1, Loopback = 2 };

// The words of a stream both sides write, at the start of its memory; the ring follows.
struct AudioStreamBlock {
    std::uint32_t magic;  // kAudioStreamMagic
    std::uint32_t kind;   // AudioStreamKind
    std::uint32_t channels;
    std::uint32_t capacity;  // frames
    std::uint64_t written;   // frames ever written
    std::uint64_t read;      // frames ever read
    std::uint32_t started;
    std::uint32_t invalidated;    // the endpoint went away
    std::uint32_t engineStopped;  // the engine ended
    std::uint32_t eventArmed;     // a client of another process waits on `eventWord`
    std::uint32_t eventWord;      // that client's process-shared futex
    std::uint32_t reserved[3];
};
static_assert(sizeof(AudioStreamBlock) == 64);
static_assert(offsetof(AudioStreamBlock, written) == 16 && offsetof(AudioStreamBlock, read) == 24);
static_assert(offsetof(AudioStreamBlock, started) == 32 && offsetof(AudioStreamBlock, eventWord) == 48);
inline constexpr std::uint32_t kAudioStreamMagic = 0x4D525453;  // "STRM"

struct AudioStreamChannel {
    // The bytes of a stream's block and ring.
    static constexpr std::size_t bytesFor(std::uint32_t channels, std::uint32_t capacityFrames) {
        return sizeof(AudioStreamBlock) + std::size_t{channels} * capacityFrames * sizeof(float);
    }

    // A stream of the engine's own process: its block and ring on the heap.
    AudioStreamChannel(AudioStreamKind kind, std::uint32_t channels, std::uint32_t capacityFrames)
        : AudioStreamChannel(kind, channels, capacityFrames,
                             new std::uint64_t[(bytesFor(channels, capacityFrames) + 7) / 8](), false) {}
    // A stream whose block and ring are the mapping `memory` of bytesFor(…) bytes (unmapped with
    // the channel); `initialize` writes a fresh block, else the other side already did.
    AudioStreamChannel(AudioStreamKind kind, std::uint32_t channels, std::uint32_t capacityFrames, void* memory,
                       bool initialize)
        : kind(kind), channels(channels), capacity(capacityFrames), mapped_(memory),
          block_(static_cast<AudioStreamBlock*>(memory)), ring(reinterpret_cast<float*>(block_ + 1)),
          written(block_->written), read(block_->read), started(block_->started), invalidated(block_->invalidated),
          engineStopped(block_->engineStopped) {
        if (initialize) {
            *block_ = AudioStreamBlock{};
            block_->magic = kAudioStreamMagic;
            block_->kind = static_cast<std::uint32_t>(kind);
            block_->channels = channels;
            block_->capacity = capacityFrames;
        }
    }
    AudioStreamChannel(const AudioStreamChannel&) = delete;
    AudioStreamChannel& operator=(const AudioStreamChannel&) = delete;
    ~AudioStreamChannel() {
        if (controlSocket >= 0) ::close(controlSocket);
        if (!mapped_) return;
        if (onHeap_)
            delete[] static_cast<std::uint64_t*>(mapped_);
        else
            ::munmap(mapped_, bytesFor(channels, capacity));
    }

    const AudioStreamKind kind;
    const std::uint32_t channels;
    const std::uint32_t capacity;  // frames

private:
    AudioStreamChannel(AudioStreamKind k, std::uint32_t c, std::uint32_t n, std::uint64_t* heap, bool)
        : AudioStreamChannel(k, c, n, static_cast<void*>(heap), true) {
        onHeap_ = true;
    }
    void* mapped_ = nullptr;
    bool onHeap_ = false;
    AudioStreamBlock* const block_;

public:
    float* const ring;
    std::atomic_ref<std::uint64_t> written;
    std::atomic_ref<std::uint64_t> read;
    std::atomic_ref<std::uint32_t> started;
    std::atomic_ref<std::uint32_t> invalidated;
    std::atomic_ref<std::uint32_t> engineStopped;

    // Engine side only.
    std::uint32_t processId = 0;  // the process that opened the stream; set before it is shared
    std::atomic<AudioStreamEvent*> event{nullptr};  // a client of this process waits on it
    std::atomic<bool> clientGone{false};            // its process ended without closing it
    // Client side of a stream of another process: the connection that registered it.
    int controlSocket = -1;

    AudioStreamBlock& block() noexcept { return *block_; }

    std::uint32_t queued() const noexcept {
        return static_cast<std::uint32_t>(written.load(std::memory_order_acquire) -
                                          read.load(std::memory_order_acquire));
    }
    std::uint32_t space() const noexcept { return capacity - queued(); }

    // Producer side: appends up to `frames` frames; returns how many fitted. The indices may
    // come from another process: whatever they hold, no copy leaves the ring.
    std::uint32_t push(const float* data, std::uint32_t frames) noexcept {
        const std::uint64_t at = written.load(std::memory_order_relaxed);
        const std::uint64_t used = at - read.load(std::memory_order_acquire);
        frames = static_cast<std::uint32_t>(std::min<std::uint64_t>(frames, used < capacity ? capacity - used : 0));
        // At most two runs: up to the ring's end, then from its start.
        const auto start = static_cast<std::uint32_t>(at % capacity);
        const std::uint32_t first = std::min(frames, capacity - start);
        std::memcpy(&ring[std::size_t{start} * channels], data, std::size_t{first} * channels * sizeof(float));
        std::memcpy(ring, data + std::size_t{first} * channels, std::size_t{frames - first} * channels * sizeof(float));
        written.store(at + frames, std::memory_order_release);
        return frames;
    }
    // Consumer side: adds (`accumulate`) or copies up to `frames` frames; returns how many.
    std::uint32_t pop(float* data, std::uint32_t frames, bool accumulate) noexcept {
        const std::uint64_t at = read.load(std::memory_order_relaxed);
        frames = static_cast<std::uint32_t>(std::min<std::uint64_t>(
            {frames, written.load(std::memory_order_acquire) - at, std::uint64_t{capacity}}));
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
            std::memcpy(data + firstSamples, ring, (allSamples - firstSamples) * sizeof(float));
        }
        read.store(at + frames, std::memory_order_release);
        return frames;
    }
    // Real-time: wakes the stream's client; a client of another process costs one futex wake,
    // and only when it asked for events.
    void signal() noexcept {
        if (auto* e = event.load(std::memory_order_acquire)) {
            e->set();
        } else if (!onHeap_ && std::atomic_ref<std::uint32_t>(block_->eventArmed).load(std::memory_order_relaxed)) {
            std::atomic_ref<std::uint32_t>(block_->eventWord).store(1, std::memory_order_seq_cst);
            ::syscall(SYS_futex, &block_->eventWord, FUTEX_WAKE, 1, nullptr, nullptr, 0);
        }
    }
};

}  // namespace platform

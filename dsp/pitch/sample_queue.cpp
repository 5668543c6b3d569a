#include "dsp/pitch/sample_queue.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

namespace zemb::soundtouch {

bool checkChannelCount(std::int32_t channels) {
    if (channels < 1 || channels > 32) throw std::runtime_error("Error: Illegal number of channels");
    return true;
}

std::uint32_t detectCpuFeatures() { return 0x19; }

void FIFOSamplePipe::moveFramesFrom(FIFOSamplePipe& other) {
    const std::uint32_t n = other.availableFrames();
    if (n == 0) return;
    appendFrames(other.frontFrames(), n);
    other.dropFrames(n);
}

FIFOSampleBuffer::FIFOSampleBuffer(std::int32_t count) {
    checkChannelCount(count);
    channels = static_cast<std::uint32_t>(count);
    growCapacity(32);
}

void FIFOSampleBuffer::growCapacity(std::uint32_t r) {
    if (r > capacityFrames()) {
        const std::uint64_t bytes = (std::uint64_t(r) * channels * 4u + 4095u) & ~std::uint64_t(4095);
        // The capacity is kept in 32 bits; a larger request cannot be held.
        if (bytes > 0xFFFFF000u) throw std::bad_alloc();
        auto fresh = std::make_unique<float[]>(bytes / 4 + 4);
        auto address = reinterpret_cast<std::uintptr_t>(fresh.get());
        float* aligned = fresh.get() + ((16 - (address & 15)) & 15) / 4;
        if (bufferedFrames > 0)
            std::memcpy(aligned, alignedStorage + std::size_t(readOffset) * channels,
                        std::size_t(bufferedFrames) * channels * sizeof(float));
        rawStorage = std::move(fresh);
        alignedStorage = aligned;
        capacityBytes = static_cast<std::uint32_t>(bytes);
        readOffset = 0;
    } else if (alignedStorage && readOffset != 0) {
        std::memmove(alignedStorage, alignedStorage + std::size_t(readOffset) * channels,
                     std::size_t(bufferedFrames) * channels * sizeof(float));
        readOffset = 0;
    }
}

float* FIFOSampleBuffer::frontFrames() { return alignedStorage + std::size_t(readOffset) * channels; }

float* FIFOSampleBuffer::reserveBack(std::uint32_t slack) {
    growCapacity(bufferedFrames + slack);
    return alignedStorage + std::size_t(bufferedFrames) * channels;
}

void FIFOSampleBuffer::commitFrames(std::uint32_t n) {
    growCapacity(bufferedFrames + n);
    bufferedFrames += n;
}

void FIFOSampleBuffer::appendFrames(const float* frames, std::uint32_t n) {
    std::memcpy(reserveBack(n), frames, std::size_t(n) * channels * sizeof(float));
    bufferedFrames += n;
}

void FIFOSampleBuffer::appendSilence(std::uint32_t n) {
    std::memset(reserveBack(n), 0, std::size_t(n) * channels * sizeof(float));
    bufferedFrames += n;
}

std::uint32_t FIFOSampleBuffer::dropFrames(std::uint32_t n) {
    if (n >= bufferedFrames) {
        const std::uint32_t held = bufferedFrames;
        bufferedFrames = 0;
        return held;
    }
    bufferedFrames -= n;
    readOffset += n;
    return n;
}

std::uint32_t FIFOSampleBuffer::takeFrames(float* out, std::uint32_t n) {
    const std::uint32_t k = std::min(n, bufferedFrames);
    if (k > 0) std::memcpy(out, frontFrames(), std::size_t(k) * channels * sizeof(float));
    return dropFrames(k);
}

void FIFOSampleBuffer::clearFrames() {
    bufferedFrames = 0;
    readOffset = 0;
}

std::uint32_t FIFOSampleBuffer::trimFrames(std::uint32_t n) {
    bufferedFrames = std::min(bufferedFrames, n);
    return bufferedFrames;
}

void FIFOSampleBuffer::setChannelCount(std::int32_t count) {
    checkChannelCount(count);
    clearFrames();
    channels = static_cast<std::uint32_t>(count);
}

}  // namespace zemb::soundtouch

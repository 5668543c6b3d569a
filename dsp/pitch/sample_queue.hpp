#pragma once
// Frame queues of the pitch-shifting chain: interleaved f32 audio moves between the chain's
// stages through these first-in, first-out queues. Used by one thread at a time.

#include <cstdint>
#include <memory>

namespace zemb::soundtouch {

// True for 1 to 32 channels; any other count raises "Error: Illegal number of channels".
bool checkChannelCount(std::int32_t channels);

// CPU features that select the vector variants; bit 0x08 (vector stages) is always set, since
// every 64-bit x86 processor has the four-lane instructions they use.
std::uint32_t detectCpuFeatures();
inline constexpr std::uint32_t kVectorFeatureBit = 0x08;

// A queue of interleaved frames.
class FIFOSamplePipe {
public:
    virtual ~FIFOSamplePipe() = default;
    // The oldest available frame.
    virtual float* frontFrames() = 0;
    // Appends n frames (a processing stage also processes them).
    virtual void appendFrames(const float* frames, std::uint32_t n) = 0;
    // Removes up to n oldest frames; returns how many.
    virtual std::uint32_t dropFrames(std::uint32_t n) = 0;
    // Copies up to n oldest frames out and removes them; returns how many.
    virtual std::uint32_t takeFrames(float* out, std::uint32_t n) = 0;
    virtual std::uint32_t availableFrames() const = 0;
    virtual int isDrained() const = 0;
    // Discards everything.
    virtual void clearFrames() = 0;
    // Keeps at most the n oldest frames; returns how many are kept.
    virtual std::uint32_t trimFrames(std::uint32_t n) = 0;

    // Appends all of the other pipe's available frames, then drops them there.
    void moveFramesFrom(FIFOSamplePipe& other);
};

// A processing stage whose processed frames sit in another pipe, `output`.
class FIFOProcessor : public FIFOSamplePipe {
public:
    float* frontFrames() override { return output->frontFrames(); }
    std::uint32_t dropFrames(std::uint32_t n) override { return output->dropFrames(n); }
    std::uint32_t takeFrames(float* out, std::uint32_t n) override { return output->takeFrames(out, n); }
    std::uint32_t availableFrames() const override { return output->availableFrames(); }
    int isDrained() const override { return output->isDrained(); }
    std::uint32_t trimFrames(std::uint32_t n) override { return output->trimFrames(n); }

protected:
    explicit FIFOProcessor(FIFOSamplePipe* out) : output(out) {}
    FIFOSamplePipe* output;
};

// A growable queue that never wraps: consumed space at the front is reclaimed by moving the held
// frames down before the next append. Storage only grows, in 4096-byte steps, 16-byte aligned.
class FIFOSampleBuffer : public FIFOSamplePipe {
public:
    explicit FIFOSampleBuffer(std::int32_t channels = 2);
    FIFOSampleBuffer(const FIFOSampleBuffer&) = delete;
    FIFOSampleBuffer& operator=(const FIFOSampleBuffer&) = delete;

    float* frontFrames() override;
    void appendFrames(const float* frames, std::uint32_t n) override;
    std::uint32_t dropFrames(std::uint32_t n) override;
    std::uint32_t takeFrames(float* out, std::uint32_t n) override;
    std::uint32_t availableFrames() const override { return bufferedFrames; }
    int isDrained() const override { return bufferedFrames == 0; }
    void clearFrames() override;
    std::uint32_t trimFrames(std::uint32_t n) override;
    // n frames written at reserveBack() now count as held.
    virtual void commitFrames(std::uint32_t n);

    // Room for `slack` more frames; returns where the producer writes them before commitFrames.
    float* reserveBack(std::uint32_t slack);
    void appendSilence(std::uint32_t n);
    // Empties the queue and takes the new count (held frames are discarded, not reinterpreted).
    void setChannelCount(std::int32_t channels);
    std::uint32_t channelCount() const { return channels; }
    std::uint32_t capacityFrames() const { return capacityBytes / (channels * 4u); }

private:
    // Makes room for r frames; compacts the front when no growth is needed. On allocation
    // failure it throws and keeps its storage and frames unchanged.
    void growCapacity(std::uint32_t r);

    float* alignedStorage = nullptr;
    std::unique_ptr<float[]> rawStorage;
    std::uint32_t capacityBytes = 0;
    std::uint32_t bufferedFrames = 0;
    std::uint32_t channels = 2;
    std::uint32_t readOffset = 0;
};

}  // namespace zemb::soundtouch

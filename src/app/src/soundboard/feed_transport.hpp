#pragma once
// The soundboard's way into a microphone: one shared feed file per configured capture endpoint
// (runtime/<id>.soundboard-v1.bin). The main program writes the mixed pads into up to three
// stereo rings, one per consumer rate; the processing object on that microphone registers the
// rate it reads at and adds the frames to what it captures. No pipe, event or lock crosses.
//
// Threads: targetRates, start, writeFrames and stop run on the player's thread; setMuted and
// isMuted on any thread. writeFrames allocates nothing, locks nothing and makes no system call.

#include "platform/shared_file.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tallomir::windows {
struct SoundboardFeedRecord;
}

namespace soundboard {

// The endpoint's engine rate first, then up to two further consumer rates (0 = none).
struct SoundboardRateSet {
    std::uint32_t rates[3] = {0, 0, 0};
};

class SoundboardTransport {
public:
    virtual ~SoundboardTransport() = default;
    virtual bool isMuted() const = 0;
    virtual SoundboardRateSet targetRates() = 0;
    virtual void start(std::uint64_t epochCounter, std::uint64_t counterFrequency, const std::uint32_t rates[3]) = 0;
    virtual void writeFrames(std::uint32_t stream, const float* frames, std::uint32_t count) = 0;
    virtual void stop() = 0;
};

}  // namespace soundboard

namespace system_audio {

// Zeroes everything after the stamp and stamps "SNDBRD01", version 1 and the file size.
void initializeSoundboardFeed(std::uint8_t* view);

// runtime/<sanitized id>.soundboard-v1.bin, beside the endpoint's runtime control file.
std::filesystem::path soundboardFeedPathFor(const std::string& endpointId);

// The active capture endpoints whose runtime control file exists.
std::vector<std::string> listConfiguredCaptureEndpoints();

class SoundboardFileTransport final : public soundboard::SoundboardTransport {
public:
    // Null for an engine rate of 0, a file that cannot be created, is of another size, or cannot
    // be mapped. A valid existing file keeps its positions and consumer slots; a damaged header is
    // stamped afresh.
    static std::unique_ptr<SoundboardFileTransport> open(const std::filesystem::path& path, std::uint32_t engineRate);
    ~SoundboardFileTransport() override;

    bool isMuted() const override { return muted_.load(); }
    void setMuted(bool muted) { muted_.store(muted); }
    soundboard::SoundboardRateSet targetRates() override;
    void start(std::uint64_t epochCounter, std::uint64_t counterFrequency, const std::uint32_t rates[3]) override;
    void writeFrames(std::uint32_t stream, const float* frames, std::uint32_t count) override;
    void stop() override;

private:
    SoundboardFileTransport(platform::MappedView view, std::uint32_t engineRate);
    void refreshConsumers();

    struct ConsumerSeen {
        std::int64_t lastSeenCounter = 0;
        std::int32_t lastChangeStart = -1000;
    };

    platform::MappedView view_;
    tallomir::windows::SoundboardFeedRecord* feed_ = nullptr;
    std::uint32_t engineRate_ = 0;
    std::atomic<bool> muted_{false};
    std::int32_t startCount_ = 0;
    std::map<std::uint32_t, ConsumerSeen> consumersSeen_;
};

}  // namespace system_audio

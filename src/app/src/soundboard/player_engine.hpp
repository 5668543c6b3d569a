#pragma once
// The mixer behind the nine pads: presses become voices by each pad's play mode; the mix is
// rendered at every rate a destination consumes, paced 60 ms ahead of the performance counter,
// limited at -1 dBFS for the microphone path, and handed to the feed transports and the
// hear-back sink, which it opens around each period of playback.
//
// Threads: no thread and no lock of its own; the player calls everything on its engine thread.
// After the buffers have grown to a chunk, rendering allocates nothing.

#include "soundboard/clip_decoder.hpp"
#include "soundboard/feed_transport.hpp"
#include "soundboard/hear_back_sink.hpp"
#include "soundboard/soundboard_settings.hpp"

#include <array>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace soundboard {

using TargetProvider = std::function<std::vector<SoundboardTransport*>()>;

enum class EngineState : std::uint32_t { Idle = 0, Active = 1, Draining = 2 };

struct LimiterState {
    float attack = 0.0f;
    float release = 0.0f;
    float gain = 1.0f;
    // Holds every sample within -1 dBFS, the gain following peaks in 1 ms and recovering in 100 ms.
    void process(float* frames, std::uint64_t count);
};

LimiterState makeLimiterState(std::uint32_t rate);
inline constexpr float kLimiterThreshold = 0.89125097f;

class PlayerEngine {
public:
    PlayerEngine(DecoderFactory decoderFactory, TargetProvider targetProvider, HearBackSink* hearBack);

    void press(int pad, const std::filesystem::path& clip, float gainDb, PlayMode mode);
    void stop(int pad);
    void setVolumes(float outputVolume, float hearVolume, bool hearBack);
    void prepareTargets();
    // Opens the clips pressed since the last pass (which may take long: a decoder, a resampler's
    // table; for an idle engine the hear-back stream too, and the first chunk it will write) and
    // starts them; the pass that follows places them. Its caller reads the clock for that pass
    // afterwards, so no clip starts at a moment its opening has already passed.
    void startPresses();
    // One pass, starting first what startPresses has not; true while further passes are needed.
    bool tick(std::int64_t now, std::int64_t frequency);
    bool isPlaying(int pad) const { return activeVoiceCount(pad) > 0; }
    float progress(int pad) const;
    bool failed(int pad) const;
    void shutdown();

    EngineState state() const { return state_; }
    const std::vector<std::uint32_t>& renderRates() const { return renderRates_; }  // read by tests

private:
    struct Voice {
        int pad = 0;
        float gain = 1.0f;
        std::vector<std::unique_ptr<Decoder>> decoders;
        std::vector<bool> finished;
        bool starting = true;  // until its first pass placed it
        bool isActive() const;
    };
    struct PendingPress {
        int pad;
        std::filesystem::path clip;
        float gainDb;
        PlayMode mode;
    };
    struct TargetEntry {
        SoundboardTransport* transport = nullptr;
        SoundboardRateSet rateSet;
        bool started = false;
    };

    // The destinations and their rates, before the clips that need those rates are opened; then
    // started at the pass's clock.
    void collectTargets();
    void startTargets(std::int64_t now, std::int64_t frequency);
    void closeTargets();
    void syncTargets(std::int64_t frequency);
    void updateHearBack(std::int64_t now, std::int64_t frequency);
    void startHearBack();
    void render(std::int64_t now, std::int64_t frequency);
    // Renders rate `r` up to frame `target`; what is not `present` leaves out the clips just started.
    void renderRate(std::uint32_t r, std::int64_t target, bool present);
    // What the destinations are given ahead of the clock: 60 ms, at most 3072 frames.
    static std::int64_t leadFrames(std::uint32_t rate);
    void mixRate(std::uint32_t rate, float* out, std::uint32_t frames, bool withStarting);
    bool startVoice(int pad, const std::filesystem::path& clip, float gainDb, bool layer);
    void stopPad(int pad);
    int activeVoiceCount(int pad) const;
    bool anyVoiceActive() const;
    void removeFinishedVoices();
    bool hasRate(std::uint32_t rate) const;

    DecoderFactory decoderFactory_;
    std::vector<std::unique_ptr<Voice>> voices_;
    std::vector<float> scratch_;
    TargetProvider targetProvider_;
    HearBackSink* hearBack_ = nullptr;
    EngineState state_ = EngineState::Idle;
    std::deque<PendingPress> pendingPresses_;
    std::array<bool, 9> failedFlags_{};
    float outputVolume_ = 1.0f;
    float hearVolume_ = 0.7f;
    bool hearBackEnabled_ = false;
    bool hearBackRunning_ = false;
    std::int64_t hearBackHoldUntil_ = 0;
    std::int64_t startCounter_ = 0;
    std::vector<std::uint32_t> renderRates_;
    std::map<std::uint32_t, std::uint64_t> producedFrames_;
    std::map<std::uint32_t, std::uint64_t> drainedFrames_;
    std::map<std::uint32_t, LimiterState> limiters_;
    std::vector<TargetEntry> targets_;
    bool targetsCollected_ = false;  // collected for the presses of an idle engine, not started yet
    std::vector<float> mixBuffer_, outputBuffer_, hearBuffer_;
    std::map<std::uint32_t, std::vector<float>> firstChunks_;  // a period's first chunk per rate, until written
};

}  // namespace soundboard

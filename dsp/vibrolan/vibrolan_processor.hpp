#pragma once
// The bass-modulation effect: adopts prepared records and renders one of three modes into
// interleaved float blocks in place: sideband tones (mode 0), pulse resynthesis (mode 1) or band
// modulation (mode 2), with an optional "isolate" that fades the dry signal out.
//
// Threads: the owner allocates the processor once (it is large: about 1 MB of history) and
// serialises every call; applySettings(), render(), reset() and isActive() take no lock and
// allocate nothing. Records come from rederiveVibrolanRecord() on a worker, never straight from
// a shared file.

#include <cstdint>

#include "dsp/vibrolan/vibrolan_record.hpp"

namespace zemb {

class VibrolanProcessor {
public:
    static constexpr std::uint32_t kMaxChannels = 32;

    VibrolanProcessor() { initialize(); }

    // The idle state: nothing sounds and render() leaves blocks untouched.
    void initialize();
    // Adopts a record; allowed is the owner's permission for the effect.
    void applySettings(const VibrolanRuntimeRecord& record, bool allowed);
    // Real-time: processes interleaved frames in place (1..32 channels).
    void render(float* samples, std::uint32_t frames, std::uint32_t channels);
    // Restarts from the pending record without ramps.
    void reset();
    bool isActive() const;

    // Telemetry of the last block.
    float effectOutputPeak() const { return effectPeak_; }
    float bassInputPeak() const { return bassPeak_; }
    float reportedDryGain() const { return reportedDryGain_; }
    std::uint64_t settingsHash() const { return settingsHash_; }
    double sampleRate() const { return sampleRate_; }
    double dryGain() const { return dryGain_; }  // read by tests

private:
    void advancePendingGenerator();
    static bool sameGeneratorConfig(const VibrolanRuntimeRecord& a, const VibrolanRuntimeRecord& b);
    bool followerNeeded() const;
    bool followerAudible() const { return follower_.anyActive(false); }
    void endCrossfade();

    VibrolanRuntimeRecord current_{};
    VibrolanRuntimeRecord pending_{};
    SidebandToneGenerator generatorA_;
    SidebandToneGenerator generatorB_;
    std::uint32_t crossfadeLeft_ = 0;
    std::uint32_t crossfadeLength_ = 0;
    bool generatorsEnabled_ = false;
    bool followA_ = false;
    bool followB_ = false;
    BassFollower follower_;
    double dryGain_ = 1.0;
    double dryTarget_ = 1.0;
    double dryStep_ = 0.0;
    std::uint32_t dryLeft_ = 0;
    std::uint32_t dryRampLength_ = 1;
    float effectPeak_ = 0.0f;
    float bassPeak_ = 0.0f;
    float reportedDryGain_ = 1.0f;
    std::uint64_t settingsHash_ = 0;
    PulseTracker pulse_;
    BandModulator band_;
    double sampleRate_ = 0.0;
};

}  // namespace zemb

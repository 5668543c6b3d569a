#pragma once
// The bass follower: per channel, the band-limited low-frequency waveform of the programme and
// the control signals drawn from it (a smoothed gate, a presence level, a peak envelope). The
// bass-modulation effect shapes its tones with it and its band modulator follows the bass band
// with it.
//
// Threads: designBassFollower() is pure. A BassFollower belongs to its owner's real-time thread;
// load(), reset(), process() and tick() allocate nothing.

#include <array>
#include <cstddef>
#include <cstdint>

#include "dsp/biquad_design.hpp"

namespace zemb {

static_assert(sizeof(BiquadCoefficients) == 40, "a stored section is five float64 values");

// Filter and envelope settings of one follower. Stored inside the bass-modulation record and its
// band-modulator block, so the layout is a file format (little-endian).
struct BassFollowerConfig {
    // Section 0 is the high-pass, sections 1..4 the low-pass; the identity is 1, 0, 0, 0, 0.
    std::array<BiquadCoefficients, 5> sections{};
    std::uint32_t holdFrames = 0;
    std::uint32_t smoothingFrames = 0;
    std::uint32_t settleFrames = 0;
    std::uint8_t valid = 0;
    std::array<std::uint8_t, 3> reserved{};
};
static_assert(sizeof(BassFollowerConfig) == 216);
static_assert(offsetof(BassFollowerConfig, holdFrames) == 200);
static_assert(offsetof(BassFollowerConfig, smoothingFrames) == 204);
static_assert(offsetof(BassFollowerConfig, settleFrames) == 208);
static_assert(offsetof(BassFollowerConfig, valid) == 212);

// What the follower says about one sample of one channel.
struct BassFollowerOutput {
    double modulation = 0.0;      // (band + 1) x gate level: 0..2, 0 while the band is silent
    double presence = 0.0;        // 0..1
    double normalisedBand = 0.0;  // band / max(envelope, 0.001), within +-1
    double envelope = 0.0;        // peak envelope of the band
};

// The config a failed design yields: identity sections, counts 0, not valid.
BassFollowerConfig emptyBassFollowerConfig();

// A 1 Hz..20 kHz style design: a second-order high-pass at highPassHz and an eighth-order
// Butterworth low-pass at lowPassHz, with a hold of 0.55 s and 5 ms smoothing. Returns the
// empty config (not valid) for unusable frequencies, rates or unstable sections.
BassFollowerConfig designBassFollower(double sampleRate, double lowPassHz, double highPassHz);

// Largest pole radius of a section; NaN when its coefficients are not finite.
double sectionPoleRadius(const BiquadCoefficients& c);

// True when a section is finite and strictly inside the stability triangle.
bool isStableSection(const BiquadCoefficients& c);

// One sample through a transposed direct-form II section; states below 1e-30 flush to 0.
inline double runSection(const BiquadCoefficients& c, double (&state)[2], double v) {
    const double y = c.b0 * v + state[0];
    state[0] = c.b1 * v - c.a1 * y + state[1];
    state[1] = c.b2 * v - c.a2 * y;
    if (state[0] < 1e-30 && state[0] > -1e-30) state[0] = 0.0;
    if (state[1] < 1e-30 && state[1] > -1e-30) state[1] = 0.0;
    return y;
}

class BassFollower {
public:
    static constexpr std::uint32_t kMaxChannels = 32;

    // Adopts a config and clears every channel.
    void load(const BassFollowerConfig& config);
    // Clears every channel's filters, holds and levels.
    void reset();

    // Real-time: one sample of one channel; channels 32 and above return zeros.
    BassFollowerOutput process(std::uint32_t channel, float sample);
    // Real-time: once per frame after all channels.
    void tick() {
        if (settleCountdown_ > 0) --settleCountdown_;
    }

    // True while the filters settle, else when a channel's presence (or gate level) is above 0.
    bool anyActive(bool usePresence) const;

    const BassFollowerConfig& config() const { return config_; }
    double gateLevel(std::uint32_t channel) const {
        return channel < kMaxChannels ? channels_[channel].gateLevel : 0.0;
    }
    float peak() const { return peak_; }
    void clearPeak() { peak_ = 0.0f; }

private:
    struct Channel {
        double sections[5][2] = {};
        std::uint32_t gateHold = 0;
        double gateLevel = 0.0;
        std::uint32_t presenceHold = 0;
        std::uint32_t envelopeHold = 0;
        double presence = 0.0;
        double envelope = 0.0;
    };

    BassFollowerConfig config_ = emptyBassFollowerConfig();
    std::array<Channel, kMaxChannels> channels_{};
    std::uint32_t settleCountdown_ = 0;
    float peak_ = 0.0f;
    double releaseFactor_ = 0.0;
    double presenceStep_ = 0.1;
};

}  // namespace zemb

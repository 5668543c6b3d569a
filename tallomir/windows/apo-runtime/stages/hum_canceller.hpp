#pragma once
// Mains-hum removal: per channel, an adaptive canceller that synthesises the mains fundamental
// and its harmonics as rotating phasors, fits their amplitudes with a leaky LMS update and
// subtracts the fit. Adaptation slows down while the signal stands far above the background noise,
// and the fitted energy is capped relative to the measured noise floor, so music and speech are
// not eaten.
//
// Threads: the real-time thread owns the bank and its units. configure runs lazily on that thread
// when the settings, rate or channel count change: it computes a few trigonometric values and
// allocates nothing.

#include "tallomir/windows/runtime_control_block.hpp"

#include <array>
#include <cstdint>

namespace tallomir::windows {

// ---- Types ---------------------------------------------------------------------------------

inline constexpr std::uint32_t kMaxHumHarmonics = 24;
inline constexpr std::uint32_t kHumUnits = 32;

// The hum-removal block of a runtime payload.
struct HumSettings {
    std::uint32_t enabled = 0;
    float frequencyHz = 50.0f;
    std::uint32_t harmonics = 20;
    float adaptMs = 180.0f;
    float settleSeconds = 15.0f;
    friend bool operator==(const HumSettings&, const HumSettings&) = default;
};

// The payload's hum-removal words.
HumSettings humSettingsFromPayload(const RuntimeControlBlock& payload);

// One channel's canceller.
class HumCanceller {
public:
    // Starts afresh at `sampleRate` (weights, phasor and noise statistics reset); false and
    // inactive for a fundamental outside 40..70 Hz, not finite or at/above Nyquist, or a rate of 0.
    bool configure(std::uint32_t sampleRate, const HumSettings& settings);
    // Real-time: one sample in, the sample without its hum out (the input itself when inactive
    // or when the result is not finite).
    float process(float x);
    // Real-time, once per block: scales the weights down when their energy exceeds twice the
    // noise floor.
    void limitWeights();
    // Back to the idle, inactive unit.
    void reset();

    bool active() const { return active_; }
    std::uint32_t harmonics() const { return harmonics_; }
    float noiseFloor() const { return noiseFloor_; }
    float weightEnergy() const;

private:
    std::array<float, kMaxHumHarmonics> weightRe_{};
    std::array<float, kMaxHumHarmonics> weightIm_{};
    std::uint32_t sampleRate_ = 0;
    std::uint32_t harmonics_ = 0;
    float rotateCos_ = 1.0f;
    float rotateSin_ = 0.0f;
    float phaseRe_ = 1.0f;
    float phaseIm_ = 0.0f;
    float step_ = 0.0f;
    float leak_ = 1.0f;
    float fastAttack_ = 0.0f;
    float fastRelease_ = 0.0f;
    float slowCoefficient_ = 0.0f;
    float fastPower_ = 0.0f;
    float slowPower_ = 0.0f;
    float noiseFloor_ = 1.0f;
    float runningMinimum_ = 1.0f;
    std::array<float, 8> windowMinima_{1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    std::uint32_t windowIndex_ = 0;
    std::uint32_t warmupLength_ = 1;
    std::uint32_t warmupLeft_ = 1;
    std::uint32_t windowLength_ = 1;
    std::uint32_t windowLeft_ = 1;
    std::uint32_t renormalizeLeft_ = 1024;
    bool active_ = false;
};

// The stage: 32 units and the settings they were configured with.
class HumCancellerBank {
public:
    // Real-time: the hum stage over one interleaved block. Nothing when `settings.enabled` is 0 or
    // the samples are null; (re)configures the units when the settings, rate or channel count
    // changed or the last configuration failed; passes the block unchanged unless every unit
    // configured. Channels from the 33rd on pass unchanged.
    void run(const HumSettings& settings, std::uint32_t sampleRate, float* interleaved, std::uint32_t frames,
             std::uint32_t channels);
    // Every unit back to idle and the cache to its initial settings (a format or filter reset).
    void reset();

    const HumCanceller& unit(std::uint32_t index) const { return units_[index]; }
    bool configured() const { return configured_; }

private:
    std::array<HumCanceller, kHumUnits> units_{};
    HumSettings cachedSettings_{};
    std::uint32_t cachedRate_ = 0;
    std::uint32_t cachedChannels_ = 0;
    bool configured_ = false;
};

}  // namespace tallomir::windows

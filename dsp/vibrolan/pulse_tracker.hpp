#pragma once
// The pulse tracker: finds periodic bass pulses with a fundamental of 1 Hz up to a threshold
// (at most 20 Hz) in the programme below 200 Hz, confirms by a least-squares fit that their
// harmonics at 2h, 4h and 8h belong to the pulse train, and resynthesises the confirmed
// harmonics, also multiplied by the fundamental's waveform and the pulse depth. Analysis runs on
// a copy decimated to about 1 kHz; synthesis runs on every frame.
//
// Threads: preparePulseTracker() and fitsHarmonicPulse() are pure. A PulseTracker (about 900 KB
// of history) is allocated once by its owner; nothing in it allocates afterwards.

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "dsp/vibrolan/bass_follower.hpp"

namespace zemb {

// The prepared analysis of one sample rate: the mode block of a mode-1 bass-modulation record,
// so the layout is a file format (little-endian).
struct PulseTrackerBlock {
    struct Fundamental {
        float cosStep = 0.0f;  // cos(2 pi h / rate)
        float sinStep = 0.0f;
        float reciprocal[4][2] = {};  // 1 / input filter response at 2^k h Hz, (re, im)
    };
    std::array<Fundamental, 20> fundamentals{};  // h = 1..20 Hz
    double sampleRate = 0.0;
    float smoothing[4] = {};       // alpha_k = 1 - exp(-2 pi 0.35 2^k / (rate / D))
    std::uint32_t decimation = 0;  // D = floor(rate / 1024)
    std::uint32_t rampFrames = 0;  // ceil(0.05 x rate)
    std::uint8_t valid = 0;
    std::array<std::uint8_t, 7> reserved{};
};
static_assert(sizeof(PulseTrackerBlock::Fundamental) == 40);
static_assert(sizeof(PulseTrackerBlock) == 840);
static_assert(offsetof(PulseTrackerBlock, sampleRate) == 800);
static_assert(offsetof(PulseTrackerBlock, smoothing) == 808);
static_assert(offsetof(PulseTrackerBlock, decimation) == 824);
static_assert(offsetof(PulseTrackerBlock, rampFrames) == 828);
static_assert(offsetof(PulseTrackerBlock, valid) == 832);

// Builds the block and the input filter (an eighth-order 200 Hz low-pass in a follower config);
// false (outputs untouched) below 1024 Hz or for an out-of-range filter.
bool preparePulseTracker(double sampleRate, PulseTrackerBlock& block, BassFollowerConfig& inputFilter);

// The most recent decimated samples of one channel, oldest overwritten first.
struct PulseRing {
    static constexpr std::uint32_t kSize = 2048;
    std::array<double, kSize> samples{};
    std::uint32_t writeIndex = 0;
    std::uint32_t count = 0;
};

// Does the component at componentHz (about harmonicFactor x fundamentalHz) belong to a pulse
// train at fundamentalHz in the ring's newest samples? Refuses pure sinusoids.
bool fitsHarmonicPulse(const PulseRing& ring, double decimatedRate, double fundamentalHz, double componentHz,
                       double thresholdHz, double harmonicFactor);

class PulseTracker {
public:
    static constexpr std::uint32_t kMaxChannels = 32;
    static constexpr std::uint32_t kFundamentals = 20;

    // Not prepared, target level 0, mask 7, depth 0.8, threshold 17 Hz.
    void initialize();
    // Adopts a block and its input filter (a new rate clears all history).
    void load(const PulseTrackerBlock& block, const BassFollowerConfig& inputFilter);
    // Switches on or off (a level ramp); fundamentals up to thresholdHz; harmonics by mask bits.
    void configure(bool on, double thresholdHz, std::uint32_t harmonicMask, double depth);
    // Ramps the level to 0, keeping the other controls.
    void fadeOut() { targetLevel_ = 0.0; }
    // Zeroes every channel's history, the oscillators and the level.
    void clear();
    // Real-time: (harmonics x fundamental waveform x depth, harmonics) for one sample of one channel.
    std::pair<double, double> process(std::uint32_t channel, float sample);
    // Real-time: once per frame after all channels.
    void tick();
    bool isActive() const;

    bool prepared() const { return block_.valid != 0; }
    double level() const { return level_; }
    double targetLevel() const { return targetLevel_; }
    float peak() const { return peak_; }
    void clearPeak() { peak_ = 0.0f; }

private:
    using Complex = std::complex<double>;
    struct Demodulator {
        Complex stages[4];
        Complex previous;
        double deviationHz = 0.0;
    };
    struct Fundamental {
        Demodulator demodulators[4];  // at 2^k h Hz
        double fundamentalWeight = 0.0;
        double harmonicWeight[3] = {};
        std::uint8_t confirmed[3] = {};
        std::uint8_t countdown[3] = {};
        std::uint8_t group[3] = {};
        Complex phasor, previousPhasor;
        Complex amplitude[3], previousAmplitude[3];
    };
    struct Group {
        double hz = 0.0;
        double weight = 0.0;
    };
    struct Channel {
        double sections[4][2] = {};
        PulseRing ring;
        std::uint32_t fitSlot = 0;
        std::uint32_t warmUp = 0;
        std::array<Fundamental, kFundamentals> fundamentals{};
        std::array<Group, 60> groups{};
        std::uint32_t groupCount = 0;
        std::array<std::uint8_t, kFundamentals> outputs{};
        std::uint32_t outputCount = 0;
    };

    void analyse(std::uint32_t ch, Channel& s, double y);
    Complex compensate(const Demodulator& d, std::uint32_t h, std::uint32_t k) const;
    void clearHistories();

    PulseTrackerBlock block_{};
    BassFollowerConfig inputFilter_ = emptyBassFollowerConfig();
    std::array<Channel, kMaxChannels> channels_{};
    std::array<Complex, kFundamentals> oscillators_{};
    std::array<std::array<Complex, 4>, kFundamentals> powers_{};  // oscillator^1, ^2, ^4, ^8
    double level_ = 0.0;
    double targetLevel_ = 0.0;
    double depth_ = 0.8;
    double targetDepth_ = 0.8;
    double thresholdHz_ = 17.0;
    std::uint32_t harmonicMask_ = 7;
    std::uint32_t frameCounter_ = 0;
    std::uint32_t renormaliseCounter_ = 0;
    float peak_ = 0.0f;
};

}  // namespace zemb

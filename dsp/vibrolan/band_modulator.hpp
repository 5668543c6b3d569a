#pragma once
// Band modulation: the bass band between a low and a high frequency is followed, and its
// waveform modulates the programme above a crossover of max(high, 80 Hz). Band changes crossfade
// between two slots over 50 ms; switching on and off ramps a level over the same time.
//
// Threads: prepareBandModulator() is pure (a worker builds the block). A BandModulator belongs to
// the real-time thread; nothing in it allocates.

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "dsp/vibrolan/bass_follower.hpp"

namespace zemb {

// The prepared band modulation of one sample rate (the mode block of a mode-2 bass-modulation
// record, so the layout is a file format, little-endian).
struct BandModulatorBlock {
    double sampleRate = 0.0;
    double bassLowHz = 0.0;
    double bassHighHz = 0.0;
    double crossoverHz = 0.0;
    BassFollowerConfig band{};
    std::array<BiquadCoefficients, 4> highPass{};  // eighth-order Butterworth at the crossover
    std::uint32_t settleFrames = 0;                // of the high-pass
    std::uint32_t rampFrames = 0;                  // max(1, ceil(0.05 x rate))
    std::uint8_t valid = 0;
    std::array<std::uint8_t, 7> reserved{};
};
static_assert(sizeof(BandModulatorBlock) == 424);
static_assert(offsetof(BandModulatorBlock, crossoverHz) == 24);
static_assert(offsetof(BandModulatorBlock, band) == 32);
static_assert(offsetof(BandModulatorBlock, highPass) == 248);
static_assert(offsetof(BandModulatorBlock, settleFrames) == 408);
static_assert(offsetof(BandModulatorBlock, rampFrames) == 412);
static_assert(offsetof(BandModulatorBlock, valid) == 416);

// Builds the block for a band; false (out untouched) below 8 kHz or for a band outside 1..200 Hz.
bool prepareBandModulator(double sampleRate, double bassLowHz, double bassHighHz, BandModulatorBlock& out);

class BandModulator {
public:
    static constexpr std::uint32_t kMaxChannels = 32;

    // The silent state: no valid block, level 0, depth 0.3.
    void initialize();
    // Adopts a block: a new rate re-initialises, a new band crossfades (or loads at once when silent).
    void load(const BandModulatorBlock& block);
    // Switches the modulation on or off (a level ramp) with a depth of 0..1.
    void setEnabled(bool on, double depth);
    // Ramps the level to 0, keeping the depth.
    void fadeOut() { targetLevel_ = 0.0; }
    // Real-time: (high band, modulation share) of one sample of one channel, scaled by the level.
    std::pair<double, double> process(std::uint32_t channel, float sample);
    // Real-time: once per frame after all channels.
    void tick();
    // Drops every filter state and the level (a waiting block becomes current).
    void clear();
    bool isActive() const;

    std::uint32_t crossfadeFramesLeft() const { return crossfadeLeft_; }  // read by tests
    bool currentValid() const { return slots_[current_].block.valid != 0; }
    double level() const { return level_; }
    double targetLevel() const { return targetLevel_; }
    float peak() const;
    void clearPeaks();

private:
    struct Slot {
        BandModulatorBlock block{};
        BassFollower follower;
        double highPassStates[kMaxChannels][4][2] = {};
        std::uint32_t settleCountdown = 0;

        void loadBlock(const BandModulatorBlock& b);
        void resetStates();
        std::pair<double, double> process(std::uint32_t channel, float sample, double depth);
        bool busy() const;
    };

    void considerPending();
    bool silent() const { return level_ == 0.0 && targetLevel_ == 0.0; }

    std::array<Slot, 2> slots_{};
    BandModulatorBlock pending_{};
    std::uint32_t current_ = 0;
    std::uint32_t crossfadeLeft_ = 0;
    std::uint32_t crossfadeLength_ = 0;
    double level_ = 0.0;
    double targetLevel_ = 0.0;
    double depth_ = 0.3;
    double targetDepth_ = 0.3;
};

}  // namespace zemb

#pragma once
// The renderer of the test-signal player: a logarithmic sine sweep or pink, white or brown
// noise, limited to up to sixteen band-passed ranges and one focus band that glides, at 48 kHz.
//
// Settings arrive through TestSignalWords, a block of lock-free parameter words that the caller
// writes and the renderer reads only when the generation word has moved. The renderer runs on the
// audio thread: no lock, no allocation, bounded work per frame.
#include "audio_services/test_signal_ranges.hpp"

#include <array>
#include <atomic>
#include <cstdint>

namespace zemb {

inline constexpr std::size_t kTestSignalMaxRanges = 16;
inline constexpr double kTestSignalRate = 48000.0;

// Written by the caller (each word alone), read by the renderer; toneHz and
// acknowledgedGeneration go the other way.
struct TestSignalWords {
    std::atomic<std::uint8_t> rangesEnabled{0};
    std::atomic<std::int32_t> mode{1};  // 0 sine sweep, 1 pink, 2 white, 3 brown noise
    std::atomic<float> gain{0.25f};
    std::atomic<float> focusHz{0.0f};
    std::atomic<std::int32_t> slope{48};
    std::atomic<std::uint8_t> focusEnabled{0};
    std::atomic<float> focusLowHz{20.0f};
    std::atomic<float> focusHighHz{20000.0f};
    std::atomic<std::int32_t> rangeCount{0};
    std::array<std::atomic<float>, kTestSignalMaxRanges> rangeLowHz{};
    std::array<std::atomic<float>, kTestSignalMaxRanges> rangeHighHz{};
    std::atomic<std::uint64_t> generation{0};  // incremented after every other word
    std::atomic<float> pulseOnMs{0.0f};
    std::atomic<float> pulseOffMs{0.0f};
    std::atomic<float> toneHz{20.0f};                      // the sine's current frequency
    std::atomic<std::uint64_t> acknowledgedGeneration{0};  // the renderer's silence acknowledgement
};

// One second-order section in transposed direct form II.
struct TestSignalSection {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double s1 = 0, s2 = 0;
};

// A high-pass cascade at the low edge and a low-pass cascade at the high edge (Butterworth,
// 1, 2, 4 or 8 sections each).
struct TestSignalBandPass {
    std::array<TestSignalSection, 8> highPass{};
    std::array<TestSignalSection, 8> lowPass{};
    int sections = 0;
    bool highPassOn = false;
    bool lowPassOn = false;

    double process(double x);
    void clearState();
};

// Designs the band-pass of `range` with `slopeDbPerOctave` (12, 24, 48 or 96) at 48 kHz.
void designTestSignalBandPass(TestSignalBandPass& filter, TestSignalRange range, int slopeDbPerOctave);
// |H| of the designed filter at `hz` (for checks).
double testSignalBandPassMagnitude(const TestSignalBandPass& filter, double hz);

class TestSignalRenderer {
public:
    explicit TestSignalRenderer(TestSignalWords& words) : words_(words) {}

    // Real-time: renders `frames` stereo frames (the same value on both channels).
    void render(float* stereo, std::uint32_t frames);
    // The generation the renderer last acknowledged with silence.
    std::uint64_t acknowledgedGeneration() const { return acknowledged_; }

private:
    struct Slot {
        TestSignalRange range{};
        bool active = false;
        float level = 0.0f;
        float target = 0.0f;
        TestSignalBandPass filter;
        TestSignalBandPass previous;
        float crossfade = 1.0f;
        bool pending = false;
        TestSignalRange pendingRange{};
        int pendingSlope = 48;
        int slope = 48;
        double sweep = 0.0;
        double phase = 0.0;
    };
    struct FocusSlot : Slot {
        // log2 of frequency, low edge and high edge: target and two smoothing stages each.
        std::array<double, 3> logTarget{}, stage1{}, stage2{};
        int countdown = 16;
        bool gliding = false;
    };

    void loadWords();
    void requestFilter(Slot& slot, TestSignalRange range, int slope);
    float nextNoise();
    double slotNoise(Slot& slot, double noise);
    double slotSine(Slot& slot, double hz);
    void stepLevel(Slot& slot);
    void glideFocus();
    float pulseGain() const;

    TestSignalWords& words_;
    std::uint64_t applied_ = ~std::uint64_t{0};  // -1: the first render loads the words
    std::uint64_t acknowledged_ = 0;
    int mode_ = 1;
    float gain_ = 0.25f;
    float focusHz_ = 0.0f;
    int slope_ = 48;
    bool rangesEnabled_ = false;
    bool focusEnabled_ = false;
    float pulseOnMs_ = 0.0f;
    float pulseOffMs_ = 0.0f;
    std::uint64_t sampleCounter_ = 0;
    std::uint32_t noiseState_ = 0x1234ABCD;
    float pink_[7] = {};
    float brown_ = 0.0f;
    std::array<Slot, kTestSignalMaxRanges> slots_{};
    FocusSlot focus_;
};

}  // namespace zemb

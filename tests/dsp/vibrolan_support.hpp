#pragma once
// Settings and synthetic bass signals shared by the bass-modulation effect's tests.

#include <cmath>
#include <cstdint>
#include <vector>

#include "dsp/vibrolan/vibrolan_record.hpp"

namespace zemb::vibrolantest {

constexpr double kRate = 48000.0;
constexpr double kTwoPi = 6.283185307179586;

inline VibrolanSettings toneSettings(std::uint8_t differenceHz = 8, bool follow = false) {
    VibrolanSettings s;
    s.enabled = 1;
    s.mode = 0;
    s.followAudio = follow ? 1 : 0;
    s.differenceHz = differenceHz;
    return s;
}

inline VibrolanSettings pulseSettings(std::uint8_t mask = 7, std::uint16_t thresholdHundredths = 1700) {
    VibrolanSettings s;
    s.enabled = 1;
    s.mode = 1;
    s.harmonicMask = mask;
    s.thresholdHz = thresholdHundredths;
    return s;
}

inline VibrolanSettings bandSettings(std::uint16_t lowHundredths = 2000, std::uint16_t highHundredths = 10000,
                                     std::uint8_t depthPercent = 30, bool isolate = false) {
    VibrolanSettings s;
    s.enabled = 1;
    s.mode = 2;
    s.bassLowHz = lowHundredths;
    s.bassHighHz = highHundredths;
    s.modulationDepthPercent = depthPercent;
    s.isolate = isolate ? 1 : 0;
    return s;
}

inline VibrolanRuntimeRecord prepared(const VibrolanSettings& s, double rate = kRate) {
    VibrolanRuntimeRecord r;
    if (prepareVibrolanRecord(s, rate, r) != 0) r = idleVibrolanRecord();
    return r;
}

// Interleaved frames where every channel carries the same sum of cosines (Hz, amplitude).
struct Partial {
    double hz;
    double amplitude;
};
inline std::vector<float> partials(std::initializer_list<Partial> list, std::size_t frames, std::uint32_t channels,
                                   double rate = kRate) {
    std::vector<float> v(frames * channels);
    for (std::size_t n = 0; n < frames; ++n) {
        double x = 0.0;
        for (const auto& p : list) x += p.amplitude * std::cos(kTwoPi * p.hz * double(n) / rate);
        for (std::uint32_t c = 0; c < channels; ++c) v[n * channels + c] = float(x);
    }
    return v;
}

// A periodic bass pulse at f Hz: its fundamental and the harmonics at 2f, 4f and 8f.
inline std::vector<float> pulseTrain(double f, std::size_t frames, std::uint32_t channels, double rate = kRate) {
    return partials({{f, 0.3}, {2 * f, 0.2}, {4 * f, 0.15}, {8 * f, 0.1}}, frames, channels, rate);
}

}  // namespace zemb::vibrolantest

#pragma once
// A two-second loop that stands for a desk microphone: voiced syllables with pauses between them,
// a bass boost the microphone adds, and mains hum under everything. Built from sinusoids whose
// frequencies all repeat within the loop, so any two seconds of it hold whole periods and a
// component's level is read exactly at its own frequency.
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace zemb::test {

inline constexpr std::uint32_t kMicRate = 48000;
inline constexpr std::size_t kMicLoopFrames = 2 * kMicRate;
inline constexpr double kVoiceF0 = 130.0;  // no harmonic of it falls on a multiple of 50 Hz below 1 kHz
inline constexpr int kVoiceHarmonics = 23;
inline constexpr double kHumHz = 50.0;
inline constexpr double kHumAmplitude = 0.04;
// The microphone's bass boost, and the low shelf that takes it out again.
inline constexpr double kBoostDb = 9.0;
inline constexpr double kBoostHz = 250.0;
inline constexpr double kBoostQ = 0.707;

// |H| of the usual low shelf (cookbook form, Q-shaped) at `hz`.
inline double lowShelfMagnitude(double gainDb, double cornerHz, double q, double hz, double rate = kMicRate) {
    const double a = std::pow(10.0, gainDb / 40.0);
    const double w0 = 2.0 * M_PI * cornerHz / rate;
    const double alpha = std::sin(w0) / (2.0 * q);
    const double c = std::cos(w0), s = 2.0 * std::sqrt(a) * alpha;
    const double b0 = a * ((a + 1) - (a - 1) * c + s), b1 = 2 * a * ((a - 1) - (a + 1) * c),
                 b2 = a * ((a + 1) - (a - 1) * c - s);
    const double a0 = (a + 1) + (a - 1) * c + s, a1 = -2 * ((a - 1) + (a + 1) * c), a2 = (a + 1) + (a - 1) * c - s;
    const std::complex<double> z = std::polar(1.0, -2.0 * M_PI * hz / rate);
    return std::abs((b0 + b1 * z + b2 * z * z) / (a0 + a1 * z + a2 * z * z));
}

// A vowel's harmonic amplitudes: three formants over a falling slope.
inline double voiceHarmonicAmplitude(int k) {
    const double f = kVoiceF0 * k;
    static constexpr std::pair<double, double> kFormants[] = {{500.0, 120.0}, {1500.0, 200.0}, {2500.0, 300.0}};
    double shape = 0.0;
    for (const auto& [centre, width] : kFormants) shape += std::exp(-0.5 * std::pow((f - centre) / width, 2.0));
    return 0.05 * (1.0 / k + shape);
}

// The syllable envelope: four raised-cosine syllables of 0.3 s, silent pauses between them.
inline double syllableEnvelope(std::size_t frame) {
    const double t = std::fmod(static_cast<double>(frame) / kMicRate, 0.5);
    if (t < 0.1 || t >= 0.4) return 0.0;
    return 0.5 - 0.5 * std::cos(2.0 * M_PI * (t - 0.1) / 0.3);
}

// One loop, mono. `boosted` adds the microphone's bass boost, `hum` the mains hum.
inline std::vector<float> microphoneLoop(bool boosted, bool hum) {
    std::vector<float> loop(kMicLoopFrames);
    for (std::size_t n = 0; n < loop.size(); ++n) {
        const double t = static_cast<double>(n) / kMicRate;
        double voice = 0.0;
        for (int k = 1; k <= kVoiceHarmonics; ++k) {
            const double f = kVoiceF0 * k;
            const double gain = boosted ? lowShelfMagnitude(kBoostDb, kBoostHz, kBoostQ, f) : 1.0;
            voice += gain * voiceHarmonicAmplitude(k) * std::sin(2.0 * M_PI * f * t + 0.7 * k);
        }
        double x = syllableEnvelope(n) * voice;
        if (hum)
            x += kHumAmplitude * (std::sin(2.0 * M_PI * kHumHz * t) + 0.3 * std::sin(2.0 * M_PI * 3.0 * kHumHz * t + 1.0));
        loop[n] = static_cast<float>(x);
    }
    return loop;
}

// The amplitude of the component at `hz` in frames [first, first + count) of channel `channel`.
inline double componentAmplitude(const std::vector<float>& interleaved, std::size_t channels, std::size_t channel,
                                 std::size_t first, std::size_t count, double hz) {
    std::complex<double> sum;
    for (std::size_t i = 0; i < count; ++i)
        sum += static_cast<double>(interleaved[(first + i) * channels + channel]) *
               std::polar(1.0, -2.0 * M_PI * hz * static_cast<double>(i) / kMicRate);
    return 2.0 * std::abs(sum) / static_cast<double>(count);
}

inline double decibels(double ratio) { return 20.0 * std::log10(ratio); }

}  // namespace zemb::test

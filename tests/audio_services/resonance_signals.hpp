#pragma once
// Synthetic captures for the resonance tests and benchmarks: the response of a system with
// narrow peaks of known frequency, gain and Q, measured from a noisy sweep recording.
#include "audio_services/frequency_analysis.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

namespace zemb::test {

struct PlantedPeak {
    double hz;
    double gainDb;
    double q;
};

// |H(f)| of an analog peaking section.
inline double peakingMagnitude(const PlantedPeak& p, double hz) {
    const double a = std::pow(10.0, p.gainDb / 40.0);
    const std::complex<double> s(0.0, hz / p.hz);
    return std::abs((s * s + s * (a / p.q) + 1.0) / (s * s + s / (a * p.q) + 1.0));
}

// A system's response as a sweep measurement gives it: an exponential sweep (10 Hz to 23 kHz,
// one second) played through a system that falls at -7 dB per octave (the detector's reference
// tilt) with the planted peaks, recorded with white noise (`noiseLevel` against the sweep's
// amplitude of 1), and deconvolved. Returns `captureLength` samples with the response starting
// `responseAt` samples in; each `seed` is a new recording of the same system.
inline std::vector<float> measuredResponse(const std::vector<PlantedPeak>& peaks, std::uint32_t seed,
                                           std::size_t captureLength = 16384, std::size_t responseAt = 12288,
                                           double noiseLevel = 1e-3) {
    constexpr std::size_t n = 65536;
    constexpr double rate = 48000.0;
    std::vector<SpectrumComplex> sweep(n), recording(n);
    const double f0 = 10.0, f1 = 23000.0, seconds = 1.0, k = std::log(f1 / f0);
    for (std::size_t i = 0; i < static_cast<std::size_t>(seconds * rate); ++i) {
        const double t = static_cast<double>(i) / rate;
        sweep[i] = {static_cast<float>(std::sin(2.0 * M_PI * f0 * seconds / k * (std::exp(t / seconds * k) - 1.0))),
                    0.0f};
    }
    fftInPlace(sweep, false);
    const double slope = -7.0 / (20.0 * std::log10(2.0));  // amplitude exponent of -7 dB/octave
    for (std::size_t b = 0; b <= n / 2; ++b) {
        const double hz = std::max(static_cast<double>(b) * rate / static_cast<double>(n), 5.0);
        double gain = 0.05 * std::pow(hz / 1000.0, slope);
        for (const auto& p : peaks) gain *= peakingMagnitude(p, hz);
        recording[b] = sweep[b] * static_cast<float>(gain);
        if (b > 0 && b < n / 2) recording[n - b] = std::conj(recording[b]);
    }
    fftInPlace(recording, true);
    std::uint32_t state = seed * 2654435761u + 1u;
    for (auto& v : recording) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        v = {v.real() + static_cast<float>(noiseLevel * ((state + 0.5) * (2.0 / 4294967296.0) - 1.0)), 0.0f};
    }
    fftInPlace(recording, false);
    float most = 0.0f;
    for (const auto& v : sweep) most = std::max(most, std::norm(v));
    for (std::size_t b = 0; b < n; ++b) recording[b] *= std::conj(sweep[b]) / (std::norm(sweep[b]) + 1e-6f * most);
    fftInPlace(recording, true);
    std::vector<float> capture(captureLength);
    for (std::size_t i = 0; i < captureLength; ++i) capture[i] = recording[(i + n - responseAt) % n].real();
    return capture;
}

}  // namespace zemb::test

#pragma once
// Signals and measurements shared by the pitch-chain tests.

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace zemb::pitchtest {

// Interleaved sine: channel c carries amplitude / (c + 1), starting at frame `start` (silence
// before it).
inline std::vector<float> sineFrames(double frequency, double sampleRate, std::size_t frames, std::uint32_t channels,
                                     double amplitude = 0.5, std::size_t start = 0) {
    std::vector<float> v(frames * channels, 0.0f);
    for (std::size_t i = start; i < frames; ++i) {
        const double s = amplitude * std::sin(2.0 * std::numbers::pi * frequency * double(i - start) / sampleRate);
        for (std::uint32_t c = 0; c < channels; ++c) v[i * channels + c] = static_cast<float>(s / (c + 1));
    }
    return v;
}

// One channel of interleaved frames [from, to).
inline std::vector<double> channelOf(const std::vector<float>& frames, std::uint32_t channels, std::uint32_t c,
                                     std::size_t from, std::size_t to) {
    std::vector<double> v;
    v.reserve(to - from);
    for (std::size_t i = from; i < to; ++i) v.push_back(frames[i * channels + c]);
    return v;
}

// Magnitude of the Blackman-Harris windowed spectrum at frequency f, of the windowed signal
// wx[n] = window[n] * x[n]. The rotation is kept as two doubles: a search evaluates this some
// hundred and sixty times over tens of thousands of samples, and the sanitizer build does not
// inline std::complex's operators.
inline double windowedMagnitude(const std::vector<double>& wx, double f, double sampleRate) {
    const double angle = -2.0 * std::numbers::pi * f / sampleRate;
    const double rotationRe = std::cos(angle), rotationIm = std::sin(angle);
    double sumRe = 0.0, sumIm = 0.0, phaseRe = 1.0, phaseIm = 0.0;
    const double* w = wx.data();
    for (std::size_t n = 0, size = wx.size(); n < size; ++n) {
        sumRe += w[n] * phaseRe;
        sumIm += w[n] * phaseIm;
        const double re = phaseRe * rotationRe - phaseIm * rotationIm;
        phaseIm = phaseRe * rotationIm + phaseIm * rotationRe;
        phaseRe = re;
        // Renormalises the recurrence so that rounding does not drift over long signals.
        if ((n & 1023) == 1023) {
            const double length = std::hypot(phaseRe, phaseIm);
            phaseRe /= length;
            phaseIm /= length;
        }
    }
    return std::hypot(sumRe, sumIm);
}

// Frequency of the dominant sinusoid of x near `guess` (within +-2 %), found as the peak of the
// windowed spectrum by golden-section search; accurate to far better than a cent for a long x.
inline double estimateFrequency(const std::vector<double>& x, double sampleRate, double guess) {
    const std::size_t N = x.size();
    std::vector<double> windowed(N);  // the window times x
    const double a[4] = {0.35875, 0.48829, 0.14128, 0.01168};
    for (std::size_t n = 0; n < N; ++n) {
        const double t = 2.0 * std::numbers::pi * double(n) / double(N - 1);
        windowed[n] = (a[0] - a[1] * std::cos(t) + a[2] * std::cos(2 * t) - a[3] * std::cos(3 * t)) * x[n];
    }
    // A coarse scan finds the main lobe, the golden section then finds its peak.
    double lo = guess * 0.98, hi = guess * 1.02, best = guess, bestMagnitude = -1.0;
    for (int i = 0; i <= 120; ++i) {
        const double f = lo + (hi - lo) * i / 120.0;
        const double m = windowedMagnitude(windowed, f, sampleRate);
        if (m > bestMagnitude) {
            bestMagnitude = m;
            best = f;
        }
    }
    const double step = (hi - lo) / 120.0;
    double a0 = best - step, b0 = best + step;
    const double g = (std::sqrt(5.0) - 1.0) / 2.0;
    double c = b0 - g * (b0 - a0), d = a0 + g * (b0 - a0);
    double fc = windowedMagnitude(windowed, c, sampleRate), fd = windowedMagnitude(windowed, d, sampleRate);
    for (int i = 0; i < 40; ++i) {
        if (fc > fd) {
            b0 = d;
            d = c;
            fd = fc;
            c = b0 - g * (b0 - a0);
            fc = windowedMagnitude(windowed, c, sampleRate);
        } else {
            a0 = c;
            c = d;
            fc = fd;
            d = a0 + g * (b0 - a0);
            fd = windowedMagnitude(windowed, d, sampleRate);
        }
    }
    return (a0 + b0) / 2.0;
}

inline double centsBetween(double f, double reference) { return 1200.0 * std::log2(f / reference); }

// Largest step between neighbouring samples of channel c over frames [from, to).
inline double largestStep(const std::vector<float>& frames, std::uint32_t channels, std::uint32_t c, std::size_t from,
                          std::size_t to) {
    double worst = 0.0;
    for (std::size_t i = from + 1; i < to; ++i)
        worst = std::max(worst, std::fabs(double(frames[i * channels + c]) - frames[(i - 1) * channels + c]));
    return worst;
}

}  // namespace zemb::pitchtest

#include "system_eq_presets/crossfeed_response.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace zemb {

namespace {

using Complex = std::complex<double>;

struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;

    Complex at(Complex z1) const {  // z1 = e^(-j w)
        const Complex z2 = z1 * z1;
        return (b0 + b1 * z1 + b2 * z2) / (1.0 + a1 * z1 + a2 * z2);
    }
};

// Second-order Butterworth sections through the bilinear transform, prewarped at the corner.
Biquad butterworth(double cornerHz, double rate, bool highPass) {
    const double k = std::tan(std::numbers::pi * cornerHz / rate);
    const double q = 1.0 / std::numbers::sqrt2;
    const double norm = 1.0 / (1.0 + k / q + k * k);
    Biquad s;
    if (highPass) {
        s.b0 = norm;
        s.b1 = -2.0 * norm;
    } else {
        s.b0 = k * k * norm;
        s.b1 = 2.0 * s.b0;
    }
    s.b2 = s.b0;
    s.a1 = 2.0 * (k * k - 1.0) * norm;
    s.a2 = (1.0 - k / q + k * k) * norm;
    return s;
}

float toDb(double magnitude) {
    const double db = 20.0 * std::log10(std::max(magnitude, 1e-8));
    return static_cast<float>(std::clamp(db, -80.0, 0.0));
}

}  // namespace

void crossfeedResponse(const CrossfeedSettings& settings, float amount, double sampleRate,
                       std::span<const float> frequencies, CrossfeedResponseLevels& levels) {
    const std::size_t n = frequencies.size();
    levels.crossDb.assign(n, -80.0f);
    levels.directDb.assign(n, 0.0f);
    const double rate = sampleRate > 0 ? sampleRate : 48000.0;
    CrossfeedSettings band = settings;
    band.amount = 1.0f;
    if (!band.isValid() || rate < 8000.0 || rate > 768000.0 || band.lowHz >= 0.495 * rate) return;

    const bool lowBypass = band.lowHz <= 20.0f;
    const bool highBypass = band.highHz >= 20000.0f || band.highHz >= 0.495 * rate;
    const Biquad lowLow = butterworth(band.lowHz, rate, false), lowHigh = butterworth(band.lowHz, rate, true);
    const Biquad highLow = butterworth(band.highHz, rate, false), highHigh = butterworth(band.highHz, rate, true);
    const double a = std::isfinite(amount) ? std::clamp(static_cast<double>(amount), 0.0, 1.0) : 0.0;

    for (std::size_t i = 0; i < n; ++i) {
        const double f = frequencies[i];
        if (!std::isfinite(f) || f < 0.0 || f >= rate / 2.0) continue;
        const Complex z1 = std::polar(1.0, -2.0 * std::numbers::pi * f / rate);
        const auto squared = [&](const Biquad& s) {
            const Complex h = s.at(z1);
            return h * h;
        };
        Complex bandLow = 1.0, wholeLow = 1.0, bandHigh = 1.0, wholeHigh = 1.0;
        if (!lowBypass) {
            bandLow = squared(lowHigh);
            wholeLow = squared(lowLow) + bandLow;
        }
        if (!highBypass) {
            bandHigh = squared(highLow);
            wholeHigh = bandHigh + squared(highHigh);
        }
        const Complex cross = bandLow * bandHigh;
        levels.crossDb[i] = toDb(std::abs(cross));
        levels.directDb[i] = toDb(std::abs(wholeLow * wholeHigh - a * cross));
    }
}

}  // namespace zemb

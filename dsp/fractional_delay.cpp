#include "dsp/fractional_delay.hpp"

#include <algorithm>
#include <cmath>

namespace zemb {

namespace {
constexpr float kPi = 3.1415927f;
}

float blackmanSinc(float x) {
    if (x <= -4.0f || x >= 4.0f) return 0.0f;
    const float px = kPi * x;
    const float sinc = std::fabs(x) < 1e-7f ? 1.0f : std::sin(px) / px;
    const float window = 0.42f + 0.5f * std::cos(px / 4.0f) + 0.08f * std::cos(px / 2.0f);
    return window * sinc;
}

void fractionalDelay(const float* in, std::int64_t count, float shift, float* out) {
    if (count <= 0) return;
    if (!std::isfinite(shift)) {
        // Would otherwise turn into an undefined integer offset.
        std::fill_n(out, count, 0.0f);
        return;
    }
    const float n = std::floor(shift);
    const float f = shift - n;
    float taps[8];
    float sum = 0.0f;
    for (int k = 0; k < 8; ++k) {
        taps[k] = blackmanSinc(f + static_cast<float>(3 - k));
        sum += taps[k];
    }
    if (std::fabs(sum) <= 1e-12f) {
        std::fill_n(out, count, 0.0f);
        return;
    }
    for (float& t : taps) t /= sum;
    // Offsets far outside the buffer read only zeros; clamping keeps the index arithmetic in range.
    const double limit = static_cast<double>(count) + 8.0;
    const auto offset = static_cast<std::int64_t>(std::clamp(static_cast<double>(n), -limit, limit));
    for (std::int64_t i = 0; i < count; ++i) {
        float acc = 0.0f;
        for (int k = 0; k < 8; ++k) {
            const std::int64_t j = i + offset - 3 + k;
            if (j >= 0 && j < count) acc += taps[k] * in[j];
        }
        out[i] = acc;
    }
}

double fractionalDelayPeakFactor() {
    double sum = 0.0, absSum = 0.0;
    for (int i = 0; i < 8; ++i) {
        const double t = blackmanSinc(0.5f - static_cast<float>(i - 3));
        sum += t;
        absSum += std::fabs(t);
    }
    return absSum / std::fabs(sum);
}

}  // namespace zemb

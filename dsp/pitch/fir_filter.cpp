#include "dsp/pitch/fir_filter.hpp"

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <vector>
#include <xmmintrin.h>

#include "dsp/pitch/sample_queue.hpp"

namespace zemb::soundtouch {

std::unique_ptr<FIRFilter> FIRFilter::create() {
    if (detectCpuFeatures() & kVectorFeatureBit) return std::make_unique<FIRFilterSSE>();
    return std::make_unique<FIRFilter>();
}

void FIRFilter::loadCoefficients(const float* c, std::uint32_t n, std::uint32_t shift) {
    if (n % 8 != 0) throw std::runtime_error("FIR filter length not divisible by 8");
    auto mono = std::make_unique<float[]>(n);
    auto stereo = std::make_unique<float[]>(2 * std::size_t(n));
    const double scale = std::pow(0.5, double(shift));
    for (std::uint32_t i = 0; i < n; ++i) {
        mono[i] = static_cast<float>(double(c[i]) * scale);
        stereo[2 * i] = stereo[2 * i + 1] = mono[i];
    }
    coefficients = std::move(mono);
    stereoCoefficients = std::move(stereo);
    taps = n;
    tapsDiv8 = n / 8;
    resultShift = shift;
}

std::uint32_t FIRFilter::apply(float* dst, const float* src, std::uint32_t frames, std::uint32_t channels) const {
    if (taps == 0 || frames < taps) return 0;
    if (channels == 1) return filterMono(dst, src, frames);
    if (channels == 2) return filterStereo(dst, src, frames);
    return filterMulti(dst, src, frames, channels);
}

std::uint32_t FIRFilter::filterMono(float* dst, const float* src, std::uint32_t frames) const {
    const std::uint32_t count = frames - taps;
    for (std::uint32_t j = 0; j < count; ++j) {
        float sum = 0.0f;
        for (std::uint32_t i = 0; i < taps; ++i) sum += src[j + i] * coefficients[i];
        dst[j] = sum;
    }
    return count;
}

std::uint32_t FIRFilter::filterStereo(float* dst, const float* src, std::uint32_t frames) const {
    return filterMulti(dst, src, frames, 2);
}

std::uint32_t FIRFilter::filterMulti(float* dst, const float* src, std::uint32_t frames, std::uint32_t channels) const {
    const std::uint32_t count = frames - taps;
    float sums[32];
    for (std::uint32_t j = 0; j < count; ++j) {
        for (std::uint32_t c = 0; c < channels; ++c) sums[c] = 0.0f;
        const float* frame = src + std::size_t(j) * channels;
        for (std::uint32_t i = 0; i < taps; ++i)
            for (std::uint32_t c = 0; c < channels; ++c)
                sums[c] += frame[std::size_t(i) * channels + c] * coefficients[i];
        for (std::uint32_t c = 0; c < channels; ++c) dst[std::size_t(j) * channels + c] = sums[c];
    }
    return count;
}

void FIRFilterSSE::loadCoefficients(const float* c, std::uint32_t n, std::uint32_t shift) {
    FIRFilter::loadCoefficients(c, n, shift);
    auto raw = std::make_unique<float[]>(2 * std::size_t(n) + 4);
    const auto address = reinterpret_cast<std::uintptr_t>(raw.get());
    float* aligned = raw.get() + ((16 - (address & 15)) & 15) / 4;
    for (std::uint32_t i = 0; i < 2 * n; ++i) aligned[i] = stereoCoefficients[i];
    alignedRaw = std::move(raw);
    alignedCoefficients = aligned;
}

std::uint32_t FIRFilterSSE::filterStereo(float* dst, const float* src, std::uint32_t frames) const {
    const std::uint32_t count = (frames - taps) & ~1u;
    for (std::uint32_t j = 0; j < count; j += 2) {
        const float* s = src + 2 * std::size_t(j);
        __m128 first = _mm_setzero_ps(), second = _mm_setzero_ps();
        // Each step covers taps i and i+1 of both channels: lanes L(i), R(i), L(i+1), R(i+1).
        for (std::uint32_t i = 0; i < taps; i += 2) {
            const __m128 c = _mm_load_ps(alignedCoefficients + 2 * i);
            first = _mm_add_ps(first, _mm_mul_ps(_mm_loadu_ps(s + 2 * i), c));
            second = _mm_add_ps(second, _mm_mul_ps(_mm_loadu_ps(s + 2 * i + 2), c));
        }
        float a[4], b[4];
        _mm_storeu_ps(a, first);
        _mm_storeu_ps(b, second);
        dst[2 * j] = a[0] + a[2];
        dst[2 * j + 1] = a[1] + a[3];
        dst[2 * j + 2] = b[0] + b[2];
        dst[2 * j + 3] = b[1] + b[3];
    }
    return count;
}

AntiAliasFilter::AntiAliasFilter(std::uint32_t count) : fir(FIRFilter::create()) { setTaps(count); }

void AntiAliasFilter::setCutoff(double value) {
    cutoff = value;
    designCoefficients();
}

void AntiAliasFilter::setTaps(std::uint32_t count) {
    // Checked before anything changes, so a refused length keeps the previous filter whole.
    if (count % 8 != 0) throw std::runtime_error("FIR filter length not divisible by 8");
    taps = count;
    designCoefficients();
}

void AntiAliasFilter::designCoefficients() {
    const std::uint32_t T = taps;
    if (T == 0) return;
    std::vector<double> windowed(T);
    double sum = 0.0;
    const double pi = std::numbers::pi;
    for (std::uint32_t i = 0; i < T; ++i) {
        const double t = double(std::int64_t(i) - std::int64_t(T / 2));
        const double x = t * 2.0 * pi * cutoff;
        const double h = x == 0.0 ? 1.0 : std::sin(x) / x;
        const double w = 0.54 + 0.46 * std::cos(2.0 * pi * t / T);
        windowed[i] = w * h;
        sum += windowed[i];
    }
    std::vector<float> c(T);
    for (std::uint32_t i = 0; i < T; ++i) {
        double v = windowed[i] * 16384.0 / sum;
        v += v >= 0.0 ? 0.5 : -0.5;
        c[i] = static_cast<float>(v);
    }
    fir->loadCoefficients(c.data(), T, 14);
}

std::uint32_t AntiAliasFilter::apply(FIFOSampleBuffer& destination, FIFOSampleBuffer& source) const {
    const std::uint32_t n = source.availableFrames();
    const std::uint32_t produced =
        fir->apply(destination.reserveBack(n), source.frontFrames(), n, source.channelCount());
    source.dropFrames(produced);
    destination.commitFrames(produced);
    return produced;
}

std::uint32_t AntiAliasFilter::apply(float* dst, const float* src, std::uint32_t frames, std::uint32_t channels) const {
    return fir->apply(dst, src, frames, channels);
}

}  // namespace zemb::soundtouch

#include "audio_services/frequency_analysis.hpp"

#include "audio_services/band_peaks.hpp"
#include "audio_services/analysis_kernels.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>

namespace zemb {

namespace {

constexpr float kTwoPi = 6.2831855f;

bool isPowerOfTwo(std::uint64_t n) { return n >= 2 && (n & (n - 1)) == 0; }

// The grid spectra's working memory, kept per thread for one transform length: analysis repeats
// one length for as long as it runs.
struct SpectrumScratch {
    std::uint64_t n = 0;
    std::vector<float> windowed;
    std::vector<SpectrumComplex> bins;
    std::vector<float> magnitudes;
    std::vector<float> amplitudes;  // one per grid point, before the conversion to dB
};

SpectrumScratch& scratchOf(std::uint64_t n) {
    thread_local SpectrumScratch scratch;
    if (scratch.n != n) {
        scratch.n = n;
        scratch.windowed.resize(n);
        scratch.bins.resize(n);
        // One slot more than the one-sided bins: the band-peak reads of an empty band land on it.
        scratch.magnitudes.resize(n / 2 + 2);
        scratch.magnitudes[n / 2 + 1] = -std::numeric_limits<float>::infinity();
    }
    return scratch;
}

// The window's coefficients for one type and length, exactly windowValue's, with their sum. Kept
// per thread for the two lengths last used (the grid spectra's and the zoom's): computing them
// costs several times the transform they feed.
struct WindowTable {
    std::int32_t type = 0;
    std::uint64_t length = 0;
    std::vector<float> values;
    float sum = 0.0f;
};

const WindowTable& windowTableOf(std::int32_t type, std::uint64_t n) {
    thread_local WindowTable tables[2];
    thread_local int newest = 0;
    for (int k = 0; k < 2; ++k) {
        const int at = (newest + k) % 2;
        if (tables[at].length == n && tables[at].type == type && !tables[at].values.empty()) {
            newest = at;
            return tables[at];
        }
    }
    newest = (newest + 1) % 2;
    WindowTable& table = tables[newest];
    table.type = type;
    table.length = n;
    table.values.resize(n);
    table.sum = 0.0f;
    for (std::uint64_t i = 0; i < n; ++i) {
        table.values[i] = windowValue(type, i, n);
        table.sum += table.values[i];
    }
    return table;
}

// The newest n samples, windowed, with non-finite samples as silence; returns the window sum.
float windowNewest(std::span<const float> samples, std::uint64_t n, std::int32_t window, float* out) {
    const WindowTable& table = windowTableOf(window, n);
    spectrumKernels().windowSamples(samples.data() + (samples.size() - n), table.values.data(), n, out);
    return table.sum;
}

// One-sided magnitudes of the newest n samples' transform, kept in the thread's scratch: those of
// the bins below `used` (at least 1), the only ones the grid reads; the slot after the last bin
// holds minus infinity.
const float* magnitudesOf(std::span<const float> samples, std::uint64_t n, std::int32_t window, std::uint64_t used) {
    SpectrumScratch& scratch = scratchOf(n);
    const float windowSum = windowNewest(samples, n, window, scratch.windowed.data());
    for (std::uint64_t i = 0; i < n; ++i) scratch.bins[i] = {scratch.windowed[i], 0.0f};
    fftInPlace(scratch.bins, false);
    spectrumKernels().scaledMagnitudes(scratch.bins.data(), used, std::max(windowSum, 1.0f), scratch.magnitudes.data());
    // Every bin but DC and Nyquist stands for two (the negative frequencies fold onto it).
    const std::uint64_t half = n / 2;
    for (std::uint64_t k = 1; k < std::min(used, half); ++k) scratch.magnitudes[k] *= 2.0f;
    return scratch.magnitudes.data();
}

// Where each grid point reads the magnitudes, for one grid, transform length and rate: the lower
// bin and the fraction towards the next, and the bins of the point's band (from the geometric
// middle with the point below to the one with the point above). Kept per thread and made again
// only when the grid, length or rate changes: the analysis repeats one grid for every capture.
struct GridReadPlan {
    std::vector<float> frequencies;
    std::uint64_t n = 0;
    float sampleRate = 0.0f;
    std::vector<std::uint32_t> lower, upper;  // the bins either side (upper = lower at Nyquist)
    std::vector<float> fraction;
    // The band's first and last bin; an empty band reads the slot after the last bin (minus
    // infinity, which never raises a level) as both.
    std::vector<std::uint32_t> bandFirst, bandLast;
    std::vector<std::uint32_t> unmeasurable;  // points that only get the floor (usually none)
    std::uint64_t binsUsed = 1;               // the bins below this are the only ones read
    BandPeaks bandPeaks;                      // the band-peak read of these bands
};

GridReadPlan& gridReadPlanOf(std::span<const float> frequencies, std::uint64_t n, float sampleRate) {
    thread_local GridReadPlan plan;
    const std::size_t count = frequencies.size();
    if (plan.n == n && plan.sampleRate == sampleRate && plan.frequencies.size() == count &&
        (count == 0 || std::memcmp(plan.frequencies.data(), frequencies.data(), count * sizeof(float)) == 0))
        return plan;
    plan.frequencies.assign(frequencies.begin(), frequencies.end());
    plan.n = n;
    plan.sampleRate = sampleRate;
    const std::uint64_t half = n / 2;
    const auto emptyBand = static_cast<std::uint32_t>(half + 1);
    plan.lower.assign(count, 0);
    plan.upper.assign(count, half >= 1 ? 1 : 0);
    plan.fraction.assign(count, 0.0f);
    plan.bandFirst.assign(count, emptyBand);
    plan.bandLast.assign(count, emptyBand);
    plan.unmeasurable.clear();
    plan.binsUsed = std::min<std::uint64_t>(2, half + 1);
    const float binHz = sampleRate / static_cast<float>(n);
    const float nyquist = sampleRate / 2.0f;
    for (std::size_t j = 0; j < count; ++j) {
        const float f = frequencies[j];
        if (!std::isfinite(f) || f <= 0.0f || f >= nyquist) {
            plan.unmeasurable.push_back(static_cast<std::uint32_t>(j));
            continue;
        }
        const float pos = f / binHz;
        const auto lo = static_cast<std::uint64_t>(std::clamp(std::floor(pos), 0.0f, static_cast<float>(half)));
        plan.lower[j] = static_cast<std::uint32_t>(lo);
        plan.upper[j] = static_cast<std::uint32_t>(std::min(lo + 1, half));
        plan.binsUsed = std::max<std::uint64_t>(plan.binsUsed, plan.upper[j] + 1);
        plan.fraction[j] = std::clamp(pos - static_cast<float>(lo), 0.0f, 1.0f);
        if (count < 2) continue;
        const float below = j > 0 ? frequencies[j - 1] : f * f / frequencies[j + 1];
        const float above = j + 1 < count ? frequencies[j + 1] : f * f / frequencies[j - 1];
        const float start = std::ceil(std::sqrt(f * below) / binHz);
        const float end = std::sqrt(f * above) / binHz;
        if (!std::isfinite(start) || !std::isfinite(end)) continue;
        const auto first = static_cast<std::uint64_t>(std::clamp(start, 0.0f, static_cast<float>(half)));
        std::uint64_t last = first;  // one past the band's last bin: the bins k with k < end
        while (last <= half && static_cast<float>(last) < end) ++last;
        if (last <= first) continue;
        plan.bandFirst[j] = static_cast<std::uint32_t>(first);
        plan.bandLast[j] = static_cast<std::uint32_t>(last - 1);
        plan.binsUsed = std::max<std::uint64_t>(plan.binsUsed, last);
    }
    plan.bandPeaks.prepare(plan.bandFirst, plan.bandLast, static_cast<std::uint32_t>(half));
    return plan;
}

// The interpolated amplitude of every grid point into `out` (points that cannot be measured read
// bin 0 here and get the floor later).
void interpolatedAmplitudes(const float* mag, const GridReadPlan& plan, float* out) {
    const std::size_t count = plan.lower.size();
    const std::uint32_t* lower = plan.lower.data();
    const std::uint32_t* upper = plan.upper.data();
    const float* fraction = plan.fraction.data();
    for (std::size_t j = 0; j < count; ++j) {
        const float a = mag[lower[j]];
        out[j] = a + (mag[upper[j]] - a) * fraction[j];
    }
}

// Levels in dB of the amplitudes; floor where nothing can be measured.
void levelsOf(const float* amplitudes, const GridReadPlan& plan, const SpectrumParams& params, std::vector<float>& out) {
    const std::size_t count = plan.lower.size();
    out.resize(count);
    float* o = out.data();
    spectrumKernels().clampedDecibels(amplitudes, count, params.floorDb, params.ceilingDb, o);
    for (const std::uint32_t j : plan.unmeasurable) o[j] = params.floorDb;
}

// Both modes, or one of them, of one transform.
void gridLevels(std::span<const float> samples, std::span<const float> frequencies, const SpectrumParams& params,
                std::uint64_t n, std::vector<float>* interpolated, std::vector<float>* bandPeak) {
    GridReadPlan& plan = gridReadPlanOf(frequencies, n, params.sampleRate);
    const float* mag = magnitudesOf(samples, n, params.window, plan.binsUsed);
    SpectrumScratch& scratch = scratchOf(n);
    const std::size_t count = frequencies.size();
    scratch.amplitudes.resize(2 * count);
    float* linear = scratch.amplitudes.data();
    float* peaks = linear + count;
    interpolatedAmplitudes(mag, plan, linear);
    if (interpolated) levelsOf(linear, plan, params, *interpolated);
    if (bandPeak) {
        if (count >= 2) {
            plan.bandPeaks.read(mag, linear, peaks);
            levelsOf(peaks, plan, params, *bandPeak);
        } else {
            levelsOf(linear, plan, params, *bandPeak);
        }
    }
}

// The transform length, or 0 when nothing can be measured.
std::uint64_t measurableLength(std::span<const float> samples, const SpectrumParams& params) {
    if (samples.empty() || !std::isfinite(params.sampleRate) || params.sampleRate <= 0.0f) return 0;
    return chooseFftSize(samples.size(), params.fftSize);
}

}  // namespace

float windowValue(std::int32_t window, std::uint64_t i, std::uint64_t n) {
    if (n <= 1) return 1.0f;
    const float x = static_cast<float>(i) / static_cast<float>(n - 1) * kTwoPi;
    switch (window) {
        case kSpectrumWindowHann: return 0.5f - 0.5f * std::cos(x);
        case kSpectrumWindowHamming: return 0.54f - 0.46f * std::cos(x);
        case kSpectrumWindowBlackmanHarris:
            return 0.35875f - 0.48829f * std::cos(x) + 0.14128f * std::cos(2.0f * x) - 0.01168f * std::cos(3.0f * x);
        case kSpectrumWindowFlatTop:
            return 0.21557894f - 0.41663158f * std::cos(x) + 0.27726316f * std::cos(2.0f * x) -
                   0.083578944f * std::cos(3.0f * x) + 0.006947368f * std::cos(4.0f * x);
        default: return 1.0f;
    }
}

std::uint64_t chooseFftSize(std::uint64_t available, std::uint64_t limit) {
    const std::uint64_t most = std::min(available, limit);
    if (most < 2) return 0;
    std::uint64_t p = 2;
    while (p <= most / 2) p *= 2;
    // The grid's read plan holds bin numbers in 32 bits.
    while (p > (std::uint64_t{1} << 30)) p /= 2;
    return p < 64 ? 0 : p;
}

// Radix 2 in place: the bit-reversed order, then stages of length 2, 4, ... n whose twiddle starts
// at 1 in each block and turns by the stage's angle.
void fftInPlace(std::span<SpectrumComplex> data, bool inverse) {
    const std::size_t n = data.size();
    if (!isPowerOfTwo(n)) return;
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(data[i], data[j]);
    }
    for (std::size_t length = 2; length <= n; length <<= 1) {
        const float angle = (inverse ? kTwoPi : -kTwoPi) / static_cast<float>(length);
        const SpectrumComplex turn(std::cos(angle), std::sin(angle));
        const std::size_t half = length / 2;
        for (std::size_t start = 0; start < n; start += length) {
            SpectrumComplex twiddle(1.0f, 0.0f);
            for (std::size_t k = 0; k < half; ++k) {
                const SpectrumComplex even = data[start + k];
                const SpectrumComplex odd = data[start + k + half] * twiddle;
                data[start + k] = even + odd;
                data[start + k + half] = even - odd;
                twiddle *= turn;
            }
        }
    }
    if (inverse)
        for (SpectrumComplex& value : data) value /= static_cast<float>(n);
}

float amplitudeToDb(float amplitude, const SpectrumParams& params) {
    return clampedDecibel(amplitude, params.floorDb, params.ceilingDb);
}

void spectrumAtFrequencies(std::span<const float> samples, std::span<const float> frequencies,
                           const SpectrumParams& params, std::vector<float>& out) {
    const std::uint64_t n = measurableLength(samples, params);
    if (n == 0) {
        out.assign(frequencies.size(), params.floorDb);
        return;
    }
    if (params.mode == 1)
        gridLevels(samples, frequencies, params, n, nullptr, &out);
    else
        gridLevels(samples, frequencies, params, n, &out, nullptr);
}

void spectrumAtFrequenciesBothModes(std::span<const float> samples, std::span<const float> frequencies,
                                    const SpectrumParams& params, std::vector<float>& interpolated,
                                    std::vector<float>& bandPeak) {
    const std::uint64_t n = measurableLength(samples, params);
    if (n == 0) {
        interpolated.assign(frequencies.size(), params.floorDb);
        bandPeak.assign(frequencies.size(), params.floorDb);
        return;
    }
    gridLevels(samples, frequencies, params, n, &interpolated, &bandPeak);
}

void zoomSpectrum(std::span<const float> samples, float lowHz, float highHz, std::size_t count,
                  const SpectrumParams& params, std::vector<float>& levels, std::vector<float>& frequencies) {
    levels.clear();
    frequencies.clear();
    const float rate = params.sampleRate;
    if (count == 0 || samples.empty() || !std::isfinite(rate) || rate <= 0.0f || !std::isfinite(lowHz) ||
        !std::isfinite(highHz))
        return;
    const float lo = std::min(std::max(lowHz, 1.0f), rate / 2.0f);
    const float hi = std::min(std::max(highHz, 1.0f), rate / 2.0f);
    if (hi <= lo) return;
    const std::uint64_t n = chooseFftSize(samples.size(), params.fftSize);
    if (n == 0) return;
    std::vector<float> windowed(n);
    const float windowSum = windowNewest(samples, n, params.window, windowed.data());

    levels.resize(count);
    frequencies.resize(count);
    const float logLo = std::log(lo);
    const float step = count > 1 ? (std::log(hi) - logLo) / static_cast<float>(count - 1) : 0.0f;
    const float norm = 2.0f / std::max(windowSum, 1.0f);
    for (std::size_t k = 0; k < count; ++k) {
        const float f = std::exp(logLo + static_cast<float>(k) * step);
        frequencies[k] = f;
        // A rotating phasor instead of one sine and cosine per sample.
        const float omega = kTwoPi * f / rate;
        const float stepRe = std::cos(omega), stepIm = -std::sin(omega);
        float re = 0.0f, im = 0.0f, pRe = 1.0f, pIm = 0.0f;
        for (std::uint64_t i = 0; i < n; ++i) {
            const float x = windowed[i];
            re += x * pRe;
            im += x * pIm;
            const float nextRe = pRe * stepRe - pIm * stepIm;
            pIm = pRe * stepIm + pIm * stepRe;
            pRe = nextRe;
        }
        levels[k] = amplitudeToDb(std::hypot(re, im) * norm, params);
    }
}

void smoothLogFrequencyGaussian(std::span<const float> frequencies, std::span<const float> levels,
                                float halfWidthOctaves, float sigmaOctaves, float floorDb, float ceilingDb,
                                std::vector<float>& out) {
    const std::size_t n = std::min(frequencies.size(), levels.size());
    out.assign(levels.begin(), levels.begin() + static_cast<std::ptrdiff_t>(n));
    if (n <= 2 || !(sigmaOctaves > 0.0f)) return;
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        const float f = frequencies[i];
        x[i] = (std::isfinite(f) && f > 0.0f) ? std::log2(f) : 0.0f;
    }
    const float usable = floorDb + 1.0f;
    std::size_t lo = 0, hi = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!(levels[i] > usable)) continue;
        while (lo < n && x[lo] < x[i] - halfWidthOctaves) ++lo;
        while (hi < n && !(x[hi] > x[i] + halfWidthOctaves)) ++hi;
        float sum = 0.0f, weight = 0.0f;
        for (std::size_t j = lo; j < hi; ++j) {
            if (!std::isfinite(levels[j]) || !(levels[j] > usable)) continue;
            const float d = (x[j] - x[i]) / sigmaOctaves;
            const float w = std::exp(-0.5f * d * d);
            sum += levels[j] * w;
            weight += w;
        }
        if (weight > 0.0001f) out[i] = std::clamp(sum / weight, floorDb, ceilingDb);
    }
}

}  // namespace zemb

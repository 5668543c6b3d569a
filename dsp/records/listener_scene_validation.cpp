// Validation and headroom analysis of filter-matrix listener scenes, and the small helpers
// shared by the record code.
#include "dsp/records/listener_scene.hpp"

#include "platform/crypto.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <set>

namespace tallomir::windows {

namespace {

// A power of two has a single set bit, which value - 1 clears: 8 & 7 is 0, while 6 & 5 is 4. Zero
// would pass that test, so it is excluded first.
bool isPowerOfTwoCount(std::uint64_t value) { return value != 0 && (value & (value - 1)) == 0; }

// Names must be non-empty, distinct and without embedded NUL characters. An empty list passes
// here, so the callers test for that themselves.
bool earNamesValid(const std::vector<std::string>& names) {
    std::set<std::string> seen;
    for (const auto& name : names)
        if (name.empty() || name.find('\0') != std::string::npos || !seen.insert(name).second) return false;
    return true;
}

// Bounds the output per ear. For each input channel it mixes the weighted responses, takes the
// spectrum and adds its magnitudes to the ear's running sums, as if the channels could peak in
// phase. The result is the largest summed bin and the largest summed absolute tap value. An
// inconsistent shape or non-finite number returns a result without present set.
ListenerSceneAnalysis analyzeSceneOrThrow(const ListenerScene& scene) {
    const std::uint64_t taps = scene.tapCount;
    // The transform needs a power-of-two length, so other tap counts are refused before anything
    // is allocated.
    if (scene.sources.empty() || scene.earNames.empty() || !isPowerOfTwoCount(taps)) return {};
    const std::size_t ears = scene.earNames.size();
    const auto n = static_cast<std::size_t>(taps);

    std::vector<std::vector<double>> weights;
    weights.reserve(scene.sources.size());
    std::size_t width = 0;
    for (const auto& source : scene.sources) {
        // Resolved once per source and kept, because the channel loop below consults the weights
        // repeatedly.
        auto w = effectiveInputWeights(scene, source);
        if (!w) return {};
        // Sources may have weight lists of different lengths; the widest sets the channel count,
        // and shorter lists count as zero beyond their end.
        width = std::max(width, w->size());
        weights.push_back(std::move(*w));
    }
    if (width == 0) return {};

    // Secondary responses are checked for shape and finite taps but do not enter the sums below.
    const bool secondaryAllowed = scene.version == 4 || scene.version == 6 || scene.version == 7;
    for (const auto& source : scene.sources) {
        if (source.responses.size() != ears) return {};
        for (const auto& response : source.responses)
            if (response.size() != n) return {};
        if (!source.secondaryResponses.empty()) {
            if (!secondaryAllowed || source.secondaryResponses.size() != ears) return {};
            for (const auto& response : source.secondaryResponses) {
                if (response.size() != n) return {};
                for (double tap : response)
                    if (!std::isfinite(tap)) return {};
            }
        }
        // The loop variable is a reference into the contiguous vector, so the pointer difference
        // is the source's index. Iterating by copy would break this.
        for (double w : weights[&source - scene.sources.data()])
            if (!std::isfinite(w)) return {};
    }

    // One input channel at a time: the per-ear sums run over channels in the same order as a
    // full accumulator matrix would, without holding width x ears x taps doubles at once.
    std::vector<std::vector<double>> acc(ears, std::vector<double>(n));
    // These sums and l1 carry over from channel to channel, while acc is cleared for each one.
    std::vector<std::vector<double>> magnitude(ears, std::vector<double>(n, 0.0));
    std::vector<double> l1(ears, 0.0);
    std::vector<std::complex<double>> spectrum(n);
    for (std::size_t i = 0; i < width; ++i) {
        // A channel that no source uses adds only zeros; skipping it keeps the work bounded by
        // the weights the record actually carries.
        bool used = false;
        // The bound on i must come first, because a source's list may be shorter than the channel
        // count.
        for (const auto& w : weights) used = used || (i < w.size() && w[i] != 0.0);
        if (!used) continue;
        for (auto& row : acc) std::fill(row.begin(), row.end(), 0.0);
        for (std::size_t s = 0; s < scene.sources.size(); ++s) {
            if (i >= weights[s].size()) continue;
            const double w = weights[s][i];
            for (std::size_t e = 0; e < ears; ++e) {
                const auto& response = scene.sources[s].responses[e];
                for (std::size_t t = 0; t < n; ++t) acc[e][t] += w * response[t];
            }
        }
        for (std::size_t e = 0; e < ears; ++e) {
            for (std::size_t t = 0; t < n; ++t) {
                // This also catches non-finite primary taps, which were not tested above: a bad
                // tap makes the mix non-finite, and even a zero weight times infinity gives NaN.
                if (!std::isfinite(acc[e][t])) return {};
                // The buffer is shared by the ears and channels. The previous transform was done
                // in place, so each entry has to be rewritten.
                spectrum[t] = {acc[e][t], 0.0};
                l1[e] += std::fabs(acc[e][t]);
            }
            if (!fftInPlace(spectrum)) return {};
            for (std::size_t k = 0; k < n; ++k) {
                magnitude[e][k] += std::abs(spectrum[k]);
                if (!std::isfinite(magnitude[e][k])) return {};
            }
        }
    }

    ListenerSceneAnalysis result;
    for (std::size_t e = 0; e < ears; ++e) {
        if (!std::isfinite(l1[e])) return {};
        result.l1Bound = std::max(result.l1Bound, l1[e]);
        for (std::size_t k = 0; k < n; ++k) {
            // The strict comparison keeps the first ear and lowest bin on a tie. A real signal has
            // mirrored bins k and n - k, and validate folds the result for that reason.
            if (magnitude[e][k] > result.peak) {
                result.peak = magnitude[e][k];
                result.peakBin = k;
            }
        }
    }
    result.present = true;
    return result;
}

}  // namespace

// Table scenes go to their own validator; the others are checked here, cheap rules first, then
// against the recomputed headroom summary.
bool ListenerScene::validate() const {
    // Either sign of the table form is enough to branch, so a scene with a table but another
    // version, or the reverse, is refused by the table validator.
    if (table || version == kListenerSceneTableVersion) return validateListenerSceneTable(*this);
    if (version != 2 && version != 3 && version != 4 && version != 6 && version != 7) return false;
    if (extendedHeader != 1 || recordKind != 2) return false;
    // Versions 6 and 7 allow up to four headers, the earlier ones two.
    if (headerCount < 1 || headerCount > (version >= 6 ? 4 : 2)) return false;
    if (isAllZero32(recordDigest) || isAllZero32(sceneId) || isAllZero32(secondaryId)) return false;
    if (!std::isfinite(sampleRateHz) || sampleRateHz <= 0) return false;
    // A latency of 0 is accepted without looking at the tap count; any other value must lie below
    // it.
    if (latencySamples != 0 && latencySamples >= tapCount) return false;
    if (!std::isfinite(delaySeconds)) return false;
    if (earNames.empty() || earNames.size() > 256 || sources.empty() || sources.size() > 4096) return false;
    if (!earNamesValid(earNames)) return false;

    std::set<Id16> seen;
    std::size_t widest = 0;
    for (const auto& source : sources) {
        const auto weights = effectiveInputWeights(*this, source);
        if (isAllZero16(source.sourceId) || isAllZero32(source.primaryKey) || isAllZero32(source.secondaryKey))
            return false;
        if (!seen.insert(source.sourceId).second) return false;
        if (!weights || weights->empty()) return false;
        // A tap range exists from version 6 on. It may be empty or reach the tap count itself, as
        // for first = second = tapCount.
        if (source.tapRange &&
            (version < 6 || source.tapRange->first > source.tapRange->second || source.tapRange->second > tapCount))
            return false;
        bool anyNonZero = false;
        for (double w : *weights) {
            if (!std::isfinite(w)) return false;
            anyNonZero = anyNonZero || w != 0.0;
        }
        // At least one weight must differ from zero, or the source would add nothing to the mix.
        if (!anyNonZero) return false;
        widest = std::max(widest, weights->size());
    }
    if (widest < 1 || widest > 4096) return false;

    const auto analysis = analyzeListenerScene(*this);
    if (!analysis.present) return false;
    if (!std::isfinite(scale) || scale <= 0 || scale > 1 || peakGain > 1) return false;
    // Bins above the middle mirror those below, so the smaller distance is used. With 1024 taps at
    // 48000 Hz, bin 1000 folds to 24, which is 24 * 48000 / 1024 = 1125 Hz. Since the peak bin is
    // below tapCount, the subtraction cannot wrap.
    const double bin = static_cast<double>(std::min(analysis.peakBin, tapCount - analysis.peakBin));
    const double peakFrequency = bin * sampleRateHz / static_cast<double>(tapCount);
    // The analysed values include the scale; dividing by it, after the check that it is positive,
    // gives the unscaled pair.
    return summaryValueMatches(peakGain, analysis.peak) && summaryValueMatches(gainBound, analysis.l1Bound) &&
           summaryValueMatches(unscaledPeakGain, analysis.peak / scale) &&
           summaryValueMatches(unscaledGainBound, analysis.l1Bound / scale) &&
           summaryValueMatches(peakFrequencyHz, peakFrequency);
}

ListenerSceneAnalysis analyzeListenerScene(const ListenerScene& scene) {
    // A scene too large to analyse is invalid, never a failure of the process.
    try {
        return analyzeSceneOrThrow(scene);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

// Explicit weights win. Without them a version 2 scene gets a one-hot list from its input index:
// index 3 becomes {0, 0, 0, 1}. Other versions, or an index of 4096 and above, give nullopt, which
// callers treat as invalid.
std::optional<std::vector<double>> effectiveInputWeights(const ListenerScene& scene,
                                                         const ListenerSceneSource& source) {
    if (!source.inputWeights.empty()) return source.inputWeights;
    if (scene.version == 2 && source.inputIndex < 4096) {
        std::vector<double> weights(static_cast<std::size_t>(source.inputIndex) + 1, 0.0);
        weights[source.inputIndex] = 1.0;
        return weights;
    }
    return std::nullopt;
}

// Forward radix-2 transform without normalisation, overwriting its input. Returns false and leaves
// the data alone when the length is zero or not a power of two; a single value passes through
// unchanged.
bool fftInPlace(std::vector<std::complex<double>>& x) {
    const std::size_t n = x.size();
    if (!isPowerOfTwoCount(n)) return false;
    // Puts the input in bit-reversed order by keeping j as the reversed counter of i. For n = 8, i
    // = 1 pairs with j = 4. Swapping only when i < j keeps a pair from being swapped back.
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(x[i], x[j]);
    }
    constexpr double kTwoPi = 6.283185307179586;
    // Each pass joins two neighbouring transforms of b / 2 points into one of b points, so the
    // block size must grow from 2 to n.
    for (std::size_t b = 2; b <= n; b <<= 1) {
        const double theta = -kTwoPi / static_cast<double>(b);
        for (std::size_t d = 0; d < n; d += b) {
            for (std::size_t i = 0; i < b / 2; ++i) {
                const double angle = static_cast<double>(i) * theta;
                const std::complex<double> w(std::cos(angle), std::sin(angle));
                // Both inputs are copied before either slot is written, since the outputs replace
                // them.
                const std::complex<double> u = x[d + i];
                const std::complex<double> v = x[d + i + b / 2] * w;
                x[d + i] = u + v;
                x[d + i + b / 2] = u - v;
            }
        }
    }
    return true;
}

// The tolerance has a floor at magnitude 1: values up to 1 may differ by about 5.7e-14, while near
// 4 the allowance is about 2.3e-13. Non-finite values never match.
bool summaryValueMatches(double a, double b) {
    if (!std::isfinite(a) || !std::isfinite(b)) return false;
    constexpr double kTolerance = 5.684341886080802e-14;  // 2^-44
    return std::fabs(a - b) <= std::max({1.0, std::fabs(a), std::fabs(b)}) * kTolerance;
}

Id32 sha256(std::span<const std::uint8_t> bytes) { return platform::sha256(bytes); }

std::string formatIdHex(const Id32& id) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(64);
    // High nibble first, so byte 0xa3 becomes "a3" and the 32 bytes give 64 lowercase digits.
    for (std::uint8_t byte : id) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 15]);
    }
    return text;
}

bool isAllZero16(const Id16& id) {
    for (auto b : id)
        if (b) return false;
    return true;
}

bool isAllZero32(const Id32& id) {
    for (auto b : id)
        if (b) return false;
    return true;
}

// Infinities and NaN have all exponent bits set, which the mask tests directly: 1.0f is 0x3f800000
// and passes, infinity is 0x7f800000 and fails. An empty vector passes.
bool allFinite(const std::vector<float>& values) {
    for (float v : values)
        if ((std::bit_cast<std::uint32_t>(v) & 0x7f800000u) == 0x7f800000u) return false;
    return true;
}

// Purely relative, unlike summaryValueMatches: 0 and 1e-12 do not match here. The tiny floor only
// matters around zero, and two zeros compare equal.
bool nearlyEqualRelative(double a, double b) {
    if (!std::isfinite(a) || !std::isfinite(b)) return false;
    return std::fabs(a - b) <= std::max({1e-300, std::fabs(a), std::fabs(b)}) * 1e-9;
}

// The tolerance applies to the squared length, so the length itself may be off by about 0.00005.
// Widening to double first keeps the squares from overflowing.
bool isUnitVector(float x, float y, float z) {
    const double dx = x, dy = y, dz = z;
    const double norm = dx * dx + dy * dy + dz * dz;
    return std::isfinite(norm) && std::fabs(norm - 1.0) <= 1e-4;
}

// Each value is widened before it is added, so the sum is accumulated in double precision; an
// empty vector gives 0.
double sumAbs(const std::vector<float>& values) {
    double sum = 0.0;
    for (float v : values) sum += std::fabs(static_cast<double>(v));
    return sum;
}

}  // namespace tallomir::windows

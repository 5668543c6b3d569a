/*
 * Cleans up frequency pairs edited by a user so that they can be drawn or filtered as they are.
 * Bad numbers are replaced by limits first, then each pair is clamped, ordered and widened, and
 * the list is sorted and merged. Adding a range, starting anew with one and merging in the focus
 * band all pass through normalizeTestSignalRanges, so their results are sorted and free of
 * overlaps. Removing only filters the list and leaves the remaining ranges as they were. Nothing
 * is kept between calls.
 */
#include "audio_services/test_signal_ranges.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace zemb {

namespace {

bool usableHz(float hz) { return std::isfinite(hz) && hz > 0.0f; }

// The limits, a bad one replaced by 20 or 20000 Hz, in order.
std::pair<float, float> orderedLimits(float lowerLimit, float upperLimit) {
    const float lo = usableHz(lowerLimit) ? lowerLimit : kTestSignalMinHz;
    const float hi = usableHz(upperLimit) ? upperLimit : kTestSignalMaxHz;
    return {std::min(lo, hi), std::max(lo, hi)};
}

}  // namespace

TestSignalRange normalizeTestSignalRange(TestSignalRange range, float lowerLimit, float upperLimit) {
    const auto [lo, hi] = orderedLimits(lowerLimit, upperLimit);
    // A bad end opens the range to the limit on its side, so a low end of NaN with a high end of
    // 500 gives 20..500 under the usual limits.
    float a = usableHz(range.lowHz) ? std::clamp(range.lowHz, lo, hi) : lo;
    float b = usableHz(range.highHz) ? std::clamp(range.highHz, lo, hi) : hi;
    if (a > b) std::swap(a, b);
    // A range of 50..50.2 becomes 50..51. At the upper limit there is no room: 20000..20000 stays
    // empty, and the list version drops it.
    if (b < a + 1.0f) b = std::min(a + 1.0f, hi);
    return {a, b};
}

std::vector<TestSignalRange> normalizeTestSignalRanges(const std::vector<TestSignalRange>& ranges, float lowerLimit,
                                                       float upperLimit) {
    std::vector<TestSignalRange> kept;
    for (const auto& range : ranges) {
        const auto normal = normalizeTestSignalRange(range, lowerLimit, upperLimit);
        if (normal.lowHz < normal.highHz) kept.push_back(normal);
    }
    std::sort(kept.begin(), kept.end(), [](const TestSignalRange& a, const TestSignalRange& b) {
        return a.lowHz != b.lowHz ? a.lowHz < b.lowHz : a.highHz < b.highHz;
    });
    std::vector<TestSignalRange> merged;
    for (const auto& range : kept) {
        // Sorting by low end makes it enough to compare with the last merged range: 100..300 and
        // 200..250 give 100..300, the larger high end being kept.
        if (!merged.empty() && range.lowHz <= merged.back().highHz + 0.01f)
            merged.back().highHz = std::max(merged.back().highHz, range.highHz);
        else
            merged.push_back(range);
    }
    return merged;
}

std::vector<TestSignalRange> addTestSignalRange(const std::vector<TestSignalRange>& ranges, TestSignalRange range,
                                                float lowerLimit, float upperLimit) {
    auto all = ranges;
    all.push_back(range);
    return normalizeTestSignalRanges(all, lowerLimit, upperLimit);
}

std::vector<TestSignalRange> singleTestSignalRange(TestSignalRange range, float lowerLimit, float upperLimit) {
    return normalizeTestSignalRanges({range}, lowerLimit, upperLimit);
}

std::vector<TestSignalRange> mergeFocusIntoRanges(const std::vector<TestSignalRange>& ranges, TestSignalRange focus,
                                                  bool rangesOn, float lowerLimit, float upperLimit) {
    if (!rangesOn) return singleTestSignalRange(focus, lowerLimit, upperLimit);
    auto normal = normalizeTestSignalRanges(ranges, lowerLimit, upperLimit);
    // With ranges on but none usable, the focus band is not added either, so the result stays
    // empty.
    if (normal.empty()) return normal;
    return addTestSignalRange(normal, focus, lowerLimit, upperLimit);
}

std::vector<TestSignalRange> removeTestSignalRangesContaining(const std::vector<TestSignalRange>& ranges, float hz) {
    std::vector<TestSignalRange> kept;
    for (const auto& range : ranges)
        if (!testSignalRangeContains(range, hz)) kept.push_back(range);
    return kept;
}

// Both ends count as inside, so a frequency on the shared edge of two ranges is in both.
bool testSignalRangeContains(TestSignalRange range, float hz) {
    return std::isfinite(hz) && range.lowHz <= hz && hz <= range.highHz;
}

TestSignalRange testSignalFocusBand(float hz, float widthOctaves, float lowerLimit, float upperLimit) {
    const auto [lo, hi] = orderedLimits(lowerLimit, upperLimit);
    const float centre = std::isfinite(hz) ? std::clamp(hz, lo, hi) : lo;
    const float width = std::isnan(widthOctaves) ? 1.0f / 3.0f : std::clamp(widthOctaves, 1.0f / 48.0f, 2.0f);
    // Half the width goes to each side on a logarithmic scale: 1000 Hz with 1/3 octave gives r =
    // 1.122 and a band of about 891..1122 Hz, before the limits cut it.
    const float r = std::exp2(width / 2.0f);
    return normalizeTestSignalRange({centre / r, centre * r}, lowerLimit, upperLimit);
}

int canonicalNoiseSlope(int slopeDbPerOctave) {
    switch (slopeDbPerOctave) {
        case 12:
        case 24:
        case 48:
        case 96: return slopeDbPerOctave;
        default: return 48;
    }
}

}  // namespace zemb

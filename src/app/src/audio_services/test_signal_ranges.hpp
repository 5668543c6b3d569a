#pragma once
// Frequency ranges of the test-signal player, as the System EQ tab and its graph edit them:
// (low, high) pairs in Hz kept inside a lower and upper limit (20 and 20000 where the callers
// pass them). Pure functions.
#include <vector>

namespace zemb {

struct TestSignalRange {
    float lowHz = 20.0f;
    float highHz = 20000.0f;
    friend bool operator==(const TestSignalRange&, const TestSignalRange&) = default;
};

inline constexpr float kTestSignalMinHz = 20.0f;
inline constexpr float kTestSignalMaxHz = 20000.0f;

// Ends clamped into the limits and ordered; at least 1 Hz wide where the limits allow.
TestSignalRange normalizeTestSignalRange(TestSignalRange range, float lowerLimit, float upperLimit);
// Each range normalised, empty ones dropped, sorted, and touching ones (within 0.01 Hz) merged.
std::vector<TestSignalRange> normalizeTestSignalRanges(const std::vector<TestSignalRange>& ranges, float lowerLimit,
                                                       float upperLimit);
std::vector<TestSignalRange> addTestSignalRange(const std::vector<TestSignalRange>& ranges, TestSignalRange range,
                                                float lowerLimit, float upperLimit);
std::vector<TestSignalRange> singleTestSignalRange(TestSignalRange range, float lowerLimit, float upperLimit);
// With ranges on, the ranges plus the focus band (none stays none); with them off, the band alone.
std::vector<TestSignalRange> mergeFocusIntoRanges(const std::vector<TestSignalRange>& ranges, TestSignalRange focus,
                                                  bool rangesOn, float lowerLimit, float upperLimit);
std::vector<TestSignalRange> removeTestSignalRangesContaining(const std::vector<TestSignalRange>& ranges, float hz);
bool testSignalRangeContains(TestSignalRange range, float hz);
// The band of `widthOctaves` (1/3 when not a number, else 1/48..2) around the frequency.
TestSignalRange testSignalFocusBand(float hz, float widthOctaves, float lowerLimit, float upperLimit);
// 12, 24, 48 or 96 as given; anything else is 48.
int canonicalNoiseSlope(int slopeDbPerOctave);

}  // namespace zemb

/*
 * Folds the noise choices, the chosen ranges and the probe tone into one settings record and
 * passes it to the player. updateNoiseFocus passes its change on itself, while the plain setters
 * only store a value and need updateNoiseSignal after them. Without a player the state is still
 * kept.
 */
#include <algorithm>
#include <cmath>
#include <system_error>
#include <utility>

#include "tabs/system_eq/runtime/test_signal.hpp"

namespace zemb::system_eq {

namespace {

constexpr float kProbeWidthOctaves = 1.0f / 3.0f;

}  // namespace

TestSignal::TestSignal(std::function<GraphViewport()> visibleRangeIn) : visibleRange(std::move(visibleRangeIn)) {}

TestSignal::~TestSignal() = default;

void TestSignal::startPlayer() {
    try {
        testSignalPlayer = std::make_unique<TestSignalPlayer>();
    } catch (const std::system_error&) {
        // No thread for the player: the page simply has no test signal.
        testSignalPlayer.reset();
    }
    // Called even without a player, because it also refreshes the frequency drawn on the graph.
    updateNoiseSignal();
}

TestSignalSettings TestSignal::makeTestSignalSettings() const {
    TestSignalSettings settings;
    // Limits apply to the record alone, the stored choices stay as set: kind 7 goes out as 3,
    // volume 1.5 as 1.0.
    settings.mode = std::clamp(noiseKind, 0, 3);
    settings.gain = std::clamp(noiseVolume, 0.0f, 1.0f);
    settings.slopeDbPerOctave = canonicalNoiseSlope(noiseFilterSlope);
    settings.rangesEnabled = noisePlaying;
    settings.ranges = testSignalRegions;  // the player normalises them itself
    if (!probeTone.on) return settings;

    const TestSignalRange band =
        testSignalFocusBand(probeTone.frequencyHz, kProbeWidthOctaves, kTestSignalMinHz, kTestSignalMaxHz);
    if (settings.mode != 0 && noisePlaying) {
        // The probe joins the playing noise as one more region; a noise over the whole spectrum
        // holds it already.
        settings.ranges = mergeFocusIntoRanges(testSignalRegions, band, true, kTestSignalMinHz, kTestSignalMaxHz);
        return settings;
    }
    // Reached with the sine sweep or with the noise stopped: the probe then travels in fields of
    // its own and the chosen ranges stay unmerged.
    settings.focusEnabled = true;
    settings.focusLowHz = band.lowHz;
    settings.focusHighHz = band.highHz;
    settings.focusHz = probeTone.frequencyHz;
    return settings;
}

void TestSignal::updateNoiseFocus(bool on, float frequencyHz) {
    const GraphViewport visible = visibleRange ? visibleRange() : GraphViewport{};
    // Sorted because std::clamp requires its lower bound not to exceed the upper one.
    const float low = std::min(visible.minHz, visible.maxHz), high = std::max(visible.minHz, visible.maxHz);
    // A NaN would pass through std::clamp and never compare equal below, so it becomes the low
    // edge. With 20 to 20000 Hz visible, 30000 becomes 20000.
    const float clamped = std::isfinite(frequencyHz) ? std::clamp(frequencyHz, low, high) : low;
    // Repeated releases, or a held probe whose frequency has not moved, stop here and do not reach
    // the player.
    if (on == probeTone.on && (!on || clamped == probeTone.frequencyHz)) return;
    probeTone.on = on;
    if (on) probeTone.frequencyHz = clamped;
    updateNoiseSignal();
}

void TestSignal::updateNoiseSignal() {
    shownFocusHz = probeTone.on ? probeTone.frequencyHz : 0.0f;
    if (testSignalPlayer) testSignalPlayer->setBands(makeTestSignalSettings());
}

}  // namespace zemb::system_eq

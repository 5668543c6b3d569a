// The page's test signal: the noise tile's choices, the frequency regions chosen on the graph and
// the probe tone held over the graph, folded into one settings record for the tab's player.
#include <algorithm>
#include <cmath>

#include "tabs/system_eq/system_eq_tab.hpp"
#include "tabs/system_eq/views/graph_panel_state.hpp"

namespace zemb {

namespace {

constexpr float kProbeWidthOctaves = 1.0f / 3.0f;

}  // namespace

TestSignalSettings SystemEQTab::makeTestSignalSettings() const {
    TestSignalSettings settings;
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
    settings.focusEnabled = true;
    settings.focusLowHz = band.lowHz;
    settings.focusHighHz = band.highHz;
    settings.focusHz = probeTone.frequencyHz;
    return settings;
}

void SystemEQTab::updateNoiseFocus(bool on, float frequencyHz) {
    GraphViewport visible;
    if (graphPanel) visible = graphPanel->view.viewport;
    const float low = std::min(visible.minHz, visible.maxHz), high = std::max(visible.minHz, visible.maxHz);
    const float clamped = std::isfinite(frequencyHz) ? std::clamp(frequencyHz, low, high) : low;
    if (on == probeTone.on && (!on || clamped == probeTone.frequencyHz)) return;
    probeTone.on = on;
    if (on) probeTone.frequencyHz = clamped;
    updateNoiseSignal();
}

void SystemEQTab::updateNoiseSignal() {
    shownFocusHz = probeTone.on ? probeTone.frequencyHz : 0.0f;
    if (testSignalPlayer) testSignalPlayer->setBands(makeTestSignalSettings());
}

}  // namespace zemb

#pragma once
// The page's test signal: the noise tile's choices, the frequency regions chosen on the graph and
// the probe tone held over the graph, folded into one settings record for its player. A change
// reaches the player through updateNoiseSignal. UI thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "audio_services/test_signal_player.hpp"
#include "graph/graph_viewport.hpp"

namespace zemb::system_eq {

class TestSignal {
public:
    struct ProbeTone {
        bool on = false;
        float frequencyHz = 0.0f;
    };

    // `visibleRange`: the graph's frequencies as shown, which hold the probe tone.
    explicit TestSignal(std::function<GraphViewport()> visibleRange);
    ~TestSignal();
    TestSignal(const TestSignal&) = delete;
    TestSignal& operator=(const TestSignal&) = delete;

    // Starts the player with the current settings.
    void startPlayer();
    TestSignalSettings makeTestSignalSettings() const;
    // The graph's pointer frequency while the probe key is held (on) or released.
    void updateNoiseFocus(bool on, float frequencyHz);
    // Hands the current settings to the player; after every change of them.
    void updateNoiseSignal();

    std::int32_t kind() const { return noiseKind; }  // 0 sine sweep, 1 pink, 2 white, 3 brown noise
    void setKind(std::int32_t kind) { noiseKind = kind; }
    float volume() const { return noiseVolume; }
    void setVolume(float volume) { noiseVolume = volume; }
    std::int32_t filterSlope() const { return noiseFilterSlope; }  // dB per octave, saved with the layout
    void setFilterSlope(std::int32_t slope) { noiseFilterSlope = slope; }
    bool playing() const { return noisePlaying; }
    void setPlaying(bool playing) { noisePlaying = playing; }
    const std::vector<TestSignalRange>& regions() const { return testSignalRegions; }
    void setRegions(std::vector<TestSignalRange> regions) { testSignalRegions = std::move(regions); }
    const ProbeTone& probe() const { return probeTone; }
    float focusHz() const { return shownFocusHz; }  // drawn on the graph; 0 without a probe
    // Null when no thread could be started for it: the page then has no test signal.
    TestSignalPlayer* player() const { return testSignalPlayer.get(); }
    // Stops and lets the player go (the settings record stays).
    void releasePlayer() { testSignalPlayer.reset(); }  // for tests

private:
    std::function<GraphViewport()> visibleRange;
    std::int32_t noiseKind = 1;
    float noiseVolume = 0.25f;
    std::int32_t noiseFilterSlope = 48;
    bool noisePlaying = false;
    std::vector<TestSignalRange> testSignalRegions;
    ProbeTone probeTone;
    float shownFocusHz = 0.0f;
    std::unique_ptr<TestSignalPlayer> testSignalPlayer;
};

}  // namespace zemb::system_eq

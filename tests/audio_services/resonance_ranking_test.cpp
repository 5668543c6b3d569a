/*
 * Drives a ResonanceDetector with hand-made spectra to test how it ranks, merges, lists and keeps
 * resonances over time. `SpikeFrames` builds each frame on the analyzer's own grid and passes it
 * to `update`, and the tests then read `results`, mostly after every frame because the outcome
 * depends on the history. This bypasses the signal analysis, so spike heights and positions are
 * exact. The last test uses a real capture instead, since refinement belongs to the analyzer.
 */
#include "audio_services/resonance_analyzer.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace zemb {
namespace {

// Frames of crafted grid spectra: a level that follows the detector's tilt exactly (so no broad
// region stands out) and narrow spikes of chosen height at chosen grid points.
class SpikeFrames {
public:
    // The grid is copied from a temporary analyzer, so the crafted frames have the spacing the
    // detector meets in use.
    SpikeFrames() : grid_(ResonanceAnalyzer().grid()) {}

    // The grid index nearest `hz`.
    std::size_t at(double hz) const {
        // Inverts the grid's spacing of 192 points per octave from 30 Hz: 6000 Hz is 7.644 octaves
        // up, which gives index 1468, at about 6008 Hz. The frequency must lie within the grid, as
        // the index is used without a range check.
        return static_cast<std::size_t>(std::lround(std::log2(hz / 30.0) * 192.0));
    }
    float hzAt(std::size_t index) const { return grid_[index]; }
    // Spikes go into the band-peak spectrum alone, while the smooth level stays on the tilt line.
    // Each is a single grid point, and its height adds to the level there.
    void frame(ResonanceDetector& detector, const std::vector<std::pair<std::size_t, float>>& spikes) const {
        std::vector<float> level(grid_.size());
        for (std::size_t j = 0; j < grid_.size(); ++j) level[j] = -40.0f - 7.0f * std::log2(grid_[j] / 1000.0f);
        auto peak = level;
        for (const auto& [index, height] : spikes) peak[index] += height;
        detector.update(grid_, peak, level);
    }

private:
    std::vector<float> grid_;
};

TEST(ResonanceRanking, StrongNeighboursWithinABinWidthListOnce) {
    SpikeFrames frames;
    ResonanceDetector detector;
    detector.configure({});
    // Weak spikes keep the median prominence low, so the two tall ones count as strong.
    const std::size_t a = frames.at(7000.0);
    // The loop then moves `b` up until its bin differs, because two spikes in one bin would not
    // test the merging of neighbours.
    std::size_t b = a + 3;  // 1/64 octave up, in the next memory bin
    while (detector.memoryBin(frames.hzAt(b)) == detector.memoryBin(frames.hzAt(a))) ++b;
    // Checks the premise: if the search went 1/48 octave or further, the spikes would no longer be
    // close enough for this test.
    ASSERT_LT(std::log2(frames.hzAt(b) / frames.hzAt(a)), 1.0 / 48.0);
    std::vector<std::pair<std::size_t, float>> spikes{{a, 20.0f}, {b, 18.0f}};
    // Six spikes of 4 dB against two tall ones put the median near 4 dB.
    for (double hz : {4500.0, 5200.0, 9000.0, 11000.0, 13000.0, 16000.0}) spikes.push_back({frames.at(hz), 4.0f});
    std::vector<ResonanceResult> results;
    for (int f = 0; f < 5; ++f) {
        frames.frame(detector, spikes);
        results = detector.results(16);
    }
    int near7k = 0;
    for (const auto& r : results)
        if (std::fabs(std::log2(r.frequencyHz / 7000.0)) < 0.05) {
            ++near7k;
            // The survivor must be the taller spike. The other lies about 76 Hz higher, well
            // outside this tolerance.
            EXPECT_NEAR(r.frequencyHz, frames.hzAt(a), 5.0f);
        }
    EXPECT_EQ(near7k, 1);
}

TEST(ResonanceRanking, WeakNeighboursTwoPercentApartMergeIntoOneBroadResult) {
    SpikeFrames frames;
    ResonanceDetector detector;
    detector.configure({});
    const std::size_t a = frames.at(8000.0), b = a + 6;  // about 2.2 % apart
    std::vector<ResonanceResult> results;
    for (int f = 0; f < 5; ++f) {
        frames.frame(detector, {{a, 4.0f}, {b, 4.0f}});
        results = detector.results(8);
    }
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].broad);
    const double h = std::exp2(1.0 / 24.0) - 1.0;
    // Each spike spans 1/24 octave's ratio to either side, and the merged width runs from the
    // lower edge of the first to the upper edge of the second: about 7757 to 8405 Hz, or 648 Hz.
    const double union_ = frames.hzAt(b) * (1 + h) - frames.hzAt(a) * (1 - h);
    EXPECT_NEAR(results[0].widthHz, union_, union_ * 0.02);
}

TEST(ResonanceRanking, ANewResonanceIsListedAfterThreeFrames) {
    SpikeFrames frames;
    ResonanceDetector detector;
    detector.configure({});
    // A long history without peaks comes first, so the new resonance has to be listed despite 200
    // frames in which it was absent.
    for (int f = 0; f < 200; ++f) frames.frame(detector, {});
    const std::size_t a = frames.at(6000.0);
    for (int f = 1; f <= 3; ++f) {
        frames.frame(detector, {{a, 12.0f}});
        EXPECT_EQ(detector.results(8).size(), f < 3 ? 0u : 1u) << f;
    }
}

TEST(ResonanceRanking, KeptTracksOutliveTheirResonance) {
    SpikeFrames frames;
    // The second pass sets the margin to zero, which turns keeping off, and runs the same frames
    // to show the difference.
    for (float keepMargin : {6.0f, 0.0f}) {
        ResonanceDetectorConfig config;
        config.keepMarginDb = keepMargin;
        ResonanceDetector detector;
        detector.configure(config);
        for (int f = 0; f < 5; ++f) {
            frames.frame(detector, {{frames.at(6000.0), 12.0f}});
            detector.results(8);
        }
        // The cell stays valid for 120 frames; its track then expires after 40 more unless kept.
        std::vector<ResonanceResult> results;
        // The 170 frames cover the 120 and the 40 with ten to spare.
        for (int f = 0; f < 170; ++f) {
            frames.frame(detector, {});
            results = detector.results(8);
        }
        if (keepMargin > 0.0f) {
            ASSERT_EQ(results.size(), 1u);
            EXPECT_TRUE(results[0].kept);
            EXPECT_NEAR(results[0].frequencyHz, 6000.0f, 60.0f);
        } else {
            EXPECT_TRUE(results.empty());
        }
    }
}

TEST(ResonanceRanking, RefinementLeavesBroadResultsAlone) {
    ResonanceAnalyzer analyzer;
    std::vector<float> x(16384);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 6000.0 * i / 48000.0));
    ASSERT_TRUE(analyzer.process(x, 48000.0f));
    // The result is filled in by hand with a width the capture does not have, so any refinement
    // would show as a changed value.
    ResonanceResult broad;
    broad.frequencyHz = 6000.0f;
    broad.broad = 1;
    broad.widthHz = 900.0f;
    analyzer.refineResult(broad);
    EXPECT_EQ(broad.widthHz, 900.0f);
    EXPECT_EQ(broad.refinedPeakHz, 0.0f);
    ResonanceResult narrow;
    // Starts 10 Hz off the sine. `refineResult` gets no samples, so it relies on the capture given
    // to `process` above.
    narrow.frequencyHz = 5990.0f;
    analyzer.refineResult(narrow);
    EXPECT_NEAR(narrow.refinedPeakHz, 6000.0f, 3.0f);
    EXPECT_GT(narrow.widthHz, 0.0f);
}

}  // namespace
}  // namespace zemb

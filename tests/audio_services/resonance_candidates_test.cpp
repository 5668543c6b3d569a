// One frame's detection, with its grid constants kept in a workspace from frame to frame, gives
// exactly the bits of the plain per-frame form on every kind of frame.
#include "audio_services/resonance_analyzer.hpp"
#include "resonance_candidates_reference.hpp"
#include "resonance_signals.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace zemb {
namespace resonance_candidates_test_cases {

struct Frame {
    std::string name;
    std::vector<float> grid, bandPeak, interpolated;
    ResonanceDetectorConfig config;
};

std::vector<std::uint32_t> bitsOf(const std::vector<ResonanceCandidate>& candidates) {
    std::vector<std::uint32_t> bits;
    for (const auto& c : candidates)
        for (const float v : {c.frequencyHz, c.levelDb, c.prominenceDb, c.excessDb, c.widthHz})
            bits.push_back(std::bit_cast<std::uint32_t>(v));
    for (const auto& c : candidates) bits.push_back(c.broad);
    return bits;
}

// Levels falling at 7 dB per octave with uniform noise of `noiseDb` around them.
std::vector<float> noisyLevels(const std::vector<float>& grid, float noiseDb, std::uint32_t seed) {
    std::vector<float> levels(grid.size());
    std::uint32_t state = seed * 2654435761u + 7u;
    for (std::size_t j = 0; j < grid.size(); ++j) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        const float noise = noiseDb * (static_cast<float>(state) / 4294967296.0f - 0.5f);
        levels[j] = -40.0f - 7.0f * std::log2(std::max(grid[j], 1.0f) / 1000.0f) + noise;
    }
    return levels;
}

std::vector<float> logGrid(float lowHz, float highHz, float perOctave) {
    std::vector<float> grid;
    const auto count = static_cast<std::size_t>(std::log2(highHz / lowHz) * perOctave) + 1;
    for (std::size_t j = 0; j < count; ++j)
        grid.push_back(lowHz * std::exp2(static_cast<float>(j) / perOctave));
    return grid;
}

std::vector<Frame> frames() {
    std::vector<Frame> out;
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // Spectra of measured responses with planted peaks, as the analyzer makes them.
    ResonanceAnalyzer analyzer;
    for (std::uint32_t seed : {1u, 2u}) {
        analyzer.process(test::measuredResponse({{5200.0, 18.0, 12.0}, {8300.0, 14.0, 15.0}, {13100.0, 10.0, 20.0}},
                                                seed),
                         48000.0f);
        out.push_back({"measured " + std::to_string(seed), analyzer.grid(), analyzer.bandPeakSpectrum(),
                       analyzer.interpolatedSpectrum(), {}});
    }
    const auto grid = analyzer.grid();
    for (std::uint32_t seed : {3u, 4u, 5u}) {
        auto levels = noisyLevels(grid, 6.0f + 4.0f * static_cast<float>(seed), seed);
        out.push_back({"noise " + std::to_string(seed), grid, levels, noisyLevels(grid, 3.0f, seed + 50), {}});
    }
    {
        // Narrow peaks and a broad bump on noise.
        auto peaks = noisyLevels(grid, 2.0f, 9);
        auto smooth = noisyLevels(grid, 1.0f, 10);
        for (std::size_t j = 0; j < grid.size(); ++j) {
            const float l = std::log2(grid[j]);
            for (const float centre : {12.4f, 13.1f, 13.7f}) peaks[j] += 15.0f * std::exp(-std::pow((l - centre) * 60.0f, 2.0f));
            smooth[j] += 8.0f * std::exp(-std::pow((l - 13.4f) * 3.0f, 2.0f));
        }
        out.push_back({"planted", grid, peaks, smooth, {}});
        // A level so high below the broad bump that summing the residual in another order would
        // round the bump's smoothed values differently.
        smooth[1400] = 1e12f;
        out.push_back({"huge level", grid, peaks, smooth, {}});
    }
    {
        std::vector<float> flat(grid.size(), -60.0f);
        out.push_back({"flat", grid, flat, flat, {}});
        std::vector<float> floorLevels(grid.size(), -120.0f);
        out.push_back({"at the floor", grid, floorLevels, floorLevels, {}});
    }
    {
        // NaNs and infinities among the levels.
        auto peaks = noisyLevels(grid, 12.0f, 11);
        auto levels = noisyLevels(grid, 4.0f, 12);
        for (std::size_t j = 900; j < grid.size(); j += 97) peaks[j] = nan;
        for (std::size_t j = 950; j < grid.size(); j += 131) levels[j] = nan;
        out.push_back({"NaN", grid, peaks, levels, {}});
        levels = noisyLevels(grid, 4.0f, 13);
        levels[1600] = inf;  // the grid's points from 1356 on lie in the detection band
        peaks = noisyLevels(grid, 12.0f, 14);
        peaks[1500] = inf;
        peaks[1510] = -inf;
        out.push_back({"infinite", grid, peaks, levels, {}});
    }
    // Other grids: coarse and fine, descending, with repeated and not-a-number frequencies, short.
    for (const float perOctave : {24.0f, 1024.0f}) {
        const auto g = logGrid(30.0f, 20000.0f, perOctave);
        out.push_back({"grid " + std::to_string(perOctave), g, noisyLevels(g, 14.0f, 18), noisyLevels(g, 5.0f, 19), {}});
    }
    {
        auto g = logGrid(3000.0f, 22000.0f, 48.0f);
        std::reverse(g.begin(), g.end());
        out.push_back({"descending", g, noisyLevels(g, 14.0f, 20), noisyLevels(g, 5.0f, 21), {}});
        g = logGrid(3000.0f, 22000.0f, 48.0f);
        g[40] = g[41] = g[42];
        g[60] = nan;
        out.push_back({"odd grid", g, noisyLevels(g, 14.0f, 22), noisyLevels(g, 5.0f, 23), {}});
    }
    for (const std::size_t n : {0u, 3u, 4u, 5u, 6u, 9u}) {
        const auto g = logGrid(5000.0f, 5000.0f * std::exp2(static_cast<float>(n) / 48.0f), 48.0f);
        std::vector<float> head(g.begin(), g.begin() + static_cast<std::ptrdiff_t>(std::min(n, g.size())));
        out.push_back({"short " + std::to_string(n), head, noisyLevels(head, 20.0f, 24), noisyLevels(head, 20.0f, 25), {}});
    }
    // Spans of different lengths.
    out.push_back({"uneven", grid, std::vector<float>(out[2].bandPeak.begin(), out[2].bandPeak.end() - 300),
                   out[2].interpolated, {}});
    // Other settings on the planted frame.
    const Frame planted = out[5];
    auto setting = [&](const std::string& name, auto change) {
        Frame f = planted;
        f.name = name;
        change(f.config);
        out.push_back(f);
    };
    setting("no regions", [](auto& c) { c.minRegionExcessDb = 0.0f; });
    setting("wide neighbourhood", [](auto& c) { c.neighbourhoodOctaves = 1.0f; });
    setting("narrow neighbourhood", [](auto& c) { c.neighbourhoodOctaves = 0.02f; });
    setting("whole band", [](auto& c) { c.detectMinHz = 20.0f; c.detectMaxHz = 24000.0f; });
    setting("any prominence", [](auto& c) { c.minPeakProminenceDb = -100.0f; });
    setting("no prominence is enough", [nan](auto& c) { c.minPeakProminenceDb = nan; });
    setting("low quantile", [](auto& c) { c.regionQuantile = 0.9f; c.minRegionExcessDb = 0.5f; });
    return out;
}

TEST(ResonanceCandidateBits, SameAsThePlainFormOnEveryKindOfFrame) {
    const auto all = frames();
    ResonanceDetectionWorkspace workspace;  // one for all frames: grids change and come back
    std::size_t found = 0;
    for (int round = 0; round < 2; ++round)
        for (const auto& f : all) {
            std::vector<float> smoothed;
            const auto expected =
                resonance_reference::findResonanceCandidates(f.grid, f.bandPeak, f.interpolated, f.config, &smoothed);
            findResonanceCandidates(f.grid, f.bandPeak, f.interpolated, f.config, workspace);
            EXPECT_EQ(bitsOf(workspace.candidates), bitsOf(expected)) << f.name;
            EXPECT_EQ(bitsOf(findResonanceCandidates(f.grid, f.bandPeak, f.interpolated, f.config)), bitsOf(expected))
                << f.name;
            // The smoothed residual too, wherever regions read it: region means are too blunt to
            // show a change in the order of its sums.
            for (std::size_t j = 0; j < smoothed.size(); ++j) {
                if (!workspace.wanted[j]) continue;
                ASSERT_EQ(std::bit_cast<std::uint32_t>(workspace.smoothed[j]), std::bit_cast<std::uint32_t>(smoothed[j]))
                    << f.name << " at " << j;
            }
            found += expected.size();
        }
    EXPECT_GT(found, 20u);  // the frames do find peaks and regions
}

}  // namespace resonance_candidates_test_cases
}  // namespace zemb

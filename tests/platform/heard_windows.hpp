#pragma once
// What a recording of a device's monitor says about the paths a 1 kHz sine went through: its
// level window by window (5 ms), the runs of windows at a level, and its silences. The player
// plays at 0.5; heard through a chain that halves it (the test effect, or a -6 dB cut at 1 kHz)
// it is at 0.25, straight to the device at 0.5, and both at once at 0.75. Recordings are
// interleaved stereo at 48 kHz.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace zemb::test {

// A 1 kHz sine at the levels played here has no sample this quiet but its zero crossings.
inline bool sounding(float sample) { return std::abs(sample) > 1e-3f; }

// The paths a recording of the player went through, in 256-frame blocks by level: 1 is through
// the chain (0.25), 2 straight to the device (0.5), 3 both at once while one hands over to the
// other; 0 is silence.
inline std::vector<int> pathsHeard(const std::vector<float>& samples) {
    constexpr std::size_t kBlock = 256;
    std::vector<int> paths;
    for (std::size_t at = 0; at < samples.size(); at += 2 * kBlock) {
        float peak = 0.0f;
        for (std::size_t i = at; i < std::min(samples.size(), at + 2 * kBlock); ++i)
            peak = std::max(peak, std::abs(samples[i]));
        paths.push_back(peak < 1e-3f ? 0 : static_cast<int>(std::clamp(std::lround(peak / 0.25f), 1l, 3l)));
    }
    return paths;
}

// Whether `samples` holds the player at `level` and nothing else, silences aside, for at least
// half of its blocks: the path at that level carries it.
inline bool carriedAlone(const std::vector<float>& samples, float level) {
    const auto paths = pathsHeard(samples);
    const auto at = static_cast<int>(std::lround(level / 0.25f));
    return !paths.empty() &&
           std::all_of(paths.begin(), paths.end(), [&](int path) { return path == 0 || path == at; }) &&
           std::count(paths.begin(), paths.end(), at) * 2 >= static_cast<std::ptrdiff_t>(paths.size());
}

// The peak of each 5 ms window (240 frames, both channels).
inline std::vector<float> levelsHeard(const std::vector<float>& samples) {
    constexpr std::size_t kWindow = 2 * 240;
    std::vector<float> peaks;
    for (std::size_t at = 0; at + kWindow <= samples.size(); at += kWindow) {
        float peak = 0.0f;
        for (std::size_t i = at; i < at + kWindow; ++i) peak = std::max(peak, std::abs(samples[i]));
        peaks.push_back(peak);
    }
    return peaks;
}

// The longest run of windows whose peak `counts`.
inline std::size_t longestRun(const std::vector<float>& peaks, const std::function<bool(float)>& counts) {
    std::size_t longest = 0, run = 0;
    for (const float peak : peaks) longest = std::max(longest, run = counts(peak) ? run + 1 : 0);
    return longest;
}
// Windows where both paths sound at once (above the louder, 0.5), and those heard straight (0.5,
// not through the chain).
inline bool aboveTheLouderPath(float peak) { return peak > 0.52f; }
inline bool heardStraight(float peak) { return std::abs(peak - 0.5f) < 0.02f; }

// The windows' levels in order, to a twentieth, each run with its length: "0.5 for 1200 ms,
// 0.25 for 600 ms, ..." (for a report of what was heard).
inline std::string levelRuns(const std::vector<float>& peaks) {
    std::string text;
    for (std::size_t at = 0; at < peaks.size();) {
        const long level = std::lround(peaks[at] * 20.0f);
        std::size_t end = at;
        while (end < peaks.size() && std::lround(peaks[end] * 20.0f) == level) ++end;
        char run[48];
        std::snprintf(run, sizeof run, "%s%.2f for %zu ms", text.empty() ? "" : ", ", level / 20.0, (end - at) * 5);
        text += run;
        at = end;
    }
    return text;
}

// The longest run of frames in which neither channel sounds, and the frame (from the start of
// `samples`) where it ends.
struct Silence {
    std::size_t frames = 0, endsAt = 0;
};
inline Silence longestSilence(const std::vector<float>& samples) {
    Silence longest;
    std::size_t quiet = 0;
    for (std::size_t at = 0; at + 1 < samples.size(); at += 2) {
        quiet = sounding(samples[at]) || sounding(samples[at + 1]) ? 0 : quiet + 1;
        if (quiet > longest.frames) longest = {quiet, at / 2};
    }
    return longest;
}

}  // namespace zemb::test

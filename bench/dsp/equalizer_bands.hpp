#pragma once
// The peaking bands the equalizer benchmarks run, ours and the peer's alike: ten spread over the
// audio range as a fitted equalizer would have them, and for twenty, ten more between them.

#include "peers.hpp"

#include <cmath>
#include <vector>

namespace zemb::bench {

inline std::vector<FfmpegEqualizerChain::Band> equalizerBands(int count) {
    std::vector<FfmpegEqualizerChain::Band> bands;
    for (int i = 0; i < count && i < 10; ++i)
        bands.push_back({31.25 * std::pow(2.0, i), (i % 2 ? -3.0 : 4.0) + 0.5 * i, 0.7 + 0.2 * i});
    for (int i = 10; i < count; ++i)
        bands.push_back({44.2 * std::pow(2.0, i - 10), (i % 2 ? 2.5 : -2.0) - 0.3 * (i - 10), 1.1 + 0.15 * (i - 10)});
    return bands;
}

}  // namespace zemb::bench

#pragma once
// Checks that a fitted band set wastes no band.

#include "dsp/eq_band.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace zemb {

// No band below 0.05 dB, and no two bands of one type that act as one: frequencies within 0.01
// octave and Qs within 2 %.
inline void expectNoIdleOrIdenticalBands(const std::vector<EQBand>& bands) {
    for (std::size_t i = 0; i < bands.size(); ++i) {
        EXPECT_GE(std::fabs(bands[i].gainDb), 0.05f) << "band " << i;
        for (std::size_t j = i + 1; j < bands.size(); ++j) {
            const double octaves = std::fabs(std::log2(static_cast<double>(bands[i].freqHz) / bands[j].freqHz));
            const double qs = std::fabs(std::log(static_cast<double>(bands[i].q) / bands[j].q));
            EXPECT_FALSE(bands[i].type == bands[j].type && octaves <= 0.01 && qs <= 0.02)
                << "bands " << i << " and " << j << " at " << bands[i].freqHz << " and " << bands[j].freqHz << " Hz";
        }
    }
}

// Errors above the band-frequency limit must not pull bands onto it: at most one peaking band sits
// there (a high shelf with its corner at the limit is what fits the level above it). Nor do two
// peaking bands share the low limit (within 1/24 octave of it), where a second one only chases the
// error at the edge's last points. The high limit is checked only where asked: with more bands than
// the errors below the limit need, the shape steps and the refinement may take a second band onto it.
inline void expectNoBandsPiledAtTheLimits(const std::vector<EQBand>& bands, float minFreqHz, float maxFreqHz,
                                          bool checkHighLimit = true) {
    const auto atLimit = std::count_if(bands.begin(), bands.end(), [&](const EQBand& b) {
        return b.type == EQFilterType::Peaking && b.freqHz >= maxFreqHz;
    });
    if (checkHighLimit) {
        EXPECT_LE(atLimit, 1) << "peaking bands at the " << maxFreqHz << " Hz limit";
    }
    const auto atLowLimit = std::count_if(bands.begin(), bands.end(), [&](const EQBand& b) {
        return b.type == EQFilterType::Peaking && std::log2(static_cast<double>(b.freqHz) / minFreqHz) <= 1.0 / 24.0;
    });
    EXPECT_LE(atLowLimit, 1) << "peaking bands at the " << minFreqHz << " Hz limit";
}

}  // namespace zemb

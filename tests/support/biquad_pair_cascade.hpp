#pragma once
// Designed sections set up as the two-lane cascade takes them (each section's coefficients in both
// lanes, its states at rest), run as the effects run theirs: states below the flush threshold
// become 0. Shared by the section tests, the real-time proofs and the benchmarks.

#include "dsp/biquad_design.hpp"
#include "dsp/biquad_lanes.hpp"

#include <cmath>
#include <cstddef>
#include <vector>

namespace zemb::testing {

struct BiquadPairCascade {
    std::vector<BiquadPairCoefficients> coefficients;
    std::vector<BiquadPairState> states;

    BiquadPairCascade() = default;
    explicit BiquadPairCascade(const std::vector<BiquadCoefficients>& sections) {
        for (const BiquadCoefficients& c : sections) add(c);
    }
    void add(const BiquadCoefficients& c) {
        coefficients.push_back({{c.b0, c.b0}, {c.b1, c.b1}, {c.b2, c.b2}, {c.a1, c.a1}, {c.a2, c.a2}});
        states.push_back({});
    }
    // Real-time: interleaved stereo frames through every section, in place.
    void run(float* interleaved, std::size_t frames) {
        runBiquadPairCascade(coefficients.data(), states.data(), coefficients.size(), interleaved, frames,
                             BiquadStateFlush::BelowThreshold);
    }
    // Block boundary: a section whose state is no longer finite starts over, as the real-time
    // callers clear theirs.
    void clearNonFiniteStates() {
        for (BiquadPairState& h : states)
            if (!std::isfinite(h.s1[0] + h.s1[1] + h.s2[0] + h.s2[1])) h = {};
    }
};

}  // namespace zemb::testing

/*
 * Lets tests demand exact repeatability instead of closeness, through two overloads that compare
 * sizes first and then raw float bits.
 */
#pragma once
// Two results the same bit for bit: curves, and band sets.

#include "dsp/eq_band.hpp"

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

namespace zemb::fixtures {

inline bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    // Unlike ==, this tells 0.0f from -0.0f and accepts two NaNs with identical bits.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

inline bool sameBits(const std::vector<EQBand>& a, const std::vector<EQBand>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Casting to integers gives the float fields the same treatment as the curve overload.
        if (a[i].type != b[i].type ||
            std::bit_cast<std::uint32_t>(a[i].freqHz) != std::bit_cast<std::uint32_t>(b[i].freqHz) ||
            std::bit_cast<std::uint32_t>(a[i].gainDb) != std::bit_cast<std::uint32_t>(b[i].gainDb) ||
            std::bit_cast<std::uint32_t>(a[i].q) != std::bit_cast<std::uint32_t>(b[i].q)) {
            return false;
        }
    }
    return true;
}

}  // namespace zemb::fixtures

#pragma once
// Test signals shared by the prepared-graph tests.

#include <cstdint>
#include <random>
#include <vector>

namespace tallomir::windows::test {

// n samples of uniform noise in [-1, 1), the same for the same seed.
inline std::vector<float> noise(std::size_t n, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& x : v) x = d(random);
    return v;
}

}  // namespace tallomir::windows::test

#pragma once
// A 64-bit FNV-1a fingerprint of a signal's float bits, byte by byte: the bit-for-bit tests of
// the pitch stages compare it with one taken from the reference arithmetic.

#include <cstdint>
#include <cstring>
#include <vector>

namespace zemb::testing_support {

inline std::uint64_t fingerprint(const std::vector<float>& v) {
    std::uint64_t h = 1469598103934665603ull;
    for (float x : v) {
        std::uint32_t bits;
        std::memcpy(&bits, &x, 4);
        for (int b = 0; b < 4; ++b) h = (h ^ ((bits >> (8 * b)) & 0xFF)) * 1099511628211ull;
    }
    return h;
}

}  // namespace zemb::testing_support

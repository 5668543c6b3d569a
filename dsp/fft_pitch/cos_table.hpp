#pragma once
// The oscillator bank's cosine: a table of one turn, read with linear interpolation.

#include <cstdint>

namespace zemb {

inline constexpr std::uint32_t kCosTableSteps = 16384;  // entries per turn; the table holds one more
inline constexpr float kCosTableTwoPi = 6.2831855f;
inline constexpr float kCosTableStepsPerRadian = 2607.5945f;  // 16384 / 2 pi

// table[i] = cos(2 pi i / 16384) for i = 0 .. 16384.
void buildCosTable(float* table);

// The cosine of a phase within two turns of [0, 2 pi), from the table. A phase that rounds onto
// the turn's end reads the last interval at its end, and one outside the table's reach (or NaN)
// reads its first entry, so no phase reads past the table.
inline float cosLookup(const float* table, float phase) {
    for (int i = 0; i < 2 && phase < 0.0f; ++i) phase += kCosTableTwoPi;
    for (int i = 0; i < 2 && phase >= kCosTableTwoPi; ++i) phase -= kCosTableTwoPi;
    float x = phase * kCosTableStepsPerRadian;
    if (!(x >= 0.0f && x <= float(kCosTableSteps))) x = 0.0f;
    std::uint32_t i = std::uint32_t(x);
    if (i == kCosTableSteps) i = kCosTableSteps - 1;
    return table[i] + (table[i + 1] - table[i]) * (x - float(i));
}

}  // namespace zemb

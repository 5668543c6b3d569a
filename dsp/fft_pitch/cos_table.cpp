/*
 * Computes each entry in double and rounds it once; the inclusive loop writes 16385 entries.
 */
#include "dsp/fft_pitch/cos_table.hpp"

#include <cmath>

namespace zemb {

void buildCosTable(float* table) {
    for (std::uint32_t i = 0; i <= kCosTableSteps; ++i)
        table[i] = float(std::cos(double(i) * (2.0 * 3.141592653589793) / double(kCosTableSteps)));
}

}  // namespace zemb

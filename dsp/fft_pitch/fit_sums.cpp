/*
 * Accumulates the sums for a one-sinusoid fit in scalar double, and separately reports AVX2
 * support for the projection bound's choice of path.
 */
#include "dsp/fft_pitch/fit_sums.hpp"

#include <cmath>

#include "platform/cpu_features.hpp"

namespace zemb {

void fitSums(const float* ring, std::uint64_t start, std::uint32_t mask, const float* window, std::uint32_t N,
             double w, FitSums& sums) {
    const double c = std::cos(w), s = std::sin(w);
    double cn = 1.0, sn = 0.0;
    double cc = 0.0, ss = 0.0, cs = 0.0, xc = 0.0, xs = 0.0;
    for (std::uint32_t n = 0; n < N; ++n) {
        const double x = ring[(start + n) & mask];
        const double g = double(window[n]) * double(window[n]);
        cc += g * cn * cn;
        ss += g * sn * sn;
        cs += g * cn * sn;
        xc += g * x * cn;
        xs += g * x * sn;
        // The old cosine must survive until the sine is updated, hence the temporary.
        const double next = cn * c - sn * s;
        sn = sn * c + cn * s;
        cn = next;
    }
    sums = {cc, ss, cs, xc, xs};
}

bool usesWideFitSums() {
    // The static local queries the processor once, on first call, with thread-safe initialisation.
    static const bool avx2 = platform::isProcessorFeaturePresent(platform::kProcessorFeatureAvx2);
    return avx2;
}

}  // namespace zemb

#include "audio_services/band_peaks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace zemb {
namespace band_peaks_test_cases {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct Band { std::uint32_t first, last; };

// The read as plainly defined: the amplitude, then each bin of the band in order.
float plainPeak(const std::vector<float>& mag, Band band, float amplitude) {
    float v = amplitude;
    for (std::uint32_t k = band.first; k <= band.last; ++k) v = std::max(v, mag[k]);
    return v;
}

// Magnitudes of bins 0..half and the slot after them: non-negative, with NaN and infinite bins
// (a transform that overflowed) and runs of NaN longer than the widest window.
std::vector<float> magnitudes(std::uint32_t half, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> level(0.0f, 2.0f);
    std::vector<float> mag(half + 2);
    for (std::uint32_t k = 0; k <= half; ++k) mag[k] = k % 17 == 5 ? kNaN : k % 29 == 7 ? kInf : level(random);
    std::fill(mag.begin() + 100, mag.begin() + 140, kNaN);
    mag[half + 1] = -kInf;
    return mag;
}

TEST(BandPeaks, EveryBandReadsAsAPlainLoopOverItsBinsBitForBit) {
    constexpr std::uint32_t half = 300;
    // Empty bands, every length from 1 to past the widest pair of windows, bands ending on the
    // last bin, bands inside the run of NaN, overlapping and repeated bands.
    std::vector<Band> bands{{half + 1, half + 1}, {0, 0}, {half, half}, {half - 20, half}, {105, 130}, {100, 139},
                            {95, 145}, {0, half}, {7, 7}, {7, 7}};
    for (std::uint32_t length = 1; length <= 70; ++length) bands.push_back({(length * 37) % (half + 1 - length), 0});
    for (std::size_t i = 10; i < bands.size(); ++i) bands[i].last = bands[i].first + static_cast<std::uint32_t>(i - 10);
    std::vector<std::uint32_t> first, last;
    for (const Band b : bands) {
        first.push_back(b.first);
        last.push_back(b.last);
    }
    std::vector<float> interpolated(bands.size());
    for (std::size_t j = 0; j < interpolated.size(); ++j)
        interpolated[j] = j % 7 == 3 ? kNaN : j % 11 == 4 ? kInf : j % 5 == 1 ? 0.0f : 0.5f;

    BandPeaks peaks;
    peaks.prepare(first, last, half);
    // Twice with other magnitudes: the tables are built anew for each transform.
    for (unsigned seed : {1u, 2u}) {
        const std::vector<float> mag = magnitudes(half, seed);
        std::vector<float> out(bands.size());
        peaks.read(mag.data(), interpolated.data(), out.data());
        for (std::size_t j = 0; j < bands.size(); ++j)
            ASSERT_EQ(std::bit_cast<std::uint32_t>(out[j]),
                      std::bit_cast<std::uint32_t>(plainPeak(mag, bands[j], interpolated[j])))
                << "band " << bands[j].first << ".." << bands[j].last << " amplitude " << interpolated[j] << ": "
                << out[j] << " against " << plainPeak(mag, bands[j], interpolated[j]);
    }
}

}  // namespace band_peaks_test_cases
}  // namespace zemb

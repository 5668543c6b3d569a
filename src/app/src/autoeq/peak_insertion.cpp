#include "autoeq/peak_insertion.hpp"

#include "autoeq/band_limits.hpp"
#include "autoeq/band_set_evaluation.hpp"
#include "autoeq/gain_solver.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zemb {

void insertBandsAtPeaks(std::span<const float> error, std::span<const float> grid, const TrigGrid& trig,
                        std::vector<EQBand>& bands, std::int32_t targetCount, const AutoEQSettings& s) {
    if (static_cast<std::int64_t>(bands.size()) >= targetCount) {
        return;
    }
    const std::size_t n = std::min({error.size(), grid.size(), trig.size()});
    GainFitOptions options;
    options.iterations = 2;
    options.peakWeighting = s.objective != 1;
    options.finalExponent = 8.0;
    options.freezeRounds = 2;
    options.relinearizeDb = 1.5f;

    std::vector<float> residual(n);
    bool havePrevious = false;
    float previousFreq = 0.0f;
    double previousValue = std::numeric_limits<double>::max();
    bool inserted = false;
    for (;;) {
        if (bands.empty()) {
            std::copy(error.begin(), error.begin() + static_cast<std::ptrdiff_t>(n), residual.begin());
        } else {
            const auto response = bandSetResponse(trig, bands);
            for (std::size_t i = 0; i < n; ++i) {
                residual[i] = error[i] - response[i];
            }
        }
        if (n < 3) {
            return;
        }
        std::size_t peak = 0;
        double peakValue = 0.0;
        bool found = false;
        for (std::size_t i = 1; i + 1 < n; ++i) {
            const float f = grid[i];
            if (!(s.minFreqHz <= f && f <= s.maxFreqHz)) {
                continue;
            }
            const bool covered = std::any_of(bands.begin(), bands.end(), [f](const EQBand& b) {
                return std::fabs(std::log2(f / std::max(b.freqHz, 1.0f))) < 0.125f;
            });
            if (covered) {
                continue;
            }
            const double v = frequencyWeight(f) * std::fabs(static_cast<double>(residual[i]));
            if (v > peakValue) {
                peakValue = v;
                peak = i;
                found = true;
            }
        }
        if (!found || peakValue < 0.02) {
            return;
        }
        const float f = grid[peak];
        const bool samePlace =
            havePrevious && std::fabs(std::log2(std::max(f, 1.0f) / std::max(previousFreq, 1.0f))) < 0.1f;
        if (inserted && samePlace && peakValue >= previousValue - 0.001) {
            // The last band did not shrink the error here: it was no use.
            bands.pop_back();
            return;
        }
        havePrevious = true;
        previousFreq = f;
        previousValue = peakValue;

        EQBand band{EQFilterType::Peaking, f, limitBandGain(residual[peak], f, s), estimatePeakQ(residual, grid, peak),
                    true};
        limitBand(band, s);
        if (!(std::fabs(band.gainDb) >= 0.02f)) {
            return;
        }
        bands.push_back(band);
        inserted = true;
        refitGains(error, grid, trig, bands, s, options);
        if (static_cast<std::int64_t>(bands.size()) >= targetCount) {
            return;
        }
    }
}

}  // namespace zemb

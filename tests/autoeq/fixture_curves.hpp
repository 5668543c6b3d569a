#pragma once
// Real headphone measurements and targets from the test data fixtures, read from
// their CSV files and prepared the way a fit receives them.

#include "autoeq/autoeq_settings.hpp"
#include "autoeq/band_set_evaluation.hpp"
#include "autoeq/curve_math.hpp"
#include "autoeq/fit_input.hpp"
#include "autoeq/level_alignment.hpp"
#include "dsp/eq_band.hpp"

#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace zemb::fixtures {

struct Curve {
    std::vector<float> freqsHz;
    std::vector<float> levelsDb;
};

// One headphone and the target it is fitted to.
struct Pairing {
    const char* measurement;
    const char* target;
    bool inEar;
};

inline constexpr const char* kOverEarTarget = "target-harman-over-ear-2018";
inline constexpr const char* kInEarTarget = "target-harman-in-ear-2019-without-bass";

inline const std::vector<Pairing>& pairings() {
    static const std::vector<Pairing> all = {
        {"akg-k701", kOverEarTarget, false},
        {"audeze-lcd-2", kOverEarTarget, false},
        {"audio-technica-ath-m50x", kOverEarTarget, false},
        {"beyerdynamic-dt-880", kOverEarTarget, false},
        {"etymotic-er4sr", kInEarTarget, true},
        {"moondrop-blessing-2", kInEarTarget, true},
    };
    return all;
}

// "frequency,raw" header, then one "Hz,dB" pair per line.
inline Curve readResponseCsv(const std::string& name) {
    const std::string path = std::string(ZEMB_FIXTURES_DIR) + "/" + name + ".csv";
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error("Cannot open " + path);
    }
    Curve curve;
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        float f = 0.0f;
        float level = 0.0f;
        char comma = 0;
        if (fields >> f >> comma >> level) {
            curve.freqsHz.push_back(f);
            curve.levelsDb.push_back(level);
        }
    }
    return curve;
}

// Measurement and target on the fitter's grid, prepared by the program's own preparation of every
// fit's input (the measurement moved onto the target's mean level: the fit corrects shape, not
// volume).
using FitInput = AutoEQInput;

inline FitInput prepareFitInput(const Pairing& pairing, int points) {
    const Curve m = readResponseCsv(pairing.measurement);
    const Curve t = readResponseCsv(pairing.target);
    return autoEQFitInput(m.freqsHz, m.levelsDb, t.freqsHz, t.levelsDb, points);
}

// The measurement moved by the level difference (same length as the measurement span).
inline std::vector<float> levelAlignedMeasurement(std::span<const float> measurement, std::span<const float> target,
                                                  std::span<const float> grid, const AutoEQSettings& settings) {
    const double offset = levelDifferenceDb(measurement, target, grid, settings);
    std::vector<float> aligned(measurement.size());
    for (std::size_t i = 0; i < aligned.size(); ++i)
        aligned[i] = static_cast<float>(static_cast<double>(measurement[i]) + offset);
    return aligned;
}

// target - measurement on the level the fit works on: a constant level difference is left to the
// preamp, so a fit is judged without it.
inline std::vector<float> correctionOnFitLevel(const FitInput& in, const AutoEQSettings& settings) {
    return subtractCurves(levelAlignedMeasurement(in.measurement, in.target, in.grid, settings), in.target);
}

// The correction moved by the weighted mean of what the bands leave of it over the fit range: a
// constant left over is the preamp's, so a fit is judged without it (the fit may work below the
// mean level, where its largest boost is within the cap).
inline std::vector<float> levelFree(const std::vector<float>& correction, const std::vector<float>& grid,
                                    const TrigGrid& trig, const std::vector<EQBand>& bands,
                                    const AutoEQSettings& settings) {
    const std::vector<float> response = bandSetResponse(trig, bands);
    const AutoEQSettings range = fitRangeSettings(settings, grid, bands);
    double sum = 0.0;
    double weights = 0.0;
    for (std::size_t i = 0; i < correction.size() && i < grid.size(); ++i) {
        if (grid[i] >= range.minFreqHz && grid[i] <= range.maxFreqHz) {
            const double w = frequencyWeight(grid[i]);
            sum += w * (static_cast<double>(correction[i]) - response[i]);
            weights += w;
        }
    }
    const auto level = static_cast<float>(weights > 0.0 ? sum / weights : 0.0);
    std::vector<float> out = correction;
    for (float& v : out) {
        v -= level;
    }
    return out;
}

// The plain figure of a fit: residual = measurement + EQ (cookbook biquads at
// 48 kHz) - target on the grid, mean removed, RMS weighted 1 up to 1 kHz and
// sqrt(1000 / f) above.
inline double plainWeightedRmsDb(const FitInput& in, const std::vector<EQBand>& bands) {
    const std::vector<float> eq = bandsResponseDb(bands, in.grid, 48000.0);
    const std::size_t n = in.grid.size();
    std::vector<double> r(n);
    double mean = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        r[i] = static_cast<double>(in.measurement[i]) + eq[i] - in.target[i];
        mean += r[i];
    }
    mean /= static_cast<double>(n);
    double sum = 0.0;
    double weights = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double f = in.grid[i];
        const double w = f <= 1000.0 ? 1.0 : std::sqrt(1000.0 / f);
        sum += w * (r[i] - mean) * (r[i] - mean);
        weights += w;
    }
    return std::sqrt(sum / weights);
}

}  // namespace zemb::fixtures

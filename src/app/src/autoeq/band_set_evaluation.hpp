#pragma once
// The fitting engine's measuring instrument: fast band responses on a
// precomputed grid, their slopes for the shape steps, and the error measures
// and score by which every comparison of band sets is made (lower is better).

#include "autoeq/autoeq_settings.hpp"
#include "autoeq/curve_math.hpp"
#include "autoeq/ringing_metrics.hpp"
#include "dsp/eq_band.hpp"

#include <limits>
#include <span>
#include <vector>

namespace zemb {

// Score of a band set that has nothing to be measured against.
inline constexpr float kNoScore = std::numeric_limits<float>::max();

// The three error measures of a residual over the fitting range.
struct ErrorMeasures {
    double peakErrorDb = 0.0;  // largest weighted |residual|
    double rmsErrorDb = 0.0;   // weighted RMS
    double roughnessDb = 0.0;  // mean step of the weighted residual between neighbours
};

// How well a band set reproduces a correction, with ringing figures when asked.
struct BandSetEvaluation {
    double peakErrorDb = 0.0;
    double rmsErrorDb = 0.0;
    double roughnessDb = 0.0;
    RingingMetrics ringing;
    float score = kNoScore;
    bool ringingOk = true;
};

// --- Responses on a trigonometric grid -----------------------------------------------

// Band's dB response into the first min(grid, out) places (0 for a disabled band),
// from the grid's store of computed responses when it holds the band.
void bandResponseInto(const TrigGrid& trig, const EQBand& band, std::span<float> out);
// The same computed afresh for an enabled band, bypassing the store.
void computeBandResponse(const TrigGrid& trig, const EQBand& band, std::span<float> out);
// bandResponseInto without the store, for the many one-off candidates of a search, which would
// only push out the responses the fit asks for again.
void bandResponseUnstored(const TrigGrid& trig, const EQBand& band, std::span<float> out);
// Sum of the enabled bands' responses, one value per grid point.
std::vector<float> bandSetResponse(const TrigGrid& trig, std::span<const EQBand> bands);
// Derivative of the band's dB response with respect to ln freqHz.
void bandFrequencySlope(const TrigGrid& trig, const EQBand& band, std::span<float> out);
// Derivative of the band's dB response with respect to ln q.
void bandQSlope(const TrigGrid& trig, const EQBand& band, std::span<float> out);

// --- Error measures and scores ---------------------------------------------------------

// 1 up to 1 kHz, sqrt(1000 / f) above, so the many treble points do not outvote the bass.
double frequencyWeight(float freqHz);
// frequencyWeight of every grid point, for loops that weigh the same grid many times.
std::vector<double> frequencyWeights(std::span<const float> grid);
ErrorMeasures errorMeasures(std::span<const float> residual, std::span<const float> grid,
                            const AutoEQSettings& settings);
// The same with weights[k] == frequencyWeight(grid[k]) computed once by the caller.
ErrorMeasures errorMeasures(std::span<const float> residual, std::span<const float> grid,
                            std::span<const double> weights, const AutoEQSettings& settings);
// Combination of the measures by the settings' objective.
float fitScore(const ErrorMeasures& measures, const AutoEQSettings& settings);
float scoreResidual(std::span<const float> residual, std::span<const float> grid, const AutoEQSettings& settings);
float scoreResidual(std::span<const float> residual, std::span<const float> grid, std::span<const double> weights,
                    const AutoEQSettings& settings);
// Settings whose range reaches the grid's end when shelves are allowed or a high shelf is present.
AutoEQSettings fitRangeSettings(const AutoEQSettings& settings, std::span<const float> grid,
                                std::span<const EQBand> bands);
float bandSetScore(std::span<const float> correction, std::span<const float> grid, const TrigGrid& trig,
                   std::span<const EQBand> bands, const AutoEQSettings& settings);
// Score and measures, plus the ringing verdict when the settings ask for noRing
// (the full check with the impulse tail when withTail, else the quick phase check).
BandSetEvaluation evaluateBandSet(std::span<const float> correction, std::span<const float> grid, const TrigGrid& trig,
                                  std::span<const EQBand> bands, const AutoEQSettings& settings, bool withTail);

}  // namespace zemb

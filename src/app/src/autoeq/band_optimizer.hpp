#pragma once
// The common last stage of every fitting road: improves a band set in gain,
// frequency and Q with damped Gauss-Newton steps, moves its least useful band
// to the largest remaining error, and merges close bands of the same kind.

#include "autoeq/autoeq_settings.hpp"
#include "autoeq/band_set_evaluation.hpp"
#include "autoeq/curve_math.hpp"
#include "autoeq/ringing_metrics.hpp"
#include "dsp/eq_band.hpp"

#include <span>
#include <vector>

namespace zemb {

// Result of one optimiser run: bands sorted by frequency and their evaluation.
struct OptimizedBands {
    std::vector<EQBand> bands;
    float score = kNoScore;
    double peakErrorDb = 0.0;
    double rmsErrorDb = 0.0;
    double roughnessDb = 0.0;
    RingingMetrics ringing;
    bool ringingOk = true;
};

OptimizedBands optimizeBands(std::span<const float> correction, std::span<const float> grid, const TrigGrid& trig,
                             std::vector<EQBand> bands, const AutoEQSettings& settings,
                             const OptimizerOptions& options);
// What a shape step computes from the bands alone, kept by a caller that retries the step with
// more damping, so that unchanged bands do not compute it again.
struct ShapeStepSystem {
    std::vector<EQBand> bands;  // the bands it belongs to
    std::vector<std::size_t> moving;
    std::vector<double> normal;  // undamped
    std::vector<double> gradient;
    bool built = false;
};

// One damped step on the log frequencies and Qs; replaces bands and lowers bestScore on success.
bool stepBandShapes(std::span<const float> correction, std::span<const float> grid, const TrigGrid& trig,
                    std::vector<EQBand>& bands, const AutoEQSettings& settings, const OptimizerOptions& options,
                    double& lambda, float& bestScore, ShapeStepSystem& system);
bool stepBandShapes(std::span<const float> correction, std::span<const float> grid, const TrigGrid& trig,
                    std::vector<EQBand>& bands, const AutoEQSettings& settings, const OptimizerOptions& options,
                    double& lambda, float& bestScore);
// Moves the least useful band to the largest remaining error when that lowers the score.
bool relocateWorstBand(std::span<const float> correction, std::span<const float> grid, const TrigGrid& trig,
                       std::vector<EQBand>& bands, const AutoEQSettings& settings, const OptimizerOptions& options,
                       float& bestScore);
// The optimiser's own copy of the settings (noRing and ring tolerance from the options).
AutoEQSettings optimizerSettings(const AutoEQSettings& settings, const OptimizerOptions& options);

}  // namespace zemb

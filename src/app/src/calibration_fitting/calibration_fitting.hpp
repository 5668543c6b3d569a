#pragma once
// Fitting one conversion model between two measurement databases from devices that
// both measured. Three methods compete (weighted average, robust average, local
// ridge regression); the choice and the acceptance rest only on devices the fit did
// not see (nested device-held-out validation). Stateless; runs on the caller's thread.

#include "calibration/calibration_correction.hpp"
#include "measurements/measurement.hpp"

#include <array>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace zemb {

struct CalibrationFitConfig {
    std::int32_t minPairs = 10;
    std::int32_t minRegressionPairs = 24;
    std::int32_t folds = 5;
    std::int32_t gridPoints = 96;
    float minHz = 20.0f;
    float maxHz = 20000.0f;
    DriverType driver = DriverType::Unknown;  // Unknown admits every pair
    std::function<bool()> isCancelled;        // asked before each outer fold
    std::function<void(const std::string& deviceKey, std::span<const float> freqsHz, std::span<const float> sourceDb,
                       std::span<const float> targetDb, std::span<const float> residualDb)>
        onHeldOutDevice;
};

struct CalibrationPair {
    std::string deviceKey;
    std::shared_ptr<const Measurement> source;
    std::shared_ptr<const Measurement> reference;
    float weight = 1.0f;
    DriverType driver = DriverType::Unknown;
};

// One device on the model grid, both curves less their 500-2000 Hz mean.
struct CalibrationSample {
    std::string deviceKey;
    std::vector<float> sourceDb;
    std::vector<float> targetDb;  // reference less source: the correction this device asks for
    float weight = 1.0f;
};

struct CalibrationFit {
    std::vector<float> meanDb;
    std::vector<float> robustDb;
    std::vector<float> supportMinDb;
    std::vector<float> supportMaxDb;
    std::vector<std::array<float, 6>> coefficients;  // empty without regression
};

enum class CalibrationMethod : std::int32_t { None = 0, WeightedAverage = 1, RobustAverage = 2, Regression = 3 };

struct HeldOutGroup {
    double rawSq = 0.0, meanSq = 0.0, robustSq = 0.0, regressionSq = 0.0, weight = 0.0;
};
// Overall, then the three bands of calibrationBandOf.
struct HeldOutTotals {
    std::array<HeldOutGroup, 4> groups{};
};

using NormalEquations = std::array<std::array<double, 7>, 6>;

CalibrationModel fitCalibrationModel(const SourceRecord& source, const SourceRecord& reference,
                                     const std::vector<CalibrationPair>& pairs, const CalibrationFitConfig& config);

HeldOutTotals crossValidateCalibration(const std::vector<CalibrationSample>& samples,
                                       const std::vector<std::size_t>& positions, std::int32_t folds, bool regression,
                                       std::span<const float> freqsHz);
CalibrationFit fitCalibrationSamples(const std::vector<CalibrationSample>& samples,
                                     const std::vector<std::size_t>& positions, bool regression);
float predictCorrection(const CalibrationFit& fit, const CalibrationSample& sample, std::size_t k,
                        CalibrationMethod method);
float robustWeightedAverage(std::vector<std::pair<float, float>> valuesAndWeights);
CalibrationMethod chooseCalibrationMethod(const HeldOutTotals& totals, bool regression);
std::array<bool, 3> bandImprovement(const HeldOutTotals& totals, CalibrationMethod method);
int calibrationBandOf(float frequencyHz);
float rootMeanOf(double sum, double weight);
void accumulateNormalEquations(NormalEquations& matrix, const std::array<float, 6>& features, float target,
                               float weight);
std::array<float, 6> solveRidgeSystem(const NormalEquations& matrix);

}  // namespace zemb

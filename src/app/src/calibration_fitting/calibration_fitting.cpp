/*
 * Turns devices that two sources both measured into a conversion model. Admitted pairs are
 * levelled and placed on a shared logarithmic grid, and the difference of the two curves becomes
 * the target to predict. Cross-validation sums each method's squared errors over held-out devices,
 * and the method choice and the per-band switches read those sums. An outer loop repeats the
 * choice inside each training split, so acceptance rests on devices that neither the fit nor the
 * choice saw. The curves that go into the model are fitted last, on all devices.
 */
#include "calibration_fitting/calibration_fitting.hpp"

#include "measurements/source_conversion.hpp"
#include "sources/curve_interpolation.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>

namespace zemb {

namespace {

// These edges must agree with calibrationBandOf: the reported band figures use this table, while
// the per-frequency switches use that function.
constexpr std::array<std::pair<float, float>, 3> kBandBounds{
    {{20.0f, 3000.0f}, {3000.0f, 8000.0f}, {8000.0f, 20000.0f}}};

// Finite positive weights keep the later divisions by summed weight defined. Once the fit asks for
// a particular driver, a pair whose driver is Unknown is refused as well.
bool pairTakesPart(const CalibrationPair& pair, DriverType driver) {
    if (pair.deviceKey.empty() || !pair.source || !pair.reference) return false;
    if (!std::isfinite(pair.weight) || !(pair.weight > 0.0f)) return false;
    if (driver != DriverType::Unknown && pair.driver != driver) return false;
    return hasValidFrequencyAxis(pair.source->frequencies, pair.source->levelsDb) &&
           hasValidFrequencyAxis(pair.reference->frequencies, pair.reference->levelsDb);
}

// A measurement's channel mean less its 500-2000 Hz mean, at each model frequency.
std::vector<float> normalisedOnGrid(const Measurement& m, std::span<const float> freqsHz) {
    const std::vector<float> levels = channelAverageDb(m);
    // Taking the mean away removes the playback level, so two databases that measured at different
    // loudness are compared by shape alone.
    const float mean = meanLevel500To2000Hz(m.frequencies, levels);
    // The model grid lies inside the range shared by the admitted pairs, so clamping has only
    // rounding at the two ends to absorb.
    std::vector<float> out(freqsHz.size());
    for (std::size_t k = 0; k < freqsHz.size(); ++k)
        out[k] = interpolateLinearClamped(m.frequencies, levels, freqsHz[k]) - mean;
    return out;
}

// None yields the raw error, that of leaving the source uncorrected, which gives the methods a
// baseline on the same devices and weights.
float errorOf(const HeldOutGroup& g, CalibrationMethod method) {
    switch (method) {
        case CalibrationMethod::WeightedAverage: return rootMeanOf(g.meanSq, g.weight);
        case CalibrationMethod::RobustAverage: return rootMeanOf(g.robustSq, g.weight);
        case CalibrationMethod::Regression: return rootMeanOf(g.regressionSq, g.weight);
        case CalibrationMethod::None: break;
    }
    return rootMeanOf(g.rawSq, g.weight);
}

}  // namespace

// Lower edges belong to the upper band: 3000 Hz is band 1 and 8000 Hz band 2. Frequencies outside
// the audible range fall into the end bands, so the result can index a three-element array
// unchecked.
int calibrationBandOf(float frequencyHz) {
    if (frequencyHz < 3000.0f) return 0;
    if (frequencyHz < 8000.0f) return 1;
    return 2;
}

// Zero weight gives 0 instead of NaN, so an empty group looks like a perfect one; a caller to whom
// that matters has to test the weight itself, as bandImprovement does.
float rootMeanOf(double sum, double weight) {
    if (weight == 0.0) return 0.0f;
    return static_cast<float>(std::sqrt(sum / weight));
}

// A weighted Huber mean, started from the weighted median. For values 1, 2 and 9 of weight 1 the
// median is 2, the deviations are 1, 0 and 7, and the scale is 1.4826. The limit is then about
// 2.22, so in the first round 9 keeps only 2.22 / 7 = 0.32 of its weight and the estimate becomes
// 2.53, where a plain mean gives 4. The argument is a copy because it is sorted.
float robustWeightedAverage(std::vector<std::pair<float, float>> pairs) {
    if (pairs.empty()) return 0.0f;
    std::sort(pairs.begin(), pairs.end());
    float total = 0.0f;
    for (const auto& p : pairs) total += p.second;
    float median = pairs.back().first;
    float running = 0.0f;
    for (const auto& p : pairs) {
        running += p.second;
        if (running >= total * 0.5f) {
            median = p.first;
            break;
        }
    }
    std::vector<float> deviations;
    deviations.reserve(pairs.size());
    for (const auto& p : pairs) deviations.push_back(std::fabs(p.first - median));
    std::sort(deviations.begin(), deviations.end());
    const float mad = deviations[deviations.size() / 2];
    // The factor 1.4826 makes the median deviation comparable to a standard deviation for normally
    // distributed data. The floor matters when more than half the values agree: a zero scale would
    // zero every effective weight and the division below would be 0 / 0.
    const float scale = 1.4826f * mad > 0.1f ? 1.4826f * mad : 0.1f;
    float a = median;
    // Each round starts again from the original weights, so the reduction of a distant value does
    // not compound. The number of rounds is fixed; there is no convergence test.
    for (int iteration = 0; iteration < 8; ++iteration) {
        float sumWeighted = 0.0f, sumWeights = 0.0f;
        for (const auto& [value, weight] : pairs) {
            float d = std::fabs(value - a);
            // A value equal to the estimate would otherwise divide by zero; with the floor it
            // simply keeps its full weight.
            if (!(d > 1e-6f)) d = 1e-6f;
            const float u = 1.5f * scale / d;
            const float effective = u < 1.0f ? weight * u : weight;
            sumWeighted += effective * value;
            sumWeights += effective;
        }
        a = sumWeighted / sumWeights;
    }
    return a;
}

// Adds one device to the weighted least-squares system: columns 0 to 5 collect the feature
// products and column 6 the products with the target. It only adds, so the caller must start from
// a zeroed matrix.
void accumulateNormalEquations(NormalEquations& matrix, const std::array<float, 6>& x, float y, float w) {
    for (std::size_t i = 0; i < 6; ++i) {
        const float wx = w * x[i];
        for (std::size_t j = 0; j < 6; ++j) matrix[i][j] += static_cast<double>(wx * x[j]);
        matrix[i][6] += static_cast<double>(wx * y);
    }
}

// Gauss-Jordan elimination with partial pivoting on a copy. Each column is cleared above and below
// its pivot, so column 6 ends up holding the solution and no back substitution is needed.
std::array<float, 6> solveRidgeSystem(const NormalEquations& input) {
    NormalEquations m = input;
    // The penalty must go on before elimination begins. It is a fixed amount against sums that
    // grow with the devices' weights, so it restrains the slopes strongly for few devices and less
    // for many.
    for (std::size_t i = 1; i < 6; ++i) m[i][i] += 10.0;  // the bias is not shrunk
    for (std::size_t i = 0; i < 6; ++i) {
        std::size_t pivot = i;
        for (std::size_t r = i + 1; r < 6; ++r)
            if (std::fabs(m[r][i]) > std::fabs(m[pivot][i])) pivot = r;
        if (pivot != i)
            for (std::size_t c = i; c < 7; ++c) std::swap(m[i][c], m[pivot][c]);
        const double p = m[i][i];
        // A nearly singular system gives all-zero coefficients instead of huge ones from dividing
        // by almost nothing.
        if (std::fabs(p) < 1e-10) return {};
        for (std::size_t c = i; c < 7; ++c) m[i][c] /= p;
        for (std::size_t r = 0; r < 6; ++r) {
            if (r == i) continue;
            const double factor = m[r][i];
            for (std::size_t c = i; c < 7; ++c) m[r][c] -= factor * m[i][c];
        }
    }
    std::array<float, 6> out{};
    for (std::size_t i = 0; i < 6; ++i) out[i] = static_cast<float>(m[i][6]);
    return out;
}

// Fits each grid frequency on its own over the devices named by positions. That list must not be
// empty, since the mean divides by its summed weight; crossValidateCalibration skips empty
// training sets for this reason. All samples must have as many points as the first.
CalibrationFit fitCalibrationSamples(const std::vector<CalibrationSample>& samples,
                                     const std::vector<std::size_t>& positions, bool regression) {
    CalibrationFit fit;
    const std::size_t n = samples.empty() ? 0 : samples.front().sourceDb.size();
    fit.meanDb.resize(n);
    fit.robustDb.resize(n);
    // The range starts inverted, so the first device sets both of its ends.
    fit.supportMinDb.assign(n, 1e9f);
    fit.supportMaxDb.assign(n, -1e9f);
    if (regression) fit.coefficients.resize(n);
    std::vector<std::pair<float, float>> pairs;
    for (std::size_t k = 0; k < n; ++k) {
        double sumWy = 0.0, sumW = 0.0;
        pairs.clear();
        NormalEquations matrix{};
        for (std::size_t p : positions) {
            const CalibrationSample& s = samples[p];
            const float x = s.sourceDb[k], y = s.targetDb[k], w = s.weight;
            fit.supportMinDb[k] = std::min(fit.supportMinDb[k], x);
            fit.supportMaxDb[k] = std::max(fit.supportMaxDb[k], x);
            sumWy += static_cast<double>(w * y);
            sumW += static_cast<double>(w);
            pairs.emplace_back(y, w);
            // Regression predicts the target from the source's levels around k, not from the level
            // at k alone, so it needs the whole source curve.
            if (regression) accumulateNormalEquations(matrix, neighbourFeatures(s.sourceDb, k), y, w);
        }
        fit.meanDb[k] = static_cast<float>(sumWy / sumW);
        fit.robustDb[k] = robustWeightedAverage(pairs);
        if (regression) fit.coefficients[k] = solveRidgeSystem(matrix);
    }
    return fit;
}

// Regression answers only where the device's source levels lie within the range seen in training.
// Elsewhere, or when the fit has no coefficients, the robust average stands in, so the regression
// errors measured in validation already include that fallback.
float predictCorrection(const CalibrationFit& fit, const CalibrationSample& sample, std::size_t k,
                        CalibrationMethod method) {
    switch (method) {
        case CalibrationMethod::None: return 0.0f;
        case CalibrationMethod::WeightedAverage: return fit.meanDb[k];
        case CalibrationMethod::RobustAverage: return fit.robustDb[k];
        case CalibrationMethod::Regression:
            if (k < fit.coefficients.size() &&
                featuresWithinSupport(sample.sourceDb, k, fit.supportMinDb, fit.supportMaxDb, true))
                return dotFeatures(fit.coefficients[k], neighbourFeatures(sample.sourceDb, k));
            return fit.robustDb[k];
    }
    return 0.0f;
}

// Devices are dealt to folds by their place in the positions list: with 7 places and 3 folds, fold
// 0 tests places 0, 3 and 6. Nothing is random, so equal input gives equal totals.
HeldOutTotals crossValidateCalibration(const std::vector<CalibrationSample>& samples,
                                       const std::vector<std::size_t>& positions, std::int32_t folds, bool regression,
                                       std::span<const float> freqsHz) {
    HeldOutTotals totals;
    if (folds <= 0) return totals;
    const auto foldCount = static_cast<std::size_t>(folds);
    std::vector<std::size_t> train, test;
    for (std::size_t i = 0; i < foldCount; ++i) {
        train.clear();
        test.clear();
        for (std::size_t j = 0; j < positions.size(); ++j) (j % foldCount == i ? test : train).push_back(positions[j]);
        // One fold would leave nothing to train on, and more folds than devices leave some with
        // nothing to test. Such folds add nothing, and the totals may stay zero.
        if (train.empty() || test.empty()) continue;
        const CalibrationFit fit = fitCalibrationSamples(samples, train, regression);
        for (std::size_t p : test) {
            const CalibrationSample& s = samples[p];
            for (std::size_t k = 0; k < freqsHz.size(); ++k) {
                const double y = s.targetDb[k], w = s.weight;
                const double e1 = y - predictCorrection(fit, s, k, CalibrationMethod::WeightedAverage);
                const double e2 = y - predictCorrection(fit, s, k, CalibrationMethod::RobustAverage);
                // Without regression its error copies the robust one, so the reported regression
                // figure equals the robust figure and does not read as a perfect 0.
                const double e3 = regression ? y - predictCorrection(fit, s, k, CalibrationMethod::Regression) : e2;
                // Every error counts twice, once overall and once in its band; the band groups sit
                // one place later because group 0 is the overall one.
                for (HeldOutGroup* g : {&totals.groups[0], &totals.groups[1 + calibrationBandOf(freqsHz[k])]}) {
                    g->rawSq += w * y * y;
                    g->meanSq += w * e1 * e1;
                    g->robustSq += w * e2 * e2;
                    g->regressionSq += w * e3 * e3;
                    g->weight += w;
                }
            }
        }
    }
    return totals;
}

// The robust average wins unless another method is clearly better. With errors raw 2.00, mean
// 1.50, robust 1.52 and regression 1.44, the mean's lead of 0.02 is too small, so robust stands.
// Regression then wins, because 1.44 is below 0.95 * 1.52 = 1.444 and the gap of 0.08 exceeds
// 0.05. The winner must still beat raw by 0.1 and by 5 percent. All-zero totals therefore give
// None.
CalibrationMethod chooseCalibrationMethod(const HeldOutTotals& totals, bool regression) {
    const HeldOutGroup& g = totals.groups[0];
    const float raw = errorOf(g, CalibrationMethod::None);
    const float mean = errorOf(g, CalibrationMethod::WeightedAverage);
    const float robust = errorOf(g, CalibrationMethod::RobustAverage);
    const float regressionError = errorOf(g, CalibrationMethod::Regression);
    CalibrationMethod candidate = CalibrationMethod::RobustAverage;
    float best = robust;
    if (robust - mean > 0.03f) {
        candidate = CalibrationMethod::WeightedAverage;
        best = mean;
    }
    if (regression && regressionError < 0.95f * best && best - regressionError > 0.05f) {
        candidate = CalibrationMethod::Regression;
        best = regressionError;
    }
    return raw - best >= 0.1f && best < 0.95f * raw ? candidate : CalibrationMethod::None;
}

// A method that helps overall can still do little in one band, and that band is then left
// uncorrected. The limits are lower than for the overall choice: raw 1.00 against 0.96 fails on
// the 0.05 gap, while 0.94 passes. A band without grid points stays off.
std::array<bool, 3> bandImprovement(const HeldOutTotals& totals, CalibrationMethod method) {
    std::array<bool, 3> enabled{};
    if (method == CalibrationMethod::None) return enabled;
    for (std::size_t b = 0; b < 3; ++b) {
        const HeldOutGroup& g = totals.groups[b + 1];
        const float raw = errorOf(g, CalibrationMethod::None);
        const float error = errorOf(g, method);
        enabled[b] = g.weight > 0.0 && raw - error >= 0.05f && error < 0.98f * raw;
    }
    return enabled;
}

// Failures come back as a model whose reason says why, returned before the id is set. The source
// and reference fields are filled first, so even a refused model tells which conversion was tried.
CalibrationModel fitCalibrationModel(const SourceRecord& source, const SourceRecord& reference,
                                     const std::vector<CalibrationPair>& pairs, const CalibrationFitConfig& config) {
    CalibrationModel model;
    model.sourceUrl = canonicalSourceUrl(source.url);
    model.referenceUrl = canonicalSourceUrl(reference.url);
    model.sourceRig = source.rig;
    model.referenceRig = reference.rig;
    model.category = source.category;
    model.driver = config.driver;
    model.sourceCatalogId = source.catalogIdentity;
    model.referenceCatalogId = reference.catalogIdentity;

    if (source.category != reference.category || source.category == DeviceKind::Unknown) {
        model.reason = "Matching device categories must be confirmed";
        return model;
    }
    if (source.rig == RigFamily::Unknown || reference.rig == RigFamily::Unknown) {
        model.reason = "Measurement rigs must be identified before accepting a conversion";
        return model;
    }
    // Only a source that names a native calibration but carries no curve for it is refused; one
    // that names none passes.
    const auto lacksNative = [](const SourceRecord& r) {
        return !r.nativeCalibrationName.empty() && r.nativeCalibrationHz.empty();
    };
    if (lacksNative(source) || lacksNative(reference)) {
        model.reason = "The source's declared native calibration is unavailable";
        return model;
    }
    // Fewer than two folds could hold nothing out. The negated range test also refuses NaN limits.
    if (config.gridPoints < 16 || config.folds < 2 || config.minPairs < 5 || !(config.minHz < config.maxHz)) {
        model.reason = "Invalid fitting configuration";
        return model;
    }

    // Keyed by device, so a repeated device counts once, by its first admitted pair, and cannot
    // sit in training and held-out sets at the same time. The key order also fixes which fold a
    // device falls into, whatever order the distinct devices arrive in.
    std::map<std::string, const CalibrationPair*> devices;
    for (const CalibrationPair& pair : pairs)
        if (pairTakesPart(pair, config.driver)) devices.emplace(pair.deviceKey, &pair);
    // The range shrinks to what every admitted curve covers, so a single short measurement narrows
    // the model for all.
    float low = config.minHz, high = config.maxHz;
    for (const auto& [key, pair] : devices)
        for (const Measurement* m : {pair->source.get(), pair->reference.get()}) {
            low = std::max(low, m->frequencies.front());
            high = std::min(high, m->frequencies.back());
        }
    model.pairCount = static_cast<std::int32_t>(devices.size());
    if (model.pairCount < config.minPairs) {
        model.reason = "Needs " + std::to_string(config.minPairs) + " independent compatible devices; found " +
                       std::to_string(model.pairCount);
        return model;
    }
    // Both curves are levelled by their 500-2000 Hz mean, so each must cover that span. Passing
    // also guarantees that high is at least four times low when the grid is built.
    if (low > 500.0f || high < 2000.0f) {
        model.reason = "Pairs lack the shared 500–2000 Hz normalization range";
        return model;
    }

    const auto gridPoints = static_cast<std::size_t>(config.gridPoints);
    // Points are spaced by equal ratios: 96 points from 20 to 20000 Hz lie about 7.5 percent
    // apart.
    const float ratio = high / low;
    for (std::size_t j = 0; j < gridPoints; ++j)
        model.freqsHz.push_back(low *
                                std::pow(ratio, static_cast<float>(j) / static_cast<float>(config.gridPoints - 1)));

    std::vector<CalibrationSample> samples;
    samples.reserve(devices.size());
    for (const auto& [key, pair] : devices) {
        CalibrationSample sample{key, normalisedOnGrid(*pair->source, model.freqsHz),
                                 normalisedOnGrid(*pair->reference, model.freqsHz), pair->weight};
        for (std::size_t k = 0; k < gridPoints; ++k) sample.targetDb[k] -= sample.sourceDb[k];
        samples.push_back(std::move(sample));
        model.devices.push_back(key);
    }

    const bool regression = model.pairCount >= config.minRegressionPairs;
    // With fewer devices than folds, each fold holds out exactly one device.
    const std::int32_t folds = std::min(model.pairCount, config.folds);
    std::vector<std::size_t> all(samples.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    // These totals pick the final method and its bands. They cannot also judge the result, because
    // the choice has seen every device in them; the nested loop below does that.
    const HeldOutTotals totals = crossValidateCalibration(samples, all, folds, regression, model.freqsHz);
    const HeldOutGroup& overall = totals.groups[0];
    model.rawRmse = rootMeanOf(overall.rawSq, overall.weight);
    model.meanRmse = rootMeanOf(overall.meanSq, overall.weight);
    model.robustRmse = rootMeanOf(overall.robustSq, overall.weight);
    model.regressionRmse = rootMeanOf(overall.regressionSq, overall.weight);

    // Each device is held out in exactly one outer fold, so the completed loop has overwritten
    // every row.
    std::vector<std::vector<float>> residuals(samples.size(), std::vector<float>(gridPoints, 0.0f));
    double sumSq = 0.0, sumW = 0.0;
    std::vector<std::size_t> training;
    for (std::int32_t fold = 0; fold < folds; ++fold) {
        if (config.isCancelled && config.isCancelled()) {
            model.reason = "Cancelled";
            return model;
        }
        training.clear();
        std::vector<std::size_t> heldOut;
        for (std::size_t p = 0; p < samples.size(); ++p)
            (static_cast<std::int32_t>(p % static_cast<std::size_t>(folds)) == fold ? heldOut : training).push_back(p);
        const auto innerFolds = static_cast<std::int32_t>(std::min<std::size_t>(4, training.size()));
        // Method and bands are chosen from the training devices alone. Letting the held-out
        // devices influence the choice would make the corrected error look better than it is.
        const HeldOutTotals inner = crossValidateCalibration(samples, training, innerFolds, regression, model.freqsHz);
        const CalibrationMethod method = chooseCalibrationMethod(inner, regression);
        const std::array<bool, 3> bands = bandImprovement(inner, method);
        const CalibrationFit fit = fitCalibrationSamples(samples, training, regression);
        for (std::size_t p : heldOut) {
            const CalibrationSample& s = samples[p];
            for (std::size_t k = 0; k < gridPoints; ++k) {
                // A disabled band predicts no correction, so its residual is the full target, just
                // as the finished model would leave it.
                const float prediction = bands[static_cast<std::size_t>(calibrationBandOf(model.freqsHz[k]))]
                                             ? predictCorrection(fit, s, k, method)
                                             : 0.0f;
                const float r = s.targetDb[k] - prediction;
                residuals[p][k] = r;
                sumSq += static_cast<double>(r * s.weight * r);
                sumW += static_cast<double>(s.weight);
            }
            if (config.onHeldOutDevice)
                config.onHeldOutDevice(s.deviceKey, model.freqsHz, s.sourceDb, s.targetDb, residuals[p]);
        }
    }
    model.correctedRmse = rootMeanOf(sumSq, sumW);

    const CalibrationMethod best = chooseCalibrationMethod(totals, regression);
    // When no method qualified, the text and the curve below are the robust ones, but every
    // frequency is disabled and the model is not accepted.
    model.method = best == CalibrationMethod::Regression        ? "local ridge regression"
                   : best == CalibrationMethod::WeightedAverage ? "weighted average"
                                                                : "robust average";
    CalibrationFit final = fitCalibrationSamples(samples, all, regression);
    // A regression model stores the robust curve beside its coefficients, the same fallback that
    // predictCorrection used during validation.
    model.correctionDb = best == CalibrationMethod::WeightedAverage ? final.meanDb : final.robustDb;
    if (best == CalibrationMethod::Regression) model.coefficients = std::move(final.coefficients);
    model.supportMinDb = std::move(final.supportMinDb);
    model.supportMaxDb = std::move(final.supportMaxDb);
    const std::array<bool, 3> enabled = bandImprovement(totals, best);
    for (float f : model.freqsHz)
        model.frequencyEnabled.push_back(enabled[static_cast<std::size_t>(calibrationBandOf(f))]);

    for (const auto& [lo, hi] : kBandBounds) {
        // Bands exclude their upper edge, so the last is widened by 1 Hz to keep a grid point at
        // 20 kHz, even one rounded slightly above it.
        const float top = hi == 20000.0f ? 20001.0f : hi;
        double rawSum = 0.0, errSum = 0.0, meanSum = 0.0, weight = 0.0;
        for (std::size_t p = 0; p < samples.size(); ++p)
            for (std::size_t k = 0; k < gridPoints; ++k) {
                const float f = model.freqsHz[k];
                if (!(lo <= f && f < top)) continue;
                const float y = samples[p].targetDb[k], r = residuals[p][k], w = samples[p].weight;
                rawSum += static_cast<double>(y * w * y);
                errSum += static_cast<double>(r * (r * w));
                meanSum += static_cast<double>(r * w);
                weight += static_cast<double>(w);
            }
        CalibrationBand band{lo, hi, rootMeanOf(rawSum, weight), rootMeanOf(errSum, weight), 0.0f};
        // Variance is the mean square less the squared mean: residuals 1 and 3 of equal weight
        // give 5 - 4 = 1. Rounding can push a tiny variance below zero, which the clamp keeps out
        // of the square root.
        if (weight != 0.0) {
            const double m = meanSum / weight;
            band.residualStdDev = static_cast<float>(std::sqrt(std::max(0.0, errSum / weight - m * m)));
        }
        model.bands.push_back(band);
    }

    // The limits match those of the method choice but apply to the nested error, so a chosen
    // method can still be refused: raw 1.00 against corrected 0.92 gains only 0.08.
    model.accepted = best != CalibrationMethod::None && model.rawRmse - model.correctedRmse >= 0.1f &&
                     model.correctedRmse < 0.95f * model.rawRmse;
    model.reason = model.accepted ? "Nested device-held-out validation improves agreement"
                                  : "No supported improvement over uncorrected data";
    // Taken last, when the fields above have their final values.
    model.id = model.identity();
    return model;
}

}  // namespace zemb

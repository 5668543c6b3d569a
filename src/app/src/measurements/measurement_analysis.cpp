#include "measurements/measurement_analysis.hpp"

#include "measurements/comparison_targets.hpp"
#include "measurements/source_conversion.hpp"
#include "measurements/source_preparation.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

namespace zemb {

namespace {

struct BandLimits {
    float lo, hi;
};
constexpr BandLimits kAnalysisBands[] = {{20.0f, 3000.0f}, {3000.0f, 8000.0f}, {8000.0f, 20000.0f}};

std::string statusFor(const Measurement& m, const SourceConversion& c, bool& applyChain) {
    applyChain = false;
    if (!m.calibrationEligible) return "Authored response; source conversion is frozen and its output rig is unknown";
    if (m.calibrationBypass) return "Original samples; source conversion is bypassed";
    if (!c.source && c.rig == RigFamily::Unknown)
        return "Source metadata is unavailable; conversion reliability is unknown";
    applyChain = true;
    if (!c.universalCompensation && c.chain.empty()) return "Universal compensation is off; shown as published";
    // Two empty addresses do not make a measurement its own reference.
    if (const std::string canonical = canonicalSourceUrl(m.sourceUrl);
        !c.rigConflict && !canonical.empty() && c.outputAnchorUrl == canonical)
        return "Reference measurement; no cross-source conversion";
    if (c.chain.empty()) {
        if (c.earbud && baseRigFamily(c.outputRig) != c.rig)
            return "Unsealed earbud: the 711/5128 bridge is not valid for earbuds, so it is not converted";
        return c.category == DeviceKind::Iem ? "Not in the universal fit; shown as published"
                                             : "The universal fit covers IEMs only; shown as published";
    }
    if (c.bridgeOnly || !c.universalCompensation)
        return "711/5128 bridge only: no database compensation, so the response is treated as its coupler anchor's "
               "domain";
    return c.chain.size() == 1 ? "Validated source conversion"
                               : "Composed validated conversions; held-out residuals combined as independent hops";
}

void addToChannels(Measurement& m, const std::vector<float>& correction) {
    const bool right = m.rightLevelsDb.size() == m.levelsDb.size();
    for (std::size_t i = 0; i < m.levelsDb.size() && i < correction.size(); ++i) {
        m.levelsDb[i] += correction[i];
        if (right) m.rightLevelsDb[i] += correction[i];
    }
}

}  // namespace

void appendSupportFlags(std::vector<AnalysisFlag>& flags, const std::vector<bool>& set, const CalibrationModel& model,
                        const std::string& text, float low, float high) {
    const auto& f = model.freqsHz;
    const std::size_t n = std::min(f.size(), set.size());
    std::size_t i = 0;
    while (i < n) {
        if (!set[i] || f[i] < low || f[i] > high) {
            ++i;
            continue;
        }
        std::size_t last = i;
        while (last + 1 < n && set[last + 1] && f[last + 1] <= high) ++last;
        const float lower = i == 0 ? f[0] : std::sqrt(f[i - 1] * f[i]);
        const float upper = last + 1 >= f.size() ? f[f.size() - 1] : std::sqrt(f[last] * f[last + 1]);
        flags.push_back({std::max(low, lower), std::min(high, upper), text});
        i = last + 1;
    }
}

MeasurementAnalysis analyzeMeasurement(const Measurement& m, const SourceRegistryState& registry,
                                       const ReviewerTarget* target, float threshold) {
    MeasurementAnalysis a;
    if (!hasValidFrequencyAxis(m.frequencies, m.levelsDb)) {
        a.status = "No valid response data";
        return a;
    }
    const SourceConversion c = resolveSourceConversion(registry, m);
    a.category = (c.source || c.rig != RigFamily::Unknown) ? c.category : deviceKindFromText(m.category);
    if (c.source && c.source->rig != RigFamily::Unknown)
        a.inputRig = c.source->rig;
    else if (c.rig != RigFamily::Unknown)
        a.inputRig = c.rig;
    else
        a.inputRig = rigFromText(m.rig);
    a.outputRig = a.inputRig;
    a.sourceName = c.source ? c.source->name : "Unknown source";
    a.outputAnchorUrl = c.outputAnchorUrl;

    Measurement w = m;
    if (m.calibrationEligible && hasValidFrequencyAxis(m.frequencies, m.rawSpl)) {
        w.levelsDb = m.rawSpl;
        w.rightLevelsDb = m.rawSplRight;
    }
    bool applyChain = false;
    a.status = statusFor(m, c, applyChain);
    if (!m.calibrationEligible) a.outputRig = RigFamily::Unknown;
    std::vector<const CalibrationModel*> chain;
    if (applyChain) {
        if (c.source && c.chain.empty()) applyNativeCalibration(w, *c.source);
        chain = c.chain;
    }

    std::vector<float> r = channelAverageDb(w);
    a.peak = findProminentPeak(w.frequencies, r, 6500.0f, 10500.0f, 1.0f);
    std::vector<float> correctionSum(w.frequencies.size(), 0.0f);
    std::vector<std::vector<bool>> masks;
    if (!chain.empty()) {
        Measurement w2 = w;
        for (const CalibrationModel* model : chain) {
            const std::vector<float> correction = model->correctionFor(w2.curve());
            std::vector<bool> mask = model->supportMask(w2.curve());
            for (std::size_t i = 0; i < correctionSum.size() && i < correction.size(); ++i)
                correctionSum[i] += correction[i];
            addToChannels(w2, correction);
            std::vector<bool> outside(mask.size()), unsupported(model->frequencyEnabled.size());
            for (std::size_t k = 0; k < mask.size(); ++k) outside[k] = !mask[k];
            for (std::size_t k = 0; k < unsupported.size(); ++k) unsupported[k] = !model->frequencyEnabled[k];
            const float first = w.frequencies.front(), last = w.frequencies.back();
            appendSupportFlags(a.flags, outside, *model, "Response outside the fitted device range", first, last);
            appendSupportFlags(a.flags, unsupported, *model, "No validated correction in this frequency range", first,
                               last);
            // A model that is not valid may have no grid; it corrects nothing and has no support edges.
            if (!model->freqsHz.empty() && first < model->freqsHz.front())
                a.flags.push_back({first, model->freqsHz.front(), "Below the conversion's measured frequency support"});
            if (!model->freqsHz.empty() && last > model->freqsHz.back())
                a.flags.push_back({model->freqsHz.back(), last, "Above the conversion's measured frequency support"});
            masks.push_back(std::move(mask));
        }
        a.converted = true;
        a.compensationLabel = compensationLabelFor(chain);
        a.outputRig = chain.back()->referenceRig;
        a.validationDevices = chain.front()->pairCount;
        for (const CalibrationModel* model : chain)
            a.validationDevices = std::min(a.validationDevices, model->pairCount);
        for (std::size_t i = 0; i < r.size(); ++i) r[i] += correctionSum[i];
        SourceConversion withChain = c;
        withChain.chain = chain;
        if (const SourceRecord* landing = findSourceRecord(registry, withChain)) {
            Measurement mono;
            mono.frequencies = w.frequencies;
            mono.levelsDb = r;
            applyNativeCalibration(mono, *landing);
            r = mono.levelsDb;
        }
    }
    if (m.calibrationEligible && !m.sourceAdjustmentDb.empty()) {
        Measurement prepared = m;
        prepared.prepareForRegistry(registry);
        r = channelAverageDb(prepared);
    }

    // The target, normalised at 1 kHz in the analysed domain.
    ConvertedTarget prepared;
    bool comparable = false;
    if (target) {
        TargetPreparationOptions options;
        options.normalize = true;
        options.calibrationEligible = true;
        prepared = prepareComparisonTarget(*target, registry, options);
        comparable = a.outputRig != RigFamily::Unknown && a.category != DeviceKind::Unknown &&
                     a.outputRig == prepared.outputRig && a.category == prepared.category &&
                     hasValidFrequencyAxis(prepared.freqsHz, prepared.spl) && w.frequencies.front() <= 1000.0f &&
                     w.frequencies.back() >= 1000.0f && prepared.freqsHz.front() <= 1000.0f &&
                     prepared.freqsHz.back() >= 1000.0f;
        a.targetStatus = comparable ? "Target difference normalized at 1 kHz; it does not identify an artifact"
                                    : "Target rig/category or frequency support does not match this response";
    }
    const float r1 = interpolateLinearClamped(w.frequencies, r, 1000.0f);
    const float t1 = comparable ? interpolateLinearClamped(prepared.freqsHz, prepared.spl, 1000.0f) : 0.0f;

    const float threshold0 = std::max(threshold, 0.0f);
    for (const BandLimits band : kAnalysisBands) {
        const float F = std::max(band.lo, w.frequencies.front());
        const float G = std::min(band.hi, w.frequencies.back());
        if (!(F < G)) continue;
        AnalysisBand row;
        row.lowHz = F;
        row.highHz = G;
        if (!chain.empty()) {
            double sum = 0.0;
            bool everyFound = true, anyOutside = false, anyEmpty = false;
            for (std::size_t h = 0; h < chain.size(); ++h) {
                const CalibrationModel& model = *chain[h];
                const std::vector<bool>& mask = masks[h];
                std::size_t i = 0, j = 0, n = 0;
                for (std::size_t k = 0; k < model.freqsHz.size(); ++k) {
                    const float f = model.freqsHz[k];
                    if (f < F || f > G || (f == band.hi && band.hi < 20000.0f)) continue;
                    ++i;
                    if (k >= mask.size() || !mask[k]) ++j;
                    if (k >= model.frequencyEnabled.size() || !model.frequencyEnabled[k]) ++n;
                }
                bool found = false;
                if (i >= 1)
                    for (const CalibrationBand& b : model.bands)
                        if (b.minHz == band.lo && b.maxHz == band.hi && std::isfinite(b.correctedRmse)) {
                            sum += static_cast<double>(b.correctedRmse) * b.correctedRmse;
                            found = true;
                        }
                everyFound = everyFound && found;
                const float outside = i == 0 ? 0.0f : static_cast<float>(j) / static_cast<float>(i);
                row.outsideFitFraction = std::max(row.outsideFitFraction, outside);
                float coverage = 0.0f;
                if (!model.freqsHz.empty()) {
                    const float top = std::min(G, model.freqsHz.back()), bottom = std::max(F, model.freqsHz.front());
                    if (top > bottom) coverage = std::clamp(std::log(top / bottom) / std::log(G / F), 0.0f, 1.0f);
                }
                const float share = i == 0 ? 1.0f : static_cast<float>(n) / static_cast<float>(i);
                row.unsupportedFraction = std::max(row.unsupportedFraction, coverage * share + (1.0f - coverage));
                anyOutside = anyOutside || j >= 1;
                anyEmpty = anyEmpty || i == 0;
            }
            row.hasResidual = everyFound;
            row.heldOutResidualDb = everyFound ? static_cast<float>(std::sqrt(sum)) : 0.0f;
            const bool residualFlag = !everyFound || row.heldOutResidualDb >= threshold0;
            row.review = residualFlag || anyOutside || row.unsupportedFraction > 0.0f || anyEmpty;
            if (everyFound && row.heldOutResidualDb >= threshold0)
                a.flags.push_back({F, G, "High disagreement on held-out devices; verify before fine EQ"});
        }
        double squares = 0.0;
        int compared = 0;
        for (int k = 0; k <= 32; ++k) {
            const float f = F * std::pow(G / F, static_cast<float>(k) / 32.0f);
            const float correction = interpolateLinearClamped(w.frequencies, correctionSum, f);
            if (k == 0 || correction < row.correctionMinDb) row.correctionMinDb = correction;
            if (k == 0 || correction > row.correctionMaxDb) row.correctionMaxDb = correction;
            if (comparable && f >= prepared.freqsHz.front() && f <= prepared.freqsHz.back()) {
                const float d = (interpolateLinearClamped(w.frequencies, r, f) - r1) -
                                (interpolateLinearClamped(prepared.freqsHz, prepared.spl, f) - t1);
                squares += static_cast<double>(d) * d;
                ++compared;
                row.maxAboveTargetDb = std::max(row.maxAboveTargetDb, d);
            }
        }
        if (chain.empty()) row.correctionMinDb = row.correctionMaxDb = 0.0f;
        row.targetCompared = compared > 0;
        row.rmsDistanceDb = compared > 0 ? static_cast<float>(std::sqrt(squares / compared)) : 0.0f;
        a.targetCompared = a.targetCompared || row.targetCompared;
        a.bands.push_back(row);
    }
    return a;
}

}  // namespace zemb

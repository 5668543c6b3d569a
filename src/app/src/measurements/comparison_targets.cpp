#include "measurements/comparison_targets.hpp"

#include "measurements/source_conversion.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

namespace zemb {

namespace {

// A bound moves with the levels only when it fits the axis.
bool boundFits(const std::vector<float>& bound, const std::vector<float>& frequencies) {
    return bound.size() == frequencies.size() && allFinite(bound);
}

bool frequenciesValid(const std::vector<float>& frequencies) {
    return hasValidFrequencyAxis(frequencies, std::vector<float>(frequencies.size(), 0.0f));
}

}  // namespace

Measurement targetAsMeasurement(const ReviewerTarget& target, const TargetPreparationOptions& options) {
    Measurement m;
    m.sourceUrl = target.sourceUrl;
    m.rig = rigName(target.rig);
    m.category = deviceKindName(target.category);
    m.calibrationEligible = options.calibrationEligible;
    m.calibrationBypass = options.calibrationBypass;
    m.sourceAdjustmentDb.assign(options.sourceAdjustmentDb.begin(), options.sourceAdjustmentDb.end());
    m.driverType = std::string(options.sourceDriverType);
    m.rightLevelsDb.assign(options.sourceNativeRightDb.begin(), options.sourceNativeRightDb.end());
    m.ownCoupler = true;
    return m;
}

std::uint64_t sourceTargetKey(const ReviewerTarget& target, const SourceRegistryState& registry,
                              const TargetPreparationOptions& options) {
    const std::uint64_t preparation = targetAsMeasurement(target, options).preparationKey(registry);
    if (preparation == 0) return 0;
    const std::string text = "source-target:2|" + std::to_string(preparation) + "|" + rigName(target.rig) + "|" +
                             fnv1a64Hex(options.sourceNativeRightDb) + "|" +
                             (options.normalize ? "normalized" : "authored");
    return fnv1a64(text);
}

ConvertedTarget prepareComparisonTarget(const ReviewerTarget& target, const SourceRegistryState& registry,
                                        const TargetPreparationOptions& options) {
    ConvertedTarget out;
    static_cast<ReviewerTarget&>(out) = options.normalize ? copyReviewerTarget(target) : target;
    out.key = sourceTargetKey(target, registry, options);
    out.outputRig = target.rig;

    if (!hasValidFrequencyAxis(target.freqsHz, target.spl)) {
        out.statusText = "No valid target data";
        return out;
    }
    if (!options.calibrationEligible) {
        out.outputRig = RigFamily::Unknown;
        out.statusText = "Authored target; source conversion is frozen";
        return out;
    }
    if (target.sourceUrl.empty() && baseRigFamily(target.rig) == RigFamily::Unknown) {
        const auto& adjustment = options.sourceAdjustmentDb;
        if (adjustment.size() == out.freqsHz.size() && frequenciesValid(out.freqsHz) && allFinite(adjustment))
            for (auto* values : {&out.spl, &out.lowerDb, &out.upperDb})
                if (values->size() == adjustment.size())
                    for (std::size_t i = 0; i < values->size(); ++i) (*values)[i] += adjustment[i];
        out.statusText = "No source assigned";
        return out;
    }

    Measurement m = targetAsMeasurement(target, options);
    const SourceConversion conversion = resolveSourceConversion(registry, m);
    m.frequencies = out.freqsHz;
    m.levelsDb = out.spl;
    const std::vector<float> remembered = out.spl;
    m.prepareForRegistry(registry);

    if (m.levelsDb.size() == out.spl.size()) out.spl = m.levelsDb;
    if (frequenciesValid(out.freqsHz) && m.levelsDb.size() == remembered.size())
        for (auto* bound : {&out.lowerDb, &out.upperDb})
            if (boundFits(*bound, out.freqsHz))
                for (std::size_t i = 0; i < bound->size(); ++i) (*bound)[i] += m.levelsDb[i] - remembered[i];
    out.label = m.compensationLabel;
    out.statusText = m.conversionNote;
    if (conversion.source || conversion.rig != RigFamily::Unknown) {
        out.category = conversion.category;
        if (!out.label.empty() && !conversion.chain.empty())
            out.outputRig = conversion.chain.back()->referenceRig;
        else if (conversion.source && conversion.source->rig != RigFamily::Unknown)
            out.outputRig = conversion.source->rig;
        else
            out.outputRig = conversion.rig;
    }
    return out;
}

}  // namespace zemb

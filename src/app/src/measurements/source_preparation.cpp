/*
 * Turns a measurement's raw curve into the levels shown under one registry snapshot and
 * fingerprints the inputs of that step. prepareForRegistry drives it: it freezes user edits if
 * needed, computes the key, keeps the raw curve on first use, lets describeConversion rebuild the
 * levels from raw, and adds the stored edits last. Starting from raw each time keeps repeated runs
 * from stacking corrections. The remaining functions save and restore source facts by file path
 * and name a source for display.
 */
#include "measurements/source_preparation.hpp"

#include "calibration/calibration_correction.hpp"
#include "measurements/measurement_text.hpp"
#include "measurements/source_conversion.hpp"
#include <nlohmann/json.hpp>

namespace zemb {

namespace {

// Collects what decides the conversion into one string for hashing. A new input to
// describeConversion needs an entry here too, or its change would leave the key the same. The
// curves themselves are not included, so different measurements with the same source facts and
// edits share a key.
std::string keyText(const Measurement& m, const SourceRegistryState& registry, const SourceConversion& c) {
    std::string text = "source-preparation:8|";
    text += canonicalSourceUrl(m.sourceUrl);
    text += "|" + m.driverType;
    text += m.calibrationBypass ? "|raw" : "|effective";
    if (c.rigConflict) text += "|own-coupler";
    text += c.universalCompensation ? "|universal" : "|raw";
    text += "|" + fnv1a64Hex(std::span<const float>(m.sourceAdjustmentDb));
    text += "|" + fnv1a64Hex(std::span<const float>(m.sourceAdjustmentRightDb));
    text += "|" + deviceKindName(c.category) + "|" + rigName(c.rig) + "|" + c.outputAnchorUrl;
    if (c.categoryAssumedIem) text += "|assumed-iem";
    if (c.earbud) text += "|earbud";
    if (c.bridgeOnly) text += "|coupler:" + c.sourceAnchorUrl;
    if (c.source)
        text +=
            "|" + rigName(c.source->rig) + "|" + c.source->nativeCalibrationIdentity + "|" + c.source->catalogIdentity;
    else
        text += "|" + m.category;
    if (const SourceRecord* reference = findRegisteredSource(registry, c.outputAnchorUrl))
        text += "|" + reference->catalogIdentity + "|" + rigName(reference->rig) + "|" +
                deviceKindName(reference->category);
    text += "|" + compensationLabelFor(c.chain);
    // The landing source's native calibration is applied after the chain, so its identity has to
    // influence the key.
    if (const SourceRecord* landing = findSourceRecord(registry, c))
        text += "|landing:" + landing->nativeCalibrationIdentity;
    return text;
}

bool validWhenPresent(const std::vector<float>& frequencies, const std::vector<float>& values) {
    return values.empty() || hasValidFrequencyAxis(frequencies, values);
}

}  // namespace

void applyNativeCalibration(Measurement& m, const SourceRecord& source) {
    applyNativeCalibrationToChannel(source, m.frequencies, m.levelsDb);
    if (!m.rightLevelsDb.empty()) applyNativeCalibrationToChannel(source, m.frequencies, m.rightLevelsDb);
}

// Zero means there is nothing to prepare: the measurement is ineligible and has no usable raw
// curve, or it has neither source URL nor resolved rig. An eligible measurement can get a key even
// if its curve later proves unusable.
std::uint64_t Measurement::preparationKey(const SourceRegistryState& registry) const {
    if (!calibrationEligible && !hasValidFrequencyAxis(frequencies, rawSpl)) return 0;
    const SourceConversion conversion = resolveSourceConversion(registry, *this);
    if (sourceUrl.empty() && conversion.rig == RigFamily::Unknown) return 0;
    return fnv1a64(keyText(*this, registry, conversion));
}

std::uint64_t Measurement::prepareForRegistry(const SourceRegistryState& registry) {
    // The result can be ignored because success sets calibrationEligible, tested below. The freeze
    // must precede the key, whose text includes the adjustments it fills in.
    if (!calibrationEligible) freezeSourceAdjustment(registry);
    const std::uint64_t key = preparationKey(registry);
    // Stored before the curve checks, so the key is recorded even when the levels are then left as
    // they were.
    preparationKeyHash = key;
    if (!calibrationEligible || key == 0) return key;
    if (!hasValidFrequencyAxis(frequencies, levelsDb)) return key;
    // On first use the current levels are taken as the raw curve; later runs rebuild from this
    // copy and leave it untouched.
    if (rawSpl.empty()) {
        rawSpl = levelsDb;
        rawSplRight = rightLevelsDb;
    }
    // All curves are checked before describeConversion overwrites the levels, so a mismatch
    // returns with the old levels intact.
    if (!hasValidFrequencyAxis(frequencies, rawSpl) || !validWhenPresent(frequencies, rawSplRight) ||
        !validWhenPresent(frequencies, sourceAdjustmentDb) || !validWhenPresent(frequencies, sourceAdjustmentRightDb))
        return key;
    describeConversion(registry);
    // Edits go on top of the conversion: raw 80 dB, correction +1.5 and adjustment -2 give 79.5
    // dB. With a left adjustment only, the right channel is removed, as it has no edit to match.
    if (!sourceAdjustmentDb.empty()) {
        for (std::size_t i = 0; i < levelsDb.size(); ++i) levelsDb[i] += sourceAdjustmentDb[i];
        if (sourceAdjustmentRightDb.empty())
            rightLevelsDb.clear();
        else if (rightLevelsDb.size() == sourceAdjustmentRightDb.size())
            for (std::size_t i = 0; i < rightLevelsDb.size(); ++i) rightLevelsDb[i] += sourceAdjustmentRightDb[i];
    }
    return key;
}

// Rewrites the levels as well as the note and the label. rawSpl must already be filled, since an
// empty one would empty the levels.
void Measurement::describeConversion(const SourceRegistryState& registry) {
    levelsDb = rawSpl;
    rightLevelsDb = rawSplRight;
    compensationLabel.clear();
    if (calibrationBypass) {
        conversionNote = "Original measurement";
        return;
    }
    const SourceConversion c = resolveSourceConversion(registry, *this);
    const std::string canon = canonicalSourceUrl(sourceUrl);
    // Without a chain the levels stay in the source's own domain, so its native calibration
    // applies directly. With a chain only the landing source's calibration is used, after the last
    // hop. This runs before the early returns below so that they also keep calibrated levels.
    if (c.source && c.chain.empty()) applyNativeCalibration(*this, *c.source);
    if (!c.source && c.rig == RigFamily::Unknown) {
        conversionNote = "No source metadata";
        return;
    }
    const std::string prefix = c.universalCompensation ? "" : "Universal compensation is off. ";
    // With a rig conflict the curve carries the reference's URL but comes from another coupler, so
    // it must not pass as the reference.
    if (!canon.empty() && canon == c.outputAnchorUrl && !c.rigConflict) {
        conversionNote = "Reference measurement";
        return;
    }
    const std::string rigText = rigName(c.rig);
    if (c.chain.empty()) {
        if (baseRigFamily(c.outputRig) == c.rig) {
            std::string tail = !c.universalCompensation        ? " response, as published"
                               : c.category == DeviceKind::Iem ? " response; not in the universal fit"
                                                               : " response; the universal fit covers IEMs only";
            conversionNote = prefix + "Native " + rigText + tail;
        } else if (c.earbud) {
            conversionNote = prefix +
                             "Unsealed earbud: the 711/5128 bridge is not valid for earbuds, so it stays a native " +
                             rigText + " response";
        } else {
            conversionNote = prefix + "No validated conversion to " + rigName(c.outputRig);
        }
        return;
    }
    for (const CalibrationModel* model : c.chain) {
        // The correction is requested anew for each model, after the previous one has been added
        // to the levels. Both channels get the same values, which keeps their difference; points
        // beyond a shorter correction stay unchanged.
        const std::vector<float> correction = model->correctionFor(curve());
        const bool right = rightLevelsDb.size() == levelsDb.size();
        for (std::size_t i = 0; i < levelsDb.size() && i < correction.size(); ++i) {
            levelsDb[i] += correction[i];
            if (right) rightLevelsDb[i] += correction[i];
        }
    }
    if (const SourceRecord* landing = findSourceRecord(registry, c)) applyNativeCalibration(*this, *landing);
    compensationLabel = compensationLabelFor(c.chain);
    std::string note = prefix + describeConversionChain(registry, c.chain, c.chain.back()->referenceUrl);
    // An earbud's chain holds only the hop to its own rig's anchor, so the note has to say that
    // the output rig was not reached.
    if (c.earbud && baseRigFamily(c.outputRig) != c.rig)
        note += ". Unsealed earbud: the 711/5128 bridge is not valid for earbuds, so it stays " + rigText;
    if (c.bridgeOnly) {
        note += ". Coupler-level: no source-specific calibration, so this " + rigText + " response is treated as " +
                c.sourceAnchorUrl + "'s domain";
        if (c.categoryAssumedIem) note += " (category assumed IEM)";
    }
    conversionNote = std::move(note);
}

std::uint64_t prepareWithCurrentRegistry(Measurement& measurement) {
    const auto registry = SourceRegistryStore::instance().current();
    return measurement.prepareForRegistry(*registry);
}

std::uint64_t preparationKeyWithCurrentRegistry(const Measurement& measurement) {
    const auto registry = SourceRegistryStore::instance().current();
    return measurement.preparationKey(*registry);
}

void rememberMeasurementSource(SourceRegistryStore& store, const std::filesystem::path& path, const Measurement& m) {
    // The braced values are matched by position, so their order must follow the fields of the
    // store's record. recallMeasurementSource looks them up under the same path key.
    store.rememberMeasurementSource(
        measurementPathKey(path), {m.sourceUrl, m.sourceId, m.sourceFileStem, m.variantLabel, m.category, m.driverType,
                                   m.rig, m.calibrationBypass});
}

void recallMeasurementSource(const SourceRegistryStore& store, const std::filesystem::path& path, Measurement& m) {
    // A source already set on the measurement wins. Otherwise the remembered facts replace the
    // fields together, so they never mix two sources.
    if (!m.sourceUrl.empty()) return;
    const auto facts = store.recalledMeasurementSource(measurementPathKey(path));
    if (!facts) return;
    m.sourceUrl = facts->sourceUrl;
    m.sourceId = facts->sourceId;
    m.sourceFileStem = facts->sourceFileStem;
    m.variantLabel = facts->variantLabel;
    m.category = facts->category;
    m.driverType = facts->driverType;
    m.rig = facts->rig;
    m.calibrationBypass = facts->calibrationBypass;
}

std::string sourceLabel(const Measurement& measurement, const SourceRegistryState& registry) {
    const std::string canon = canonicalSourceUrl(measurement.sourceUrl);
    for (const SourceRecord& source : registry.sources) {
        // The URL decides when there is one; the id is compared only for measurements without a
        // URL.
        const bool matches = canon.empty() ? sourceIdForUrl(source.url) == measurement.sourceId
                                           : canonicalSourceUrl(source.url) == canon;
        if (matches) return source.name.empty() ? source.url : source.name;
    }
    if (!canon.empty()) return canon;
    const std::string& id = measurement.sourceId;
    // rfind with position 0 tests for a prefix. Such an id matched no registered source, so a
    // general label is shown instead of the raw id.
    if (id.rfind("source:", 0) == 0 || id.rfind("source_", 0) == 0) return "Unknown source";
    if (id == "local") return "Local file";
    return id;
}

}  // namespace zemb

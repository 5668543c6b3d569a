/*
 * Builds the source selector's entries and moves a measurement between sources without losing the
 * user's edits. Edits are kept as dB differences per frequency point: freezeSourceAdjustment
 * measures them against a freshly prepared scratch copy, and assignSource adds them to the raw
 * curve again. prepareForRegistry later adds the same differences on top of whatever conversion
 * then applies.
 */
#include "measurements/source_assignment.hpp"

#include "measurements/source_conversion.hpp"
#include "sources/source_registry_store.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

namespace zemb {

std::vector<ComparisonSourceChoice> listComparisonSources(const SourceRegistryState& registry,
                                                          std::string_view currentUrl) {
    std::vector<ComparisonSourceChoice> choices;
    for (const SourceRecord& source : registry.sources) {
        ComparisonSourceChoice choice{source.url, source.name.empty() ? source.url : source.name,
                                      baseRigFamily(source.rig)};
        if (choice.rig == RigFamily::Iec711)
            choice.label += " | 711";
        else if (choice.rig == RigFamily::Bk5128)
            choice.label += " | 5128";
        choices.push_back(std::move(choice));
    }
    std::stable_sort(choices.begin(), choices.end(),
                     [](const ComparisonSourceChoice& a, const ComparisonSourceChoice& b) {
                         // The rig suffix is already part of the label here, so sources of the
                         // same name are ordered by it too.
                         return lowercaseAscii(a.label) < lowercaseAscii(b.label);
                     });
    // Inserted after the sort so that it stays at index 0, which comparisonSourceIndex returns
    // when nothing matches.
    choices.insert(choices.begin(), ComparisonSourceChoice{"", "None", RigFamily::Unknown});
    const std::string canonical = canonicalSourceUrl(currentUrl);
    if (!canonical.empty() && std::none_of(choices.begin(), choices.end(),
                                           [&](const ComparisonSourceChoice& c) { return c.url == canonical; }))
        choices.push_back(ComparisonSourceChoice{canonical, canonical, RigFamily::Unknown});
    return choices;
}

int comparisonSourceIndex(const std::vector<ComparisonSourceChoice>& choices, std::string_view url) {
    const std::string canonical = canonicalSourceUrl(url);
    const auto found = std::find_if(choices.begin(), choices.end(),
                                    [&](const ComparisonSourceChoice& c) { return c.url == canonical; });
    return found == choices.end() ? 0 : static_cast<int>(found - choices.begin());
}

// The registered rig wins over givenRig, which counts only when the registry knows no base rig for
// the URL. The source fields change even when the levels cannot be rebuilt.
void Measurement::assignSource(const SourceRegistryState& registry, std::string_view url, RigFamily givenRig) {
    const RigFamily d = sourceRigFor(registry, url, givenRig);
    sourceUrl = canonicalSourceUrl(url);
    if (d != RigFamily::Unknown) {
        rig = rigName(d);
        // True only when the rig came from givenRig. For an unregistered URL with Gras given, d is
        // Iec711 while the registry alone yields Unknown, so the measurement carries its own
        // coupler.
        ownCoupler = d != sourceRigFor(registry, sourceUrl, RigFamily::Unknown);
    } else {
        rig.clear();
        ownCoupler = false;
    }
    compensationLabel.clear();
    preparationKeyHash = 0;
    if (!calibrationEligible || !hasValidFrequencyAxis(frequencies, rawSpl)) return;
    // Starting again from the raw curve removes the previous source's conversion; otherwise
    // corrections would pile up.
    levelsDb = rawSpl;
    rightLevelsDb = rawSplRight;
    if (sourceAdjustmentDb.size() != levelsDb.size()) return;
    for (std::size_t i = 0; i < levelsDb.size(); ++i) levelsDb[i] += sourceAdjustmentDb[i];
    // Once the left channel carries edits, a right channel without matching differences is dropped
    // rather than shown unedited beside it.
    if (sourceAdjustmentRightDb.size() == rightLevelsDb.size() && !rightLevelsDb.empty())
        for (std::size_t i = 0; i < rightLevelsDb.size(); ++i) rightLevelsDb[i] += sourceAdjustmentRightDb[i];
    else
        rightLevelsDb.clear();
}

// Every check and the trial preparation run before the first write to this object, so a false
// result leaves the measurement unchanged.
bool Measurement::freezeSourceAdjustment(const SourceRegistryState& registry) {
    if (sourceUrl.empty()) return false;
    const std::size_t n = frequencies.size();
    if (!hasValidFrequencyAxis(frequencies, levelsDb) || rawSpl.size() != n || !allFinite(rawSpl)) return false;
    if (!rawSplRight.empty() && (rawSplRight.size() != n || !allFinite(rawSplRight))) return false;
    if (!rightLevelsDb.empty() && (rightLevelsDb.size() != n || !allFinite(rightLevelsDb) || rawSplRight.size() != n))
        return false;
    const RigFamily textRig = rigFromText(rig);
    // Exact families are compared, not base ones: a rig text that contradicts the registered rig
    // stops the freeze, because the differences would be taken against the wrong conversion.
    if (const SourceRecord* source = findRegisteredSource(registry, canonicalSourceUrl(sourceUrl)))
        if (textRig != RigFamily::Unknown && source->rig != RigFamily::Unknown && textRig != source->rig) return false;

    Measurement prepared = *this;
    // Must be set before prepareForRegistry, which calls this method for ineligible measurements
    // and would otherwise recurse without end.
    prepared.calibrationEligible = true;
    // The scratch copy has to show the conversion alone; old differences left in it would be
    // missing from the new ones.
    prepared.sourceAdjustmentDb.clear();
    prepared.sourceAdjustmentRightDb.clear();
    prepared.prepareForRegistry(registry);
    if (!hasValidFrequencyAxis(prepared.frequencies, prepared.levelsDb) || prepared.levelsDb.size() != n) return false;
    if (!rightLevelsDb.empty() && (prepared.rightLevelsDb.size() != n || !allFinite(prepared.rightLevelsDb)))
        return false;

    sourceAdjustmentDb.assign(n, 0.0f);
    // For example, 85 dB shown against 82 dB prepared stores +3 dB; if another source later
    // prepares the point to 80 dB, it shows 83 dB.
    for (std::size_t i = 0; i < n; ++i) sourceAdjustmentDb[i] = levelsDb[i] - prepared.levelsDb[i];
    sourceAdjustmentRightDb.clear();
    if (!rightLevelsDb.empty()) {
        sourceAdjustmentRightDb.assign(n, 0.0f);
        for (std::size_t i = 0; i < n; ++i) sourceAdjustmentRightDb[i] = rightLevelsDb[i] - prepared.rightLevelsDb[i];
    }
    calibrationEligible = true;
    compensationLabel = prepared.compensationLabel;
    conversionNote = prepared.conversionNote;
    // The stored key no longer describes these fields; prepareForRegistry computes a new one after
    // the freeze.
    preparationKeyHash = 0;
    return true;
}

bool freezeSourceAdjustment(Measurement& measurement) {
    const auto registry = SourceRegistryStore::instance().current();
    return measurement.freezeSourceAdjustment(*registry);
}

}  // namespace zemb

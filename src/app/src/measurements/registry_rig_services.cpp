/*
 * Answers rig questions from one registry snapshot without changing it. resolveRig tries its
 * evidence in a fixed order and stops at the first that names a rig. diffuseFieldReferenceFor
 * ranks the matching targets and converts them one after another until one really lands in the
 * wanted rig. markAuthored edits only the measurement it is given.
 */
#include "measurements/registry_rig_services.hpp"

#include "measurements/source_conversion.hpp"
#include "sources/source_registry_state.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace zemb {

RigFamily resolveRig(const Measurement& m, const SourceRegistryState& registry) {
    if (!m.calibrationEligible) return RigFamily::Unknown;
    if (!m.calibrationBypass && !m.compensationLabel.empty()) {
        const auto cut = m.compensationLabel.rfind('>');
        // Labels list model ids in the order applied, so for "a>b" the last hop "b" decides the
        // rig the levels are in now.
        const std::string last = cut == std::string::npos ? m.compensationLabel : m.compensationLabel.substr(cut + 1);
        for (const CalibrationModel& model : registry.universalModels)
            if (model.id == last) return model.referenceRig;
        // An id the registry no longer holds ends the search: the levels were already moved, so
        // the rig they were measured on would be the wrong answer.
        return RigFamily::Unknown;
    }
    if (const RigFamily own = rigFromText(m.rig); own != RigFamily::Unknown) return own;
    const std::string url = canonicalSourceUrl(m.sourceUrl);
    for (const SourceRecord& record : registry.sources)
        if (record.url == url && record.rig != RigFamily::Unknown) return record.rig;
    return anchorRigOf(registry, url);
}

ConvertedTarget diffuseFieldReferenceFor(const SourceRegistryState& registry, RigFamily rig, DeviceKind category) {
    if (rig == RigFamily::Unknown) rig = registry.comparisonRig;
    // Earbuds share the IEM references, and mapping them here also gives them the default rig
    // below.
    if (category == DeviceKind::Earbud) category = DeviceKind::Iem;
    if (rig == RigFamily::Unknown && category == DeviceKind::Iem) rig = RigFamily::Bk5128;
    const std::string preferred = registry.referenceName(rig, category);
    std::vector<const ReviewerTarget*> candidates;
    for (const ReviewerTarget& t : registry.targets)
        if (t.diffuseField && t.category == category && !(!t.lowerDb.empty() && !t.upperDb.empty()))
            candidates.push_back(&t);
    // Scores run from 0 to 3: the preferred URL (2) outranks the plain name (1), and the stable
    // sort keeps registry order among ties.
    const auto score = [&](const ReviewerTarget* t) {
        return (t->sourceUrl == preferred ? 2 : 0) + (t->name == "Diffuse Field" ? 1 : 0);
    };
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&](const ReviewerTarget* a, const ReviewerTarget* b) { return score(a) > score(b); });
    // The override goes into a copy because the registry is shared and must stay as it is.
    SourceRegistryState view = registry;
    view.comparisonRig = rig;
    TargetPreparationOptions options;
    options.normalize = true;
    for (const ReviewerTarget* candidate : candidates) {
        ConvertedTarget converted = prepareComparisonTarget(*candidate, view, options);
        if (converted.outputRig == rig && !converted.spl.empty()) return converted;
    }
    ConvertedTarget none;
    none.statusText = "No indexed Diffuse Field reference for this rig/category";
    return none;
}

void markAuthored(Measurement& m) {
    m.calibrationEligible = false;
    m.compensationLabel.clear();
    m.conversionNote = "Authored result";
    m.preparationKeyHash = 0;
}

}  // namespace zemb

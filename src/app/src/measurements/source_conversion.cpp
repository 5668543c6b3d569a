/*
 * Decides how a measurement gets from the rig it was taken on to the rig it is shown in.
 * resolveSourceConversion settles source, rig, category and output rig in that order, then builds
 * a chain of at most two universal models: from the source to its rig's anchor, and from that
 * anchor to the output rig's anchor. The smaller lookups supply anchors and models, and their
 * first match wins, so the order of the registry's lists matters. Labels and notes are later
 * derived from the finished chain.
 */
#include "measurements/source_conversion.hpp"
#include "sources/source_registry_state.hpp"
#include <nlohmann/json.hpp>

namespace zemb {

RigFamily baseRigFamily(RigFamily rig) {
    switch (rig) {
        case RigFamily::Iec711:
        case RigFamily::Gras: return RigFamily::Iec711;
        case RigFamily::Bk5128:
        case RigFamily::Clone5128: return RigFamily::Bk5128;
        default: return RigFamily::Unknown;
    }
}

bool isUsableUniversalModel(const CalibrationModel& model) {
    return model.accepted && model.category == DeviceKind::Iem;
}

// Three passes, from best to weakest evidence: a model that stays within the rig, one that lands
// in it, one that leaves it. With a single model from A (711) to B (5128), the second pass gives B
// for 5128 and the third gives A for 711.
std::string anchorUrlForRig(const SourceRegistryState& registry, RigFamily rig) {
    const RigFamily b = baseRigFamily(rig);
    if (b == RigFamily::Unknown) return {};
    for (const CalibrationModel& m : registry.universalModels)
        if (isUsableUniversalModel(m) && baseRigFamily(m.sourceRig) == b && baseRigFamily(m.referenceRig) == b)
            return m.referenceUrl;
    for (const CalibrationModel& m : registry.universalModels)
        if (isUsableUniversalModel(m) && baseRigFamily(m.referenceRig) == b) return m.referenceUrl;
    for (const CalibrationModel& m : registry.universalModels)
        if (isUsableUniversalModel(m) && baseRigFamily(m.sourceRig) == b) return m.sourceUrl;
    return {};
}

// Only a model that stays within one base rig counts, since a bridge between rigs does not show
// that its source is fitted to its own rig's anchor. The URL is compared as given, so callers pass
// the canonical form.
RigFamily anchorRigOf(const SourceRegistryState& registry, std::string_view url) {
    if (url.empty()) return RigFamily::Unknown;
    for (const CalibrationModel& m : registry.universalModels)
        if (isUsableUniversalModel(m) && m.sourceUrl == url &&
            baseRigFamily(m.sourceRig) == baseRigFamily(m.referenceRig))
            return baseRigFamily(m.sourceRig);
    return RigFamily::Unknown;
}

const CalibrationModel* findUniversalModel(const SourceRegistryState& registry, std::string_view from,
                                           std::string_view to, DriverType driver) {
    if (from.empty() || to.empty() || from == to) return nullptr;
    const CalibrationModel* neutral = nullptr;
    for (const CalibrationModel& m : registry.universalModels) {
        if (!isUsableUniversalModel(m) || m.sourceUrl != from || m.referenceUrl != to) continue;
        // A driver match returns at once, while a neutral model is only remembered, as a specific
        // one may still follow. A model for another known driver is never used.
        if (driver != DriverType::Unknown && m.driver == driver) return &m;
        if (m.driver == DriverType::Unknown && neutral == nullptr) neutral = &m;
    }
    return neutral;
}

// One direction is enough, but only driver-neutral models count because the driver is passed as
// Unknown. Missing or identical anchors give false through findUniversalModel.
bool hasRigBridge(const SourceRegistryState& registry) {
    const std::string a711 = anchorUrlForRig(registry, RigFamily::Iec711);
    const std::string a5128 = anchorUrlForRig(registry, RigFamily::Bk5128);
    return findUniversalModel(registry, a711, a5128, DriverType::Unknown) != nullptr ||
           findUniversalModel(registry, a5128, a711, DriverType::Unknown) != nullptr;
}

const SourceRecord* findRegisteredSource(const SourceRegistryState& registry, std::string_view url) {
    for (const SourceRecord& s : registry.sources)
        if (s.url == url) return &s;
    return nullptr;
}

RigFamily sourceRigFor(const SourceRegistryState& registry, std::string_view url, RigFamily fallback) {
    const SourceRecord* source = findRegisteredSource(registry, canonicalSourceUrl(url));
    // A registered source without a base rig still leaves the choice to the fallback.
    if (source && baseRigFamily(source->rig) != RigFamily::Unknown) return baseRigFamily(source->rig);
    return baseRigFamily(fallback);
}

UniversalFitStatus universalFitStatus(const SourceRegistryState& registry, std::string_view urlText) {
    const std::string url = canonicalSourceUrl(urlText);
    if (url.empty() || !registry.universalCompensation) return UniversalFitStatus::Off;
    // Tested before the model lookup, which returns null from an anchor to itself and would report
    // it as not fitted.
    if (url == anchorUrlForRig(registry, RigFamily::Iec711) || url == anchorUrlForRig(registry, RigFamily::Bk5128))
        return UniversalFitStatus::Anchor;
    const SourceRecord* source = findRegisteredSource(registry, url);
    // An unregistered URL is treated as an IEM source, so it can still be fitted through the
    // universal models.
    const DeviceKind category = source ? source->category : DeviceKind::Iem;
    RigFamily rig = source ? baseRigFamily(source->rig) : RigFamily::Unknown;
    if (rig == RigFamily::Unknown) rig = anchorRigOf(registry, url);
    if (category == DeviceKind::Headphone) return UniversalFitStatus::NotFitted;
    return findUniversalModel(registry, url, anchorUrlForRig(registry, rig), DriverType::Unknown)
               ? UniversalFitStatus::Fitted
               : UniversalFitStatus::NotFitted;
}

const SourceRecord* findSourceRecord(const SourceRegistryState& registry, const SourceConversion& conversion) {
    if (conversion.chain.empty()) return nullptr;
    return findRegisteredSource(registry, conversion.chain.back()->referenceUrl);
}

SourceConversion resolveSourceConversion(const SourceRegistryState& registry, const Measurement& m) {
    SourceConversion c;
    c.universalCompensation = registry.universalCompensation;
    const std::string url = canonicalSourceUrl(m.sourceUrl);
    if (!url.empty()) c.source = findRegisteredSource(registry, url);

    const RigFamily labelRig = baseRigFamily(rigFromText(m.rig));
    RigFamily registryRig = RigFamily::Unknown;
    if (c.source) {
        registryRig = baseRigFamily(c.source->rig);
        if (registryRig == RigFamily::Unknown) registryRig = anchorRigOf(registry, url);
    }
    // The order is the measurement's own coupler, then the registry, then the rig text. Rig text
    // without a source URL or the ownCoupler flag is ignored, leaving the rig Unknown.
    if (m.ownCoupler && labelRig != RigFamily::Unknown)
        c.rig = labelRig;
    else if (registryRig != RigFamily::Unknown)
        c.rig = registryRig;
    else if (!url.empty() || m.ownCoupler)
        c.rig = labelRig;

    if (!c.source && c.rig == RigFamily::Unknown) return c;

    c.category = deviceKindFromText(m.category);
    if (c.category == DeviceKind::Unknown && c.source) c.category = c.source->category;

    // Example: own coupler 711 on a source registered as 5128. The source is dropped so that
    // neither its model nor its native calibration is applied to a curve from another rig. This
    // must follow the category fallback above, which still reads the source.
    if (m.ownCoupler && labelRig != RigFamily::Unknown && registryRig != RigFamily::Unknown &&
        labelRig != registryRig) {
        c.rigConflict = true;
        c.source = nullptr;
    }
    // Earbuds use the IEM models from here on; the flag remembers them so that the bridge between
    // rigs is withheld below.
    if (c.category == DeviceKind::Earbud) {
        c.earbud = true;
        c.category = DeviceKind::Iem;
    } else if (c.category == DeviceKind::Unknown && c.rig != RigFamily::Unknown) {
        c.categoryAssumedIem = true;
        c.category = DeviceKind::Iem;
    }

    // outputRig may be a specific family such as Gras, unlike c.rig, which is why later
    // comparisons reduce it to its base rig first.
    if (registry.comparisonRig != RigFamily::Unknown)
        c.outputRig = registry.comparisonRig;
    else if (c.source && c.source->rig != RigFamily::Unknown)
        c.outputRig = c.source->rig;
    else
        c.outputRig = c.rig;

    // Usable universal models exist for IEMs only, so other categories get a reference name and an
    // empty chain.
    if (c.category != DeviceKind::Iem) {
        c.outputAnchorUrl = registry.referenceName(c.outputRig, c.category);
        return c;
    }
    c.outputAnchorUrl = anchorUrlForRig(registry, c.outputRig);
    const std::string sourceAnchor = anchorUrlForRig(registry, c.rig);
    const DriverType driver = driverTypeFromText(m.driverType);

    // First hop, source to its rig's anchor. A source that is itself the anchor gets none, as the
    // lookup refuses equal URLs.
    if (c.universalCompensation && c.source)
        if (const CalibrationModel* model = findUniversalModel(registry, url, sourceAnchor, driver))
            c.chain.push_back(model);
    if (!c.earbud && baseRigFamily(c.outputRig) != c.rig) {
        const CalibrationModel* bridge = findUniversalModel(registry, sourceAnchor, c.outputAnchorUrl, driver);
        if (!bridge) {
            // Without a bridge the first hop is dropped as well, so the chain never stops at the
            // anchor of the wrong rig. An empty chain with differing rigs is what
            // describeConversion reports as having no validated conversion.
            c.chain.clear();
        } else {
            // The bridge expects input in the anchor's domain. Here the measurement comes from
            // elsewhere and had no first hop, so it is only assumed to be in that domain.
            if (c.chain.empty() && url != sourceAnchor) c.bridgeOnly = true;
            c.sourceAnchorUrl = sourceAnchor;
            c.chain.push_back(bridge);
        }
    }
    return c;
}

RigFamily measurementRigFamily(const Measurement& measurement, const SourceRegistryState& registry) {
    return resolveSourceConversion(registry, measurement).rig;
}

// resolveRig takes the text after the last ">" as the final model's id, so the separator and the
// order must stay in step with it.
std::string compensationLabelFor(const std::vector<const CalibrationModel*>& chain) {
    std::string label;
    for (std::size_t i = 0; i < chain.size(); ++i) {
        if (i) label += '>';
        label += chain[i]->id;
    }
    return label;
}

std::string describeConversionChain(const SourceRegistryState& registry,
                                    const std::vector<const CalibrationModel*>& chain, std::string_view targetText) {
    std::string text = "Compensated to " + std::string(targetText);
    if (chain.size() < 2) return text;
    text += " via ";
    // The last hop is left out because targetText already names it: two models name one
    // intermediate source, by its URL when it has no registered name.
    for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
        if (i) text += ", ";
        const SourceRecord* landing = findRegisteredSource(registry, chain[i]->referenceUrl);
        text += landing && !landing->name.empty() ? landing->name : chain[i]->referenceUrl;
    }
    text += " (" + std::to_string(chain.size()) + " validated conversions composed; not trained end to end)";
    return text;
}

// This is a plain mean of dB values: 80 and 84 give 82. A right channel of another length is
// ignored.
std::vector<float> channelAverageDb(const Measurement& m) {
    std::vector<float> out = m.levelsDb;
    if (!m.rightLevelsDb.empty() && m.rightLevelsDb.size() == out.size())
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = (out[i] + m.rightLevelsDb[i]) * 0.5f;
    return out;
}

}  // namespace zemb

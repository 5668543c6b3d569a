#include "calibration/registry_training.hpp"

#include "calibration/outlier_records.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

namespace zemb {

namespace {


// Composes the model list in the order and with the precedence training defines.
class ModelComposer {
public:
    ModelComposer(SourceRegistryState& result, const SourceRegistryState& base,
                  const std::vector<PublishedSource>& imported)
        : result_(result) {
        for (const CalibrationModel& model : base.models) authored_.insert(model.sourceUrl);
        for (const PublishedSource& entry : imported) imported_.insert(entry.sourceUrl);
        std::erase_if(result_.models, [&](const CalibrationModel& m) { return imported_.contains(m.sourceUrl); });
    }

    void addImported(const PublishedSource& entry) {
        for (const CalibrationModel& model : entry.registry.models)
            if (model.sourceUrl == entry.sourceUrl && seen_.insert(modelSlotKey(model)).second)
                append(model, kModelOriginImported);
    }

    void merge(const std::vector<CalibrationModel>& models) {
        for (const CalibrationModel& model : models) {
            if (imported_.contains(model.sourceUrl) || authored_.contains(model.sourceUrl)) continue;
            if (seen_.insert(modelSlotKey(model)).second) append(model, kModelOriginPublished);
        }
    }

private:
    void append(const CalibrationModel& model, std::int32_t origin) {
        result_.models.push_back(model);
        result_.models.back().origin = origin;
    }

    SourceRegistryState& result_;
    std::set<std::string> authored_, imported_, seen_;
};

void takeReferenceSlot(SourceRegistryState& result, const ReferenceSlot& slot) {
    std::erase_if(result.references,
                  [&](const ReferenceSlot& s) { return s.rig == slot.rig && s.category == slot.category; });
    result.references.push_back(slot);
}

SourceRecord* findRecord(SourceRegistryState& state, std::string_view url) {
    for (SourceRecord& record : state.sources)
        if (record.url == url) return &record;
    return nullptr;
}

void takeSourceRecord(SourceRegistryState& result, const SourceRecord& record) {
    SourceRecord* existing = findRecord(result, record.url);
    if (existing == nullptr) {
        result.sources.push_back(record);
    } else if (!existing->metadataOverridden) {
        existing->rig = record.rig;
        existing->category = record.category;
    }
}

// An imported entry's flags, kept only where they concern the entry's own source.
MeasurementFlags ownFlagsOf(const PublishedSource& entry) {
    MeasurementFlags flags = entry.registry.measurementFlags;
    std::erase_if(flags.flags,
                  [&](const CalibrationFlag& f) { return canonicalSourceUrl(f.sourceUrl) != entry.sourceUrl; });
    return flags;
}

}  // namespace

std::string modelSlotKey(const CalibrationModel& model) {
    return model.sourceUrl + "\n" + model.referenceUrl + "\n" + std::to_string(static_cast<int>(model.category)) +
           "\n" + std::to_string(static_cast<int>(model.driver));
}

SourceRegistryState trainSourceRegistry(const SourceRegistryState& base, const PublishedCalibration& published,
                                        const std::vector<PublishedSource>& imported,
                                        const SourceRegistryState& reference) {
    SourceRegistryState result = base;

    ModelComposer models(result, base, imported);
    for (const PublishedSource& entry : imported) models.addImported(entry);
    for (const PublishedSource& entry : published.sources) models.merge(entry.registry.models);
    std::set<std::string> publishedSources;
    for (const PublishedSource& entry : published.sources)
        for (const CalibrationModel& model : entry.registry.models) publishedSources.insert(model.sourceUrl);
    std::vector<CalibrationModel> referenceModels = reference.models;
    std::erase_if(referenceModels, [&](const CalibrationModel& m) { return publishedSources.contains(m.sourceUrl); });
    models.merge(referenceModels);
    for (const PublishedSource& entry : imported)
        if (entry.signedByTrustedKey) models.merge(entry.registry.models);

    for (const ReferenceSlot& slot : reference.references) takeReferenceSlot(result, slot);
    for (const SourceRecord& record : reference.sources) takeSourceRecord(result, record);
    for (const PublishedSource& entry : published.sources) {
        for (const ReferenceSlot& slot : entry.registry.references) takeReferenceSlot(result, slot);
        for (const SourceRecord& record : entry.registry.sources) takeSourceRecord(result, record);
    }
    for (const PublishedSource& entry : imported) {
        for (const ReferenceSlot& slot : entry.registry.references)
            if (result.referenceName(slot.rig, slot.category).empty()) takeReferenceSlot(result, slot);
        for (const SourceRecord& record : entry.registry.sources)
            if (findRecord(result, record.url) == nullptr) result.sources.push_back(record);
    }

    std::vector<MeasurementFlags> flagDocuments;
    flagDocuments.reserve(imported.size() + published.sources.size() + 2);
    for (const PublishedSource& entry : imported) flagDocuments.push_back(ownFlagsOf(entry));
    flagDocuments.push_back(base.measurementFlags);
    for (const PublishedSource& entry : published.sources) flagDocuments.push_back(entry.registry.measurementFlags);
    flagDocuments.push_back(reference.measurementFlags);
    std::vector<const MeasurementFlags*> order;
    for (const MeasurementFlags& document : flagDocuments) order.push_back(&document);
    const MeasurementFlags merged = mergeOutlierRecords(order);
    result.measurementFlags = merged;

    result.universalModels.clear();
    for (const PublishedSource& entry : published.sources)
        result.universalModels.insert(result.universalModels.end(), entry.registry.universalModels.begin(),
                                      entry.registry.universalModels.end());
    if (result.universalModels.empty()) result.universalModels = reference.universalModels;
    for (CalibrationModel& model : result.universalModels) model.origin = kModelOriginPublished;
    return result;
}

bool assignUserCoupler(SourceRegistryState& state, std::string_view url, RigFamily coupler) {
    if (static_cast<std::int32_t>(coupler) < 0 || static_cast<std::int32_t>(coupler) > 2) return false;
    if (!state.rigIsUserEditable(url)) return false;
    const std::string canonical = canonicalSourceUrl(url);
    SourceRecord* record = findRecord(state, canonical);
    if (record == nullptr) {
        SourceRecord added;
        added.url = canonical;
        std::string name = canonical;
        if (const auto scheme = name.find("://"); scheme != std::string::npos) name.erase(0, scheme + 3);
        if (!name.empty() && name.back() == '/') name.pop_back();
        added.name = std::move(name);
        state.sources.push_back(std::move(added));
        record = &state.sources.back();
    }
    record->rig = coupler;
    record->rigLabel = coupler == RigFamily::Unknown ? std::string() : rigName(coupler);
    record->inferred = coupler == RigFamily::Unknown;
    record->evidence = "Coupler assigned by the user";
    record->metadataOverridden = true;
    if (record->category == DeviceKind::Unknown && coupler != RigFamily::Unknown) record->category = DeviceKind::Iem;
    std::erase_if(state.models, [&](const CalibrationModel& m) {
        return (m.sourceUrl == canonical && m.sourceRig != coupler) ||
               (m.referenceUrl == canonical && m.referenceRig != coupler);
    });
    return true;
}

}  // namespace zemb

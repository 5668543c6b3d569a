#include "sources/source_registry_state.hpp"

#include <algorithm>
#include <stdexcept>

namespace zemb {

namespace {

using nlohmann::json;

const SourceRecord* findSource(const SourceRegistryState& state, std::string_view url) {
    for (const SourceRecord& source : state.sources)
        if (source.url == url) return &source;
    return nullptr;
}

}  // namespace

std::string SourceRegistryState::referenceName(RigFamily rig, DeviceKind category) const {
    for (const ReferenceSlot& slot : references)
        if (slot.rig == rig && slot.category == category) return slot.sourceUrl;
    return {};
}

bool SourceRegistryState::rigIsUserEditable(std::string_view url) const {
    const std::string canonical = canonicalSourceUrl(url);
    if (canonical.empty()) return false;
    const SourceRecord* source = findSource(*this, canonical);
    return source == nullptr || source->rig == RigFamily::Unknown || source->metadataOverridden;
}

bool SourceRegistryState::checkModelCurrent(const CalibrationModel& model, std::string& reason) const {
    if (referenceName(model.referenceRig, model.category) != model.referenceUrl) {
        reason = "Model reference is no longer selected";
        return false;
    }
    struct Side {
        const std::string& url;
        const std::string& catalogId;
        RigFamily rig;
    };
    for (const Side& side : {Side{model.sourceUrl, model.sourceCatalogId, model.sourceRig},
                             Side{model.referenceUrl, model.referenceCatalogId, model.referenceRig}}) {
        const SourceRecord* record = findSource(*this, side.url);
        bool ok = record != nullptr;
        if (ok && model.origin == 0) ok = !side.catalogId.empty() && side.catalogId == record->catalogIdentity;
        if (ok) ok = record->rig == side.rig && record->category == model.category;
        if (!ok) {
            reason = "Source catalog or rig/category changed after training; train again";
            return false;
        }
    }
    reason.clear();
    return true;
}

bool SourceRegistryState::installModel(CalibrationModel model, std::string* message) {
    std::string reason;
    const bool ok = model.accepted && model.validate(reason) && checkModelCurrent(model, reason);
    if (!ok) {
        if (message) *message = reason.empty() ? std::string("Model was not accepted") : reason;
        return false;
    }
    std::erase_if(models, [&](const CalibrationModel& m) {
        return m.sourceUrl == model.sourceUrl && m.referenceUrl == model.referenceUrl && m.category == model.category &&
               m.driver == model.driver;
    });
    models.push_back(std::move(model));
    return true;
}

void SourceRegistryState::setReference(ReferenceSlot slot) {
    slot.sourceUrl = canonicalSourceUrl(slot.sourceUrl);
    std::erase_if(references, [&](const ReferenceSlot& s) { return s.rig == slot.rig && s.category == slot.category; });
    if (!slot.sourceUrl.empty()) references.push_back(std::move(slot));
    std::erase_if(
        models, [&](const CalibrationModel& m) { return m.referenceUrl != referenceName(m.referenceRig, m.category); });
}

void readSourceRegistryState(const json& document, SourceRegistryState& state, std::string_view builtInDatabaseUrl) {
    const json& schema = document.at("schema");
    if (!schema.is_number() || !(schema == 1 || schema == 2 || schema == 3))
        throw std::invalid_argument("Unsupported source registry schema");
    state.schema = 3;

    state.comparisonRig = RigFamily::Unknown;
    if (const auto it = document.find("comparisonRig"); it != document.end())
        state.comparisonRig = rigFromText(it->get<std::string>());

    state.compensationOff.clear();
    if (const auto it = document.find("compensationOff"); it != document.end())
        for (const json& text : *it) {
            std::string canonical = canonicalSourceUrl(text.get<std::string>());
            if (!canonical.empty() && std::find(state.compensationOff.begin(), state.compensationOff.end(),
                                                canonical) == state.compensationOff.end())
                state.compensationOff.push_back(std::move(canonical));
        }

    state.sources.clear();
    for (const json& record : document.at("sources")) state.sources.push_back(readSourceRecord(record));
    state.targets.clear();
    for (const json& target : document.at("targets")) state.targets.push_back(readReviewerTarget(target));
    if (schema != 3 && !builtInDatabaseUrl.empty())
        upgradeReviewerTargetsBeforeSchema3(state.targets, canonicalSourceUrl(builtInDatabaseUrl));
    state.models.clear();
    for (const json& model : document.at("models")) state.models.push_back(readCalibrationModel(model));
    state.universalCompensation = true;
    if (const auto it = document.find("universalCompensation"); it != document.end())
        state.universalCompensation = it->get<bool>();
    state.universalModels.clear();
    if (const auto it = document.find("universalModels"); it != document.end())
        for (const json& model : *it) state.universalModels.push_back(readCalibrationModel(model));
    state.measurementFlags = {};
    if (const auto it = document.find("measurementFlags"); it != document.end())
        state.measurementFlags = readOutlierRecords(*it);
    state.references.clear();

    for (std::size_t i = 0; i < state.sources.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (state.sources[i].url == state.sources[j].url) throw std::invalid_argument("Duplicate source identity");
    for (std::size_t i = 0; i < state.targets.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (state.targets[i].id == state.targets[j].id) throw std::invalid_argument("Duplicate target identity");

    for (const json& slot : document.at("references")) {
        // A slot without its keys, or with keys of the wrong type, fails with the JSON library's error.
        ReferenceSlot read{rigFromText(slot.at("rig").get<std::string>()),
                           deviceKindFromText(slot.at("category").get<std::string>()),
                           canonicalSourceUrl(slot.at("sourceUrl").get<std::string>())};
        if (read.rig == RigFamily::Unknown || read.category == DeviceKind::Unknown || read.sourceUrl.empty() ||
            !state.referenceName(read.rig, read.category).empty())
            throw std::invalid_argument("Invalid or duplicate reference slot");
        state.references.push_back(std::move(read));
    }

    std::string reason;
    for (const CalibrationModel& model : state.models)
        if (!state.checkModelCurrent(model, reason)) throw std::invalid_argument(reason);
}

json writeSourceRegistryState(const SourceRegistryState& state) {
    json document = json::object();
    document["schema"] = state.schema;
    document["comparisonRig"] = rigName(state.comparisonRig);
    document["compensationOff"] = state.compensationOff;
    document["universalCompensation"] = state.universalCompensation;
    json sources = json::array(), targets = json::array(), models = json::array(), references = json::array();
    for (const SourceRecord& source : state.sources) sources.push_back(writeSourceRecord(source));
    for (const ReviewerTarget& target : state.targets) targets.push_back(writeReviewerTarget(target));
    for (const CalibrationModel& model : state.models) models.push_back(writeCalibrationModel(model));
    for (const ReferenceSlot& slot : state.references)
        references.push_back(
            {{"rig", rigName(slot.rig)}, {"category", deviceKindName(slot.category)}, {"sourceUrl", slot.sourceUrl}});
    document["sources"] = std::move(sources);
    document["targets"] = std::move(targets);
    document["models"] = std::move(models);
    if (!state.measurementFlags.flags.empty()) document["measurementFlags"] = writeOutlierRecords(state.measurementFlags);
    if (!state.universalModels.empty()) {
        json universal = json::array();
        for (const CalibrationModel& model : state.universalModels) universal.push_back(writeCalibrationModel(model));
        document["universalModels"] = std::move(universal);
    }
    document["references"] = std::move(references);
    return document;
}

std::int32_t mergeSourceRegistry(SourceRegistryState& state, const SourceRegistryState& incoming,
                                 std::vector<std::string>& messages) {
    for (const SourceRecord& record : incoming.sources) {
        auto it = std::find_if(state.sources.begin(), state.sources.end(),
                               [&](const SourceRecord& s) { return s.url == record.url; });
        if (it == state.sources.end())
            state.sources.push_back(record);
        else if (it->catalogIdentity.empty() && !it->metadataOverridden)
            *it = record;
    }
    std::int32_t count = 0;
    for (const CalibrationModel& model : incoming.models) {
        std::string message;
        if (state.installModel(model, &message))
            ++count;
        else
            messages.push_back(model.sourceUrl + ": " + message);
    }
    return count;
}

}  // namespace zemb

// A profile's measurement: given by a drop (a file, or a measurement dragged from another tab,
// perhaps fetched first), stored in the profile's folder, and handed out converted for viewing
// when a profile is dragged elsewhere. UI thread; a fetched measurement arrives later through a
// callback that finds its profile again by id.
#include <algorithm>

#include "graph/graph_display_settings.hpp"
#include "measurements/measurement_text.hpp"
#include "measurements/viewing_compensation.hpp"
#include "sources/source_registry_store.hpp"
#include "tabs/system_eq/model/correction_pairs.hpp"
#include "tabs/system_eq/runtime/runtime_publisher.hpp"
#include "tabs/system_eq/system_eq_tab.hpp"
#include "tabs/system_eq/shell/application_hooks.hpp"

namespace zemb {

namespace {

bool usableMeasurement(const Measurement& measurement) {
    return !measurement.frequencies.empty() && !measurement.levelsDb.empty();
}

std::filesystem::path pathFromUtf8(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace

bool SystemEQTab::assignMeasurementDropsToProfile(std::int32_t index, const std::vector<DragDrop::DragItem>& items) {
    if (!isProfileIndex(index)) return false;
    if (items.size() == 1) return assignMeasurementDropToProfile(index, items.front());
    // A left/right pair becomes a channel correction and, through its average, the profile's measurement.
    if (items.size() == 2) return correctionPairsRole->createCorrectionFromPair(index, items, true);
    reportImportFeedback(2, "A profile accepts one measurement or one matching L/R pair.");
    return false;
}

bool SystemEQTab::assignMeasurementDropToProfile(std::int32_t index, const DragDrop::DragItem& item) {
    if (hooksRole->measurementDropResolver)
        if (std::shared_ptr<Measurement> measurement = hooksRole->measurementDropResolver(item))
            return assignMeasurementToProfile(index, measurement);
    if (isProfileIndex(index) && hooksRole->measurementInstaller) {
        const std::string profileId = profiles[static_cast<std::size_t>(index)].id;
        const bool accepted = hooksRole->measurementInstaller(item, [this, profileId](std::shared_ptr<Measurement> measurement) {
            const auto found = std::find_if(profiles.begin(), profiles.end(),
                                            [&](const Profile& profile) { return profile.id == profileId; });
            if (found != profiles.end())
                assignMeasurementToProfile(static_cast<std::int32_t>(found - profiles.begin()), measurement);
        });
        if (accepted) return true;
    }
    return assignMeasurementFileToProfile(index, pathFromUtf8(item.value));
}

bool SystemEQTab::assignMeasurementFileToProfile(std::int32_t index, const std::filesystem::path& file) {
    if (!isProfileIndex(index)) return false;
    std::shared_ptr<Measurement> measurement = loadMeasurementFileDefaults(file);
    if (!measurement) return false;
    return assignMeasurementToProfile(index, measurement);
}

bool SystemEQTab::assignMeasurementToProfile(std::int32_t index, const std::shared_ptr<Measurement>& measurement) {
    if (!isProfileIndex(index) || !measurement || !usableMeasurement(*measurement)) return false;
    Profile& profile = profiles[static_cast<std::size_t>(index)];
    if (!profileStore || !profileStore->assignProfileMeasurement(profile, *measurement)) {
        reportImportFeedback(2, "Could not save the profile measurement.");
        return false;
    }
    if (index == selectedProfile) {
        profileMeasurement = measurement;
        measurementCurveValid = false;
        curvesDirty = true;
        publisherRole->setPublishPending(true);
    }
    return true;
}

std::shared_ptr<Measurement> SystemEQTab::measurementForDragItem(const DragDrop::DragItem& item) const {
    if (hooksRole->measurementDropResolver)
        if (std::shared_ptr<Measurement> measurement = hooksRole->measurementDropResolver(item)) return measurement;
    if (item.value.empty()) return nullptr;
    return loadMeasurementFileDefaults(pathFromUtf8(item.value));
}

std::shared_ptr<Measurement> SystemEQTab::compensatedProfileMeasurement(std::int32_t index) const {
    if (!isProfileIndex(index)) return nullptr;
    const Profile& profile = profiles[static_cast<std::size_t>(index)];
    std::shared_ptr<Measurement> source;
    if (index == selectedProfile && profileMeasurement)
        source = profileMeasurement;
    else if (!profile.measurementId.empty())
        source = loadMeasurementFileUtf8(profile.measurementId);
    if (!source) return nullptr;
    auto copy = std::make_shared<Measurement>(*source);
    copy->id = "systemeq-profile:" + profile.id;
    copy->name = profile.name;
    copy->sourceId = profile.name;
    ViewingCompensationCache cache;
    applyViewingCompensation(cache, copy, profile.measurementRig, graphDisplaySettings().rigCompensation,
                             SourceRegistryStore::instance().current(), true);
    return copy;
}

std::shared_ptr<Measurement> SystemEQTab::measurementForProfileDrag(const DragDrop::DragItem& item) const {
    if (item.type != DragDrop::ItemType::ProfileFile) return nullptr;
    std::string profileId;
    if (!DragDrop::parseSystemProfileId(item.value, profileId)) return nullptr;
    const auto found = std::find_if(profiles.begin(), profiles.end(),
                                    [&](const Profile& profile) { return profile.id == profileId; });
    if (found == profiles.end()) return nullptr;
    return compensatedProfileMeasurement(static_cast<std::int32_t>(found - profiles.begin()));
}

}  // namespace zemb

// A profile's measurement: given by a drop (a file, or a measurement dragged from another tab,
// perhaps fetched first), stored in the profile's folder, and handed out converted for viewing
// when a profile is dragged elsewhere. UI thread; a fetched measurement arrives later through a
// callback that finds its profile again by id.
#include <algorithm>
#include <optional>

#include "measurements/measurement_text.hpp"
#include "measurements/viewing_compensation.hpp"
#include "sources/source_registry_store.hpp"
#include "tabs/system_eq/imports/file_imports.hpp"
#include "tabs/system_eq/model/correction_pairs.hpp"
#include "tabs/system_eq/model/profile_library.hpp"
#include "tabs/system_eq/runtime/runtime_publisher.hpp"
#include "tabs/system_eq/system_eq_tab.hpp"
#include "tabs/system_eq/shell/application_hooks.hpp"
#include "tabs/system_eq/model/profile_measurements.hpp"
#include "tabs/system_eq/curves/graph_curves.hpp"

namespace zemb {

namespace {

// Only emptiness is tested. The lengths of the two vectors are not compared, so passing this check
// says nothing about their matching.
bool usableMeasurement(const Measurement& measurement) {
    return !measurement.frequencies.empty() && !measurement.levelsDb.empty();
}

// The text is UTF-8. Built straight from a std::string, a path would take the bytes in the
// platform's narrow encoding, and on Windows a name with accents would point to another file. The
// char8_t string tells the path which encoding it gets.
std::filesystem::path pathFromUtf8(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// A file of the desktop drop being imported was read on the intake's worker: its measurement (null
// when it holds none), so that no resolver reads a large file again on the UI thread.
std::optional<std::shared_ptr<Measurement>> preparedMeasurement(const system_eq::FileImports& imports,
                                                                const DragDrop::DragItem& item) {
    // An empty optional means "not prepared here, try the next way". An optional holding null is a
    // final answer, so callers must test the optional before the pointer.
    if (item.isText || item.value.empty()) return std::nullopt;
    const std::filesystem::path path = pathFromUtf8(item.value);
    if (!imports.holdsPreparedFile(path)) return std::nullopt;
    return imports.loadMeasurementCached(path);
}

}  // namespace

bool system_eq::ProfileMeasurements::assignMeasurementDropsToProfile(std::int32_t index, const std::vector<DragDrop::DragItem>& items) {
    if (!tab.library().isProfileIndex(index)) return false;
    if (items.size() == 1) return assignMeasurementDropToProfile(index, items.front());
    // A left/right pair becomes a channel correction and, through its average, the profile's measurement.
    if (items.size() == 2) return tab.correctionPairs().createCorrectionFromPair(index, items, true);
    // Reached with no items as well as with three or more; one and two have returned above.
    tab.reportImportFeedback(2, "A profile accepts one measurement or one matching L/R pair.");
    return false;
}

// Tries four ways in turn: the prepared file, the resolver that answers at once, the installer
// that may answer later, and last the item's value as a file path. The first one that yields a
// measurement decides the result, even if storing it then fails.
bool system_eq::ProfileMeasurements::assignMeasurementDropToProfile(std::int32_t index, const DragDrop::DragItem& item) {
    // A prepared file without a measurement ends the drop with false; neither the hooks nor a
    // second read is tried.
    if (const auto prepared = preparedMeasurement(tab.fileImports(), item))
        return *prepared && assignMeasurementToProfile(index, *prepared);
    if (tab.hooks().measurementDropResolver)
        if (std::shared_ptr<Measurement> measurement = tab.hooks().measurementDropResolver(item))
            return assignMeasurementToProfile(index, measurement);
    // The index is checked here because the next line reads the profile directly, before
    // assignMeasurementToProfile could reject it.
    if (tab.library().isProfileIndex(index) && tab.hooks().measurementInstaller) {
        // The id is kept instead of the index, which may have shifted when the callback runs. For
        // a drop on row 2, deleting row 0 during the fetch moves the profile to row 1, and the
        // search by id still finds it.
        const std::string profileId = tab.library().profiles()[static_cast<std::size_t>(index)].id;
        const bool accepted =
            tab.hooks().measurementInstaller(item, [this, profileId](std::shared_ptr<Measurement> measurement) {
                const auto found = std::find_if(tab.library().profiles().begin(), tab.library().profiles().end(),
                                                [&](const Profile& profile) { return profile.id == profileId; });
                // If the profile was deleted in the meantime, the measurement is dropped without a
                // message.
                if (found != tab.library().profiles().end())
                    assignMeasurementToProfile(static_cast<std::int32_t>(found - tab.library().profiles().begin()),
                                               measurement);
            });
        // True means that the installer took the item, not that a measurement is already stored.
        if (accepted) return true;
    }
    return assignMeasurementFileToProfile(index, pathFromUtf8(item.value));
}

bool system_eq::ProfileMeasurements::assignMeasurementFileToProfile(std::int32_t index, const std::filesystem::path& file) {
    if (!tab.library().isProfileIndex(index)) return false;
    std::shared_ptr<Measurement> measurement = tab.fileImports().loadMeasurementCached(file);
    if (!measurement) return false;
    return assignMeasurementToProfile(index, measurement);
}

bool system_eq::ProfileMeasurements::assignMeasurementToProfile(std::int32_t index, const std::shared_ptr<Measurement>& measurement) {
    // The order matters: the pointer is tested before usableMeasurement dereferences it.
    if (!tab.library().isProfileIndex(index) || !measurement || !usableMeasurement(*measurement)) return false;
    Profile& profile = tab.library().profiles()[static_cast<std::size_t>(index)];
    // Storing comes first and the graph is touched only after it succeeded, so a failed save
    // leaves the shown curve as it was. Having no store yet is reported as the same failure.
    if (!tab.library().profileStore() ||
        !tab.library().profileStore()->assignProfileMeasurement(profile, *measurement)) {
        tab.reportImportFeedback(2, "Could not save the profile measurement.");
        return false;
    }
    // The graph holds the selected profile's measurement only; for another profile the work ends
    // with the store.
    if (index == tab.library().selectedProfile()) {
        tab.curves().setProfileMeasurement(measurement);
        tab.curves().invalidateMeasurementCurve();
        tab.curves().refreshProfileMeasurement();
        tab.curves().setCurvesDirty(true);
        tab.publisher().setPublishPending(true);
    }
    return true;
}

// Follows the order of assignMeasurementDropToProfile but leaves out the installer, since the
// caller needs the measurement now and cannot wait for a callback.
std::shared_ptr<Measurement> system_eq::ProfileMeasurements::measurementForDragItem(const DragDrop::DragItem& item) const {
    if (const auto prepared = preparedMeasurement(tab.fileImports(), item)) return *prepared;
    if (tab.hooks().measurementDropResolver)
        if (std::shared_ptr<Measurement> measurement = tab.hooks().measurementDropResolver(item)) return measurement;
    // The resolver has already had its chance with an empty value; only the file attempt needs a
    // path.
    if (item.value.empty()) return nullptr;
    return tab.fileImports().loadMeasurementCached(pathFromUtf8(item.value));
}

std::shared_ptr<Measurement> system_eq::ProfileMeasurements::compensatedProfileMeasurement(std::int32_t index) const {
    if (!tab.library().isProfileIndex(index)) return nullptr;
    const Profile& profile = tab.library().profiles()[static_cast<std::size_t>(index)];
    std::shared_ptr<Measurement> source;
    // The selected profile's measurement is taken from the graph when it is there, which saves
    // reading the file. Otherwise the file named by measurementId is read, also for a selected
    // profile whose graph holds none.
    if (index == tab.library().selectedProfile() && tab.curves().profileMeasurement())
        source = tab.curves().profileMeasurement();
    else if (!profile.measurementId.empty())
        source = loadMeasurementFileUtf8(profile.measurementId);
    if (!source) return nullptr;
    // The source may be the very object the graph is using, so renaming and converting are done on
    // a copy.
    auto copy = std::make_shared<Measurement>(*source);
    copy->id = "systemeq-profile:" + profile.id;
    copy->name = profile.name;
    copy->sourceId = profile.name;
    // The cache lives for this call only, so each request converts anew with the current rig
    // setting and source registry.
    ViewingCompensationCache cache;
    applyViewingCompensation(cache, copy, profile.measurementRig, system_eq::rigCompensationActive(),
                             SourceRegistryStore::instance().current(), true);
    return copy;
}

std::shared_ptr<Measurement> system_eq::ProfileMeasurements::measurementForProfileDrag(const DragDrop::DragItem& item) const {
    if (item.type != DragDrop::ItemType::ProfileFile) return nullptr;
    std::string profileId;
    if (!DragDrop::parseSystemProfileId(item.value, profileId)) return nullptr;
    const auto found = std::find_if(tab.library().profiles().begin(), tab.library().profiles().end(),
                                    [&](const Profile& profile) { return profile.id == profileId; });
    // The profile may have been deleted since the item was made; its id then matches nothing.
    if (found == tab.library().profiles().end()) return nullptr;
    return compensatedProfileMeasurement(static_cast<std::int32_t>(found - tab.library().profiles().begin()));
}

}  // namespace zemb

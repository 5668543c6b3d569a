// What the profile editor does to a profile: rename, colour, rig, clear its measurement,
// duplicate, delete, and export its measurement to a text file the user chooses. Each writes the
// profile folder at once (the user confirmed it). UI thread.
#include <algorithm>
#include <cmath>
#include <exception>
#include <fstream>

#include "measurements/measurement_text.hpp"
#include "measurements/source_conversion.hpp"
#include "sources/source_registry_store.hpp"
#include "storage/timestamped_id.hpp"
#include "tabs/system_eq/model/profile_library.hpp"
#include "tabs/system_eq/model/text_exports.hpp"
#include "tabs/system_eq/runtime/runtime_publisher.hpp"
#include "tabs/system_eq/system_eq_tab.hpp"
#include "tabs/system_eq/views/page_views.hpp"
#include "tabs/system_eq/model/profile_editing.hpp"
#include "tabs/system_eq/model/profile_measurements.hpp"
#include "tabs/system_eq/curves/graph_curves.hpp"
#include "tabs/system_eq/state/edit_marks.hpp"

namespace zemb {

namespace {

// The drawing byte order's darker companion of a thumbnail colour: each channel times 0.3.
std::uint32_t darkerThumbnailColor(std::uint32_t rgba) {
    // Takes the channel at the shift, scales it and puts it back in the same place. 0xCC6633FF
    // gives 61, 31 and 15, so 0x3D1F0FFF.
    const auto scaled = [&](int shift) {
        const float channel = static_cast<float>((rgba >> shift) & 0xFFu) * 0.3f;
        // The bounds are long because lround returns long and std::clamp needs one type for all
        // three arguments.
        return static_cast<std::uint32_t>(std::clamp(std::lround(channel), 0L, 255L)) << shift;
    };
    // The last byte is set to opaque whatever alpha came in.
    return scaled(24) | scaled(16) | scaled(8) | 0xFFu;
}

}  // namespace

// Drops what a file name cannot hold and keeps the other bytes, so UTF-8 names survive. "A/B: v1."
// becomes "AB v1".
std::string SystemEQTab::safeExportFileName(const std::string& name) {
    std::string out;
    for (char c : name) {
        // Where char is signed, the bytes of a non-ASCII letter are negative and would fall below
        // 0x20 in the next test; the unsigned value keeps them.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20) continue;
        // Windows forbids these characters in file names, and the slashes would also split the
        // name into folders.
        if (std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) continue;
        out += c;
    }
    while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
    return out.empty() ? std::string("preset") : out;
}

void system_eq::ProfileEditing::renameProfile(std::int32_t index, const std::string& name) {
    if (!tab.library().isProfileIndex(index) || name.empty()) return;
    Profile& profile = tab.library().profiles()[static_cast<std::size_t>(index)];
    // Leaving here spares a write and an edit mark when the name is unchanged.
    if (profile.name == name) return;
    profile.name = name;
    if (tab.library().profileStore()) tab.library().profileStore()->saveProfile(profile);
    // The mark applies to the selected profile, so renaming another one must not set it.
    if (index == tab.library().selectedProfile()) tab.editMarks().markProfileEdited(true);
}

void system_eq::ProfileEditing::setProfileColor(std::int32_t index, std::uint32_t rgba) {
    if (!tab.library().isProfileIndex(index)) return;
    Profile& profile = tab.library().profiles()[static_cast<std::size_t>(index)];
    profile.thumbnailColorA = rgba;
    profile.thumbnailColorB = darkerThumbnailColor(rgba);
    if (tab.library().profileStore()) tab.library().profileStore()->saveProfile(profile);
    if (index == tab.library().selectedProfile()) tab.curves().setCurvesDirty(true);
    tab.requestFrameIn(0.0);
}

bool system_eq::ProfileEditing::setProfileMeasurementRig(std::int32_t index, RigFamily rig) {
    if (!tab.library().isProfileIndex(index) || !tab.library().profileStore()) return false;
    Profile& profile = tab.library().profiles()[static_cast<std::size_t>(index)];
    // The store gets the profile and the rig together; if it fails, the graph is not refreshed and
    // keeps what it shows.
    if (!tab.library().profileStore()->setMeasurementRig(profile, rig)) {
        tab.reportImportFeedback(2, "Could not save the measurement rig.");
        return false;
    }
    if (index == tab.library().selectedProfile()) {
        // The measurement is shown again as measured on the new coupler.
        tab.curves().refreshProfileMeasurement();
        tab.curves().updateFlatBlendTarget();
        tab.curves().invalidateMeasurementCurve();
        tab.curves().setCurvesDirty(true);
    }
    tab.requestFrameIn(0.0);
    return true;
}

bool system_eq::ProfileEditing::setProfileMeasurementSource(std::int32_t index, std::string_view url) {
    if (!tab.library().isProfileIndex(index)) return false;
    const Profile& profile = tab.library().profiles()[static_cast<std::size_t>(index)];
    if (profile.measurementId.empty()) return false;
    const std::shared_ptr<Measurement> measurement = loadMeasurementFileUtf8(profile.measurementId);
    if (!measurement) return false;
    // One registry state is held for the whole method, so the rig lookup and both measurement
    // steps agree even if the store's current state is replaced.
    const std::shared_ptr<const SourceRegistryState> registry = SourceRegistryStore::instance().current();
    // Copied before anything is stored, since the last line must compare with the rig the profile
    // had at the start.
    const RigFamily before = profile.measurementRig;
    const RigFamily sourceRig = sourceRigFor(*registry, url, before);
    measurement->assignSource(*registry, url, before);
    measurement->prepareForRegistry(*registry);
    // The measurement is stored before the rig is touched; if that fails, the rig stays as it was.
    if (!tab.profileMeasurements().assignMeasurementToProfile(index, measurement)) return false;
    // An unchanged rig needs no second write. If the rig differs and cannot be saved, the result
    // is false although the measurement is already stored with its new source.
    return sourceRig == before || setProfileMeasurementRig(index, sourceRig);
}

void system_eq::ProfileEditing::clearProfileMeasurement(std::int32_t index) {
    if (!tab.library().isProfileIndex(index)) return;
    Profile& profile = tab.library().profiles()[static_cast<std::size_t>(index)];
    // The rig describes the measurement, so the two are cleared together.
    profile.measurementId.clear();
    profile.measurementRig = RigFamily::Unknown;
    // The selected profile also has its measurement on the graph and is saved through the edit
    // marks. Any other profile is written directly by the store.
    if (index == tab.library().selectedProfile()) {
        tab.curves().setProfileMeasurement(nullptr);
        tab.curves().clearMeasurementCurve();
        tab.curves().invalidateMeasurementCurve();
        tab.curves().setCurvesDirty(true);
        tab.editMarks().markProfileEdited(true);
        tab.editMarks().saveActiveProfile(true);
    } else if (tab.library().profileStore()) {
        tab.library().profileStore()->saveProfile(profile);
        // The saved baselines must follow what was just written, as this path does not go through
        // saveActiveProfile.
        tab.editMarks().rememberSavedPresets(profile);
    }
}

void system_eq::ProfileEditing::deleteProfile(std::int32_t index) {
    if (!tab.library().isProfileIndex(index)) return;
    // A copy, not a reference: the erase below destroys the element, and its id and presets are
    // still needed afterwards.
    const Profile removed = tab.library().profiles()[static_cast<std::size_t>(index)];
    if (tab.library().profileStore()) tab.library().profileStore()->deleteProfile(removed.id);
    tab.library().profiles().erase(tab.library().profiles().begin() + index);
    // An inline rename still open would land on whichever profile took the row's place.
    tab.pageViews().renamingProfile = -1;
    tab.library().temporaryTargets().removeAll(removed.id);
    tab.editMarks().clearUnsavedMarks(removed);
    // After the erase the old index may name another profile or lie past the end, so nothing
    // counts as selected until a neighbour is chosen.
    tab.library().selectedProfile() = -1;
    tab.editMarks().markProfileWritten();
    if (tab.library().profiles().empty()) {
        // With no profile left there is nothing for selectProfile to choose, so the selection and
        // the graph are cleared by hand.
        tab.library().selectedProfileId().clear();
        tab.curves().setProfileMeasurement(nullptr);
        tab.curves().invalidateMeasurementCurve();
        tab.library().selectedCorrection() = tab.library().selectedBand() = tab.library().correctionSide() = -1;
    } else {
        // The profile that moved into the gap is selected, or the new last one. With four
        // profiles, deleting index 1 selects 1, and deleting index 3 selects min(3, 2) = 2.
        tab.selectProfile(std::min(index, static_cast<std::int32_t>(tab.library().profiles().size()) - 1), true);
    }
    tab.curves().setCurvesDirty(true);
    tab.publisher().setPublishPending(true);
    tab.saveLayout();
}

void system_eq::ProfileEditing::duplicateProfile(std::int32_t index) {
    if (!tab.library().isProfileIndex(index)) return;
    Profile copy = tab.library().profiles()[static_cast<std::size_t>(index)];
    // The store deletes a profile by its id, so a copy sharing the id could not be told apart from
    // the original.
    copy.id = makeTimestampedId("profile");
    copy.name += " Copy";
    for (Preset& preset : copy.presets) preset.id = makeTimestampedId("preset");
    tab.library().profiles().push_back(std::move(copy));
    // The copy must be selected before the save below, which writes the active profile.
    tab.selectProfile(static_cast<std::int32_t>(tab.library().profiles().size()) - 1, true);
    tab.editMarks().saveActiveProfile(true);
    tab.saveLayout();
}

// An empty failure means success; the text and file name are complete only then.
system_eq::ProfileEditing::MeasurementExport system_eq::ProfileEditing::profileMeasurementExport(std::int32_t index) const {
    MeasurementExport result;
    if (!tab.library().isProfileIndex(index)) {
        result.failure = "No profile selected.";
        return result;
    }
    const Profile& profile = tab.library().profiles()[static_cast<std::size_t>(index)];
    if (profile.measurementId.empty()) {
        result.failure = "No measurement is assigned to this profile.";
        return result;
    }
    // The file is read again instead of using the graph's measurement, so the export holds the
    // stored values without the conversion for viewing.
    const std::shared_ptr<Measurement> measurement = loadMeasurementFileUtf8(profile.measurementId);
    if (!measurement || measurement->frequencies.empty() || measurement->levelsDb.empty()) {
        result.failure = "Measurement export failed: could not parse the assigned file.";
        return result;
    }
    try {
        // The right channel is written only when the measurement has right levels.
        result.text = writeMeasurementText(*measurement, !measurement->rightLevelsDb.empty());
    } catch (const std::exception& error) {
        // A throwing writer becomes a message in the result, so callers have one kind of failure
        // to handle.
        result.failure = error.what();
        return result;
    }
    const std::string stem = std::filesystem::path(std::u8string(profile.measurementId.begin(),
                                                                 profile.measurementId.end()))
                                 .stem()
                                 .string();
    // The file's stem stands in for a missing name. The extension is added after the cleaning,
    // which would otherwise see it as part of the name.
    result.fileName = tab.safeExportFileName(measurement->name.empty() ? stem : measurement->name) + ".txt";
    return result;
}

bool system_eq::ProfileEditing::startProfileMeasurementExport(std::int32_t index) {
    MeasurementExport file = profileMeasurementExport(index);
    // The reason goes to the status line and no dialog opens.
    if (!file.failure.empty()) {
        tab.statusText.set(file.failure);
        return false;
    }
    // Only the text is moved out, so the file name can still be read in the same call.
    return tab.textExports().startTextExport(std::move(file.text), file.fileName, "Export Measurement",
                                            "Measurement Text (*.txt)",
                                            system_eq::TextExports::PendingExport::Kind::Measurement);
}

}  // namespace zemb

// What the profile editor does to a profile: rename, colour, rig, clear its measurement,
// duplicate, delete, and export its measurement to a text file the user chooses. Each writes the
// profile folder at once (the user confirmed it). UI thread.
#include <algorithm>
#include <cmath>
#include <exception>
#include <fstream>

#include "measurements/measurement_text.hpp"
#include "storage/timestamped_id.hpp"
#include "tabs/system_eq/model/text_exports.hpp"
#include "tabs/system_eq/runtime/runtime_publisher.hpp"
#include "tabs/system_eq/system_eq_tab.hpp"
#include "tabs/system_eq/views/page_views.hpp"

namespace zemb {

namespace {

// The drawing byte order's darker companion of a thumbnail colour: each channel times 0.3.
std::uint32_t darkerThumbnailColor(std::uint32_t rgba) {
    const auto scaled = [&](int shift) {
        const float channel = static_cast<float>((rgba >> shift) & 0xFFu) * 0.3f;
        return static_cast<std::uint32_t>(std::clamp(std::lround(channel), 0L, 255L)) << shift;
    };
    return scaled(24) | scaled(16) | scaled(8) | 0xFFu;
}

}  // namespace

std::string SystemEQTab::safeExportFileName(const std::string& name) {
    std::string out;
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) continue;
        if (std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) continue;
        out += c;
    }
    while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
    return out.empty() ? std::string("preset") : out;
}

bool SystemEQTab::isProfileIndex(std::int32_t index) const {
    return index >= 0 && index < static_cast<std::int32_t>(profiles.size());
}

void SystemEQTab::renameProfile(std::int32_t index, const std::string& name) {
    if (!isProfileIndex(index) || name.empty()) return;
    Profile& profile = profiles[static_cast<std::size_t>(index)];
    if (profile.name == name) return;
    profile.name = name;
    if (profileStore) profileStore->saveProfile(profile);
    if (index == selectedProfile) markProfileEdited(true);
}

void SystemEQTab::setProfileColor(std::int32_t index, std::uint32_t rgba) {
    if (!isProfileIndex(index)) return;
    Profile& profile = profiles[static_cast<std::size_t>(index)];
    profile.thumbnailColorA = rgba;
    profile.thumbnailColorB = darkerThumbnailColor(rgba);
    if (profileStore) profileStore->saveProfile(profile);
    if (index == selectedProfile) curvesDirty = true;
    requestFrameAfterSeconds(0.0);
}

bool SystemEQTab::setProfileMeasurementRig(std::int32_t index, RigFamily rig) {
    if (!isProfileIndex(index) || !profileStore) return false;
    Profile& profile = profiles[static_cast<std::size_t>(index)];
    if (!profileStore->setMeasurementRig(profile, rig)) {
        reportImportFeedback(2, "Could not save the measurement rig.");
        return false;
    }
    if (index == selectedProfile) {
        measurementCurveValid = false;
        curvesDirty = true;
    }
    requestFrameAfterSeconds(0.0);
    return true;
}

void SystemEQTab::clearProfileMeasurement(std::int32_t index) {
    if (!isProfileIndex(index)) return;
    Profile& profile = profiles[static_cast<std::size_t>(index)];
    profile.measurementId.clear();
    profile.measurementRig = RigFamily::Unknown;
    if (index == selectedProfile) {
        profileMeasurement.reset();
        measurementCurve.assign(frequencyGrid.size(), 0.0f);
        measurementCurveValid = false;
        curvesDirty = true;
        markProfileEdited(true);
        saveActiveProfile(true);
    } else if (profileStore) {
        profileStore->saveProfile(profile);
        rememberSavedPresets(profile);
    }
}

void SystemEQTab::deleteProfile(std::int32_t index) {
    if (!isProfileIndex(index)) return;
    const Profile removed = profiles[static_cast<std::size_t>(index)];
    if (profileStore) profileStore->deleteProfile(removed.id);
    profiles.erase(profiles.begin() + index);
    // An inline rename still open would land on whichever profile took the row's place.
    pageViewsRole->renamingProfile = -1;
    temporaryTargets.removeAll(removed.id);
    clearUnsavedMarks(removed);
    selectedProfile = -1;
    profileDirty = false;
    saveNow = false;
    if (profiles.empty()) {
        selectedProfileId.clear();
        profileMeasurement.reset();
        measurementCurveValid = false;
        selectedCorrection = selectedBand = correctionSide = -1;
    } else {
        selectProfile(std::min(index, static_cast<std::int32_t>(profiles.size()) - 1), true);
    }
    curvesDirty = true;
    publisherRole->setPublishPending(true);
    saveLayout();
}

void SystemEQTab::duplicateProfile(std::int32_t index) {
    if (!isProfileIndex(index)) return;
    Profile copy = profiles[static_cast<std::size_t>(index)];
    copy.id = makeTimestampedId("profile");
    copy.name += " Copy";
    for (Preset& preset : copy.presets) preset.id = makeTimestampedId("preset");
    profiles.push_back(std::move(copy));
    selectProfile(static_cast<std::int32_t>(profiles.size()) - 1, true);
    saveActiveProfile(true);
    saveLayout();
}

SystemEQTab::MeasurementExport SystemEQTab::profileMeasurementExport(std::int32_t index) const {
    MeasurementExport result;
    if (!isProfileIndex(index)) {
        result.failure = "No profile selected.";
        return result;
    }
    const Profile& profile = profiles[static_cast<std::size_t>(index)];
    if (profile.measurementId.empty()) {
        result.failure = "No measurement is assigned to this profile.";
        return result;
    }
    const std::shared_ptr<Measurement> measurement = loadMeasurementFileUtf8(profile.measurementId);
    if (!measurement || measurement->frequencies.empty() || measurement->levelsDb.empty()) {
        result.failure = "Measurement export failed: could not parse the assigned file.";
        return result;
    }
    try {
        result.text = writeMeasurementText(*measurement, !measurement->rightLevelsDb.empty());
    } catch (const std::exception& error) {
        result.failure = error.what();
        return result;
    }
    const std::string stem = std::filesystem::path(std::u8string(profile.measurementId.begin(),
                                                                 profile.measurementId.end()))
                                 .stem()
                                 .string();
    result.fileName = safeExportFileName(measurement->name.empty() ? stem : measurement->name) + ".txt";
    return result;
}

bool SystemEQTab::startProfileMeasurementExport(std::int32_t index) {
    MeasurementExport file = profileMeasurementExport(index);
    if (!file.failure.empty()) {
        statusText.set(file.failure);
        return false;
    }
    return textExportsRole->startTextExport(std::move(file.text), file.fileName, "Export Measurement",
                                            "Measurement Text (*.txt)",
                                            system_eq::TextExports::PendingExport::Kind::Measurement);
}

}  // namespace zemb

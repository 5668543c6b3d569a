#pragma once
// The System EQ tab's store of profiles on disk: loads every profile folder (in parallel) into
// Profile records and writes each change of a profile back at once. A save is one transaction:
// the new folder is assembled beside "Profiles" and swapped in after a journal marks it complete,
// so that a failed or interrupted save leaves the old profile or the new one, never a mix.
// Owned by the UI thread; the caller never runs two operations of one store at once.
#include <filesystem>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "measurements/measurement.hpp"
#include "system_eq_presets/profile.hpp"
#include "system_eq_presets/profile_manifest.hpp"

namespace zemb {

class SystemEqProfileBridge {
public:
    explicit SystemEqProfileBridge(std::filesystem::path baseFolder);

    // Finishes or discards interrupted saves, then reads every profile folder, in ascending byte
    // order of folder names; rebuilds the manifest map.
    std::vector<Profile> loadAll();
    // One sentence per profile folder and preset file the last loadAll left on disk unread, with
    // its reason; empties the list.
    std::vector<std::string> takeRefusedPresetNotes();
    // The profile's manifest, made (not written) for a profile the store does not know yet.
    ProfileManifest& manifestFor(const Profile& profile);
    // Writes the whole profile; on success the profile's preset identities and measurementId may
    // change. On failure the profile, its manifest and its files stay as they were.
    bool saveProfile(Profile& profile);
    // The identity a save gave the preset that had `id` (a new preset takes its file's name when
    // first written); `id` itself when no save renamed it.
    std::string savedPresetId(const std::string& id) const;
    // Stores the measurement as a new file of the profile folder and makes it the measurement.
    bool assignProfileMeasurement(Profile& profile, const Measurement& measurement);
    // Removes the profile's folder and forgets its manifest.
    bool deleteProfile(const std::string& profileId);
    // Records the active preset in the manifest and profile.json.
    bool setActivePresetFile(const Profile& profile);
    // Records Unknown, IEC 711 or B&K 5128 as the profile's rig.
    bool setMeasurementRig(Profile& profile, RigFamily rig);

    const std::filesystem::path& baseFolder() const { return base_; }
    // Called with a running number after each durable step of a save (tests stop a process there).
    void setSaveStepObserver(std::function<void(int)> observer) { saveStepObserver_ = std::move(observer); }

private:
    Profile convertManifestToProfile(const ProfileManifest& manifest, std::vector<std::string>& refusals) const;
    void step(int& counter) const;

    std::filesystem::path base_;
    std::vector<std::string> refusedPresetNotes_;
    std::unordered_map<std::string, ProfileManifest> manifests_;
    std::unordered_map<std::string, std::string> renamedPresetIds_;  // identity before a save -> after
    std::function<void(int)> saveStepObserver_;
};

// Completes the saves whose journal says they are complete and removes the others.
void recoverProfileSaves(const std::filesystem::path& base);

}  // namespace zemb

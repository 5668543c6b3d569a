#include "tabs/system_eq/system_eq_tab.hpp"

namespace zemb {

namespace {

// Carries the identities the store gave the written copy back to the profile in memory.
void adoptWrittenIdentities(Profile& profile, const Profile& written) {
    profile.measurementId = written.measurementId;
    for (std::size_t i = 0; i < profile.presets.size() && i < written.presets.size(); ++i)
        profile.presets[i].id = written.presets[i].id;
}

}  // namespace

void SystemEQTab::saveActiveProfile(bool force) {
    if (!force && !profileDirty) return;
    Profile* profile = activeProfile();
    if (profile && profileStore) {
        clearUnsavedMarks(*profile);
        profileStore->saveProfile(*profile);
        rememberSavedPresets(*profile);
        clearUnsavedMarks(*profile);
        selectedProfileId = profile->id;
    }
    writeSystemEqConfig(configPath, config);
    profileDirty = false;
    saveNow = false;
    settingsSavePending = false;
}

bool SystemEQTab::savePreset(const std::string& profileId, const std::string& presetId) {
    if (!profileStore) return false;
    Profile* profile = nullptr;
    for (Profile& candidate : profiles)
        if (candidate.id == profileId) profile = &candidate;
    if (!profile) return false;
    // Every other preset is written as last saved; its edits stay in memory, marked unsaved.
    Profile written = *profile;
    std::int32_t savedIndex = -1;
    for (std::size_t i = 0; i < written.presets.size(); ++i) {
        Preset& preset = written.presets[i];
        if (!presetId.empty() && preset.id == presetId) {
            savedIndex = static_cast<std::int32_t>(i);
            continue;
        }
        const auto baseline = savedPresetBaselines.find(presetKey(profileId, preset.id));
        if (baseline != savedPresetBaselines.end()) preset = baseline->second;
    }
    std::vector<std::string> oldKeys;
    for (const Preset& preset : profile->presets) oldKeys.push_back(presetKey(profileId, preset.id));
    if (!profileStore->saveProfile(written)) return false;
    adoptWrittenIdentities(*profile, written);
    // Keys follow renamed files; baselines too.
    for (std::size_t i = 0; i < profile->presets.size(); ++i) {
        const std::string newKey = presetKey(profile->id, profile->presets[i].id);
        if (newKey == oldKeys[i]) continue;
        if (unsavedPresets.erase(oldKeys[i])) unsavedPresets.insert(newKey);
        if (auto node = savedPresetBaselines.extract(oldKeys[i]); !node.empty()) {
            node.key() = newKey;
            node.mapped().id = profile->presets[i].id;
            savedPresetBaselines.insert(std::move(node));
        }
    }
    if (savedIndex >= 0) {
        const Preset& preset = profile->presets[static_cast<std::size_t>(savedIndex)];
        const std::string key = presetKey(profile->id, preset.id);
        savedPresetBaselines[key] = preset;
        unsavedPresets.erase(key);
    }
    return true;
}

SystemEQTab::SaveShortcutResult SystemEQTab::saveForShortcut() {
    Profile* profile = activeProfile();
    if (!profile || !profileStore) return {0, {}, {}};
    bool pending = profileDirty;
    for (const Preset& preset : profile->presets) pending = pending || isPresetUnsaved(preset);
    if (!profileStore->saveProfile(*profile)) return {3, "System EQ profile", profile->name};
    rememberSavedPresets(*profile);
    clearUnsavedMarks(*profile);
    profileDirty = false;
    saveNow = false;
    return {pending ? 1 : 2, "System EQ profile", profile->name};
}

}  // namespace zemb

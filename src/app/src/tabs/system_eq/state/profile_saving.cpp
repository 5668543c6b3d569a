/*
 * Writes profiles through the profile store and keeps marks, baselines and pending flags in step
 * with what was written. saveActiveProfile writes the whole selected profile as it is in memory,
 * while savePreset writes a copy in which the other presets are put back to their baselines. The
 * store may change ids during a save, so keys built before it can differ from keys built after it.
 * The Ctrl+S path goes through savePreset and then deals with the settings itself.
 */
#include "logging/logger.hpp"
#include "tabs/system_eq/model/profile_library.hpp"
#include "tabs/system_eq/state/edit_marks.hpp"
#include "tabs/system_eq/system_eq_tab.hpp"
#include "tabs/system_eq/state/preset_content.hpp"

namespace zemb {

namespace {

// Carries the identities the store gave the written copy back to the profile in memory.
void adoptWrittenIdentities(Profile& profile, const Profile& written) {
    profile.measurementId = written.measurementId;
    // Matches presets by position, so the copy must keep their order. Only ids are taken, which
    // leaves unsaved edits in memory untouched.
    for (std::size_t i = 0; i < profile.presets.size() && i < written.presets.size(); ++i)
        profile.presets[i].id = written.presets[i].id;
}

}  // namespace

void system_eq::EditMarks::saveActiveProfile(bool force) {
    if (!force && !profileDirty_) return;
    Profile* profile = tab.library().activeProfile();
    if (profile && tab.library().profileStore()) {
        // Marks are erased under the ids held before the save and again below under those held
        // after it, so a changed id leaves no stale mark.
        clearUnsavedMarks(*profile);
        tab.library().profileStore()->saveProfile(*profile);
        rememberSavedPresets(*profile);
        clearUnsavedMarks(*profile);
        tab.library().selectedProfileId() = profile->id;
    }
    // Runs even without a profile or store; the selected id is updated first so that the config
    // carries the id the save left.
    writeSystemEqConfig(tab.library().configPath(), tab.library().config());
    profileDirty_ = false;
    saveNow_ = false;
    settingsSavePending_ = false;
}

// An empty presetId names no preset: every preset with a baseline is then written from it, and no
// mark is cleared. Returns false before touching marks or baselines when the store, the profile or
// the write fails.
bool system_eq::EditMarks::savePreset(const std::string& profileId, const std::string& presetId) {
    if (!tab.library().profileStore()) return false;
    Profile* profile = nullptr;
    for (Profile& candidate : tab.library().profiles())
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
        // A preset with no baseline has no earlier content to fall back on and is written as it
        // stands.
        const auto baseline = savedPresetBaselines.find(presetKey(profileId, preset.id));
        if (baseline != savedPresetBaselines.end()) preset = baseline->second;
    }
    // Taken before the save, because adopting the written ids loses the old ones needed to find
    // marks and baselines.
    std::vector<std::string> oldKeys;
    for (const Preset& preset : profile->presets) oldKeys.push_back(presetKey(profileId, preset.id));
    if (!tab.library().profileStore()->saveProfile(written)) return false;
    adoptWrittenIdentities(*profile, written);
    // Keys follow renamed files; baselines too.
    for (std::size_t i = 0; i < profile->presets.size(); ++i) {
        const std::string newKey = presetKey(profile->id, profile->presets[i].id);
        if (newKey == oldKeys[i]) continue;
        if (unsavedPresets.erase(oldKeys[i])) unsavedPresets.insert(newKey);
        // Extracting the node changes the key without copying the preset. The id inside the
        // baseline must change too, or the next save of another preset would write the old id.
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
    // A failed config write leaves the settings pending and does not change the result, which
    // reports the profile only.
    if (writeSystemEqConfig(tab.library().configPath(), tab.library().config())) settingsSavePending_ = false;
    // The selected profile is written as it should be: a pending write would put the other
    // presets' unsaved edits on disk without asking.
    if (const Profile* selected = tab.library().activeProfile(); selected && selected->id == profileId)
        markProfileWritten();
    return true;
}

// The first member of the result is 1 when saved, 2 when there was nothing to save and 3 on
// failure, where the second names what failed.
SystemEQTab::SaveShortcutResult SystemEQTab::saveForShortcut() {
    Profile* profile = library().activeProfile();
    if (!profile) return {2, {}, {}};
    // Only the preset in use is saved: the other presets' edits stay in memory, marked unsaved,
    // and are written as they were last saved.
    const Preset* active = library().activePreset();
    const bool activeUnsaved = active && editMarksRole->isPresetUnsaved(*active);
    if (!activeUnsaved && !editMarksRole->profileDirty() && !editMarksRole->settingsSavePending()) return {2, {}, {}};
    // Read before savePreset, which clears the flag when its own config write succeeds.
    const bool settingsWerePending = editMarksRole->settingsSavePending();
    if (!editMarksRole->savePreset(profile->id, active ? active->id : std::string())) {
        logging::write(LogLevel::Error, "system-eq", "Ctrl+S could not save profile '" + profile->name + "'");
        return {3, "the profile", {}};
    }
    editMarksRole->markProfileWritten();
    // savePreset does not report a failed config write, so the settings are written again here to
    // learn the outcome and tell the user.
    if (settingsWerePending) {
        if (!writeSystemEqConfig(library().configPath(), library().config())) {
            const std::u8string path = library().configPath().u8string();
            logging::write(LogLevel::Error, "system-eq",
                           "Ctrl+S could not save " + std::string(path.begin(), path.end()));
            return {3, "the System EQ settings", {}};
        }
        editMarksRole->setSettingsSavePending(false);
    }
    return {1, {}, {}};
}

}  // namespace zemb

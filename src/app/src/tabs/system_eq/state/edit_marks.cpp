/*
 * Records edits at once as marks and flags, and leaves the timed writing to flushPendingSave,
 * which compares the tab's clock with the last edit and asks for another frame while something is
 * still waiting. A preset counts as unsaved by comparison with its entry in savedPresetBaselines,
 * under the same presetKey that unsavedPresets uses. Edits also flag the publisher, so the running
 * result follows without waiting for a save.
 */
#include "system_eq_presets/settings_equality.hpp"
#include "tabs/system_eq/model/profile_library.hpp"
#include "tabs/system_eq/runtime/runtime_publisher.hpp"
#include "tabs/system_eq/state/edit_marks.hpp"
#include "tabs/system_eq/system_eq_tab.hpp"
#include "tabs/system_eq/curves/graph_curves.hpp"
#include "tabs/system_eq/state/preset_content.hpp"

namespace zemb {

// Correction bands have no unsaved mark of their own, so they go the timed profile way. Preset
// bands only get a mark: that path neither dirties the profile nor uses saveNowRequested.
void system_eq::EditMarks::markBandsEdited(bool saveNowRequested) {
    tab.curves().setCurvesDirty(true);
    tab.publisher().setPublishPending(true);
    if (tab.library().editingCorrection()) {
        markProfileEdited(saveNowRequested);
        return;
    }
    if (const Preset* preset = tab.library().activePreset()) markPresetEdited(*preset);
}

void system_eq::EditMarks::markPresetEdited(const Preset& preset) {
    const Profile* profile = tab.library().activeProfile();
    if (!profile) return;
    const std::string key = presetKey(profile->id, preset.id);
    // Editing back to the saved content removes the mark; a preset with no baseline counts as
    // unsaved.
    const auto baseline = savedPresetBaselines.find(key);
    if (baseline != savedPresetBaselines.end() && settingsEqual(preset, baseline->second))
        unsavedPresets.erase(key);
    else
        unsavedPresets.insert(key);
    tab.curves().setCurvesDirty(true);
    tab.publisher().setPublishPending(true);
}

void system_eq::EditMarks::markProfileEdited(bool saveNowRequested) {
    if (!tab.library().activeProfile()) return;
    profileDirty_ = true;
    tab.publisher().setPublishPending(true);
    // A request sticks: a later edit passing false cannot cancel it before the save.
    saveNow_ = saveNow_ || saveNowRequested;
    lastEditTime = tab.now();
}

void system_eq::EditMarks::markSettingsEdited() {
    const double time = tab.now();
    tab.publisher().setPublishPending(true);
    settingsSavePending_ = true;
    settingsSaveDue = time + 1.0;
    // Both deadlines start from the same time, so profile and settings fall due together.
    if (tab.library().activeProfile()) {
        lastEditTime = time;
        profileDirty_ = true;
    }
}

bool system_eq::EditMarks::isPresetUnsaved(const Preset& preset) const {
    const Profile* profile = tab.library().activeProfile();
    return profile && unsavedPresets.count(presetKey(profile->id, preset.id)) > 0;
}

void system_eq::EditMarks::clearUnsavedMarks(const Profile& profile) {
    for (const Preset& preset : profile.presets) unsavedPresets.erase(presetKey(profile.id, preset.id));
}

void system_eq::EditMarks::rememberSavedPresets(const Profile& profile) {
    for (const Preset& preset : profile.presets) savedPresetBaselines[presetKey(profile.id, preset.id)] = preset;
}

void system_eq::EditMarks::flushPendingSave() {
    const double time = tab.now();
    // This save also writes the config and clears settingsSavePending_, so the branch below then
    // has nothing to do.
    if (profileDirty_ && (saveNow_ || time - lastEditTime >= 1.0)) saveActiveProfile(false);
    if (settingsSavePending_ && time >= settingsSaveDue) {
        writeSystemEqConfig(tab.library().configPath(), tab.library().config());
        settingsSavePending_ = false;
    }
    // For an edit at 10.0 flushed at 10.4, due is 11.0 and a frame is requested in 0.6 seconds.
    double due = 0.0;
    if (profileDirty_ && !saveNow_)
        due = settingsSavePending_ ? settingsSaveDue : lastEditTime + 1.0;
    else if (settingsSavePending_)
        due = settingsSaveDue;
    else
        return;
    // An idle program still wakes to write.
    tab.requestFrameIn(due - time);
}

const Preset* system_eq::EditMarks::savedBaseline(const std::string& key) const {
    const auto baseline = savedPresetBaselines.find(key);
    return baseline == savedPresetBaselines.end() ? nullptr : &baseline->second;
}

void system_eq::EditMarks::forgetPreset(const std::string& key) {
    unsavedPresets.erase(key);
    savedPresetBaselines.erase(key);
}

void system_eq::EditMarks::forgetAll() {
    savedPresetBaselines.clear();
    unsavedPresets.clear();
}

}  // namespace zemb

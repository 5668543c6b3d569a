#include "system_eq_presets/settings_equality.hpp"
#include "tabs/system_eq/runtime/runtime_publisher.hpp"
#include "tabs/system_eq/system_eq_tab.hpp"
#include "tabs/system_eq/curves/graph_curves.hpp"

namespace zemb {

void SystemEQTab::markBandsEdited(bool saveNowRequested) {
    curvesRole->setCurvesDirty(true);
    publisherRole->setPublishPending(true);
    if (editingCorrection()) {
        markProfileEdited(saveNowRequested);
        return;
    }
    if (const Preset* preset = activePreset()) markPresetEdited(*preset);
}

void SystemEQTab::markPresetEdited(const Preset& preset) {
    const Profile* profile = activeProfile();
    if (!profile) return;
    const std::string key = presetKey(profile->id, preset.id);
    const auto baseline = savedPresetBaselines.find(key);
    if (baseline != savedPresetBaselines.end() && settingsEqual(preset, baseline->second))
        unsavedPresets.erase(key);
    else
        unsavedPresets.insert(key);
    curvesRole->setCurvesDirty(true);
    publisherRole->setPublishPending(true);
}

void SystemEQTab::markProfileEdited(bool saveNowRequested) {
    if (!activeProfile()) return;
    profileDirty = true;
    publisherRole->setPublishPending(true);
    saveNow = saveNow || saveNowRequested;
    lastEditTime = now();
}

void SystemEQTab::markSettingsEdited() {
    const double time = now();
    publisherRole->setPublishPending(true);
    settingsSavePending = true;
    settingsSaveDue = time + 1.0;
    if (activeProfile()) {
        lastEditTime = time;
        profileDirty = true;
    }
}

bool SystemEQTab::isPresetUnsaved(const Preset& preset) const {
    const Profile* profile = activeProfile();
    return profile && unsavedPresets.count(presetKey(profile->id, preset.id)) > 0;
}

void SystemEQTab::clearUnsavedMarks(const Profile& profile) {
    for (const Preset& preset : profile.presets) unsavedPresets.erase(presetKey(profile.id, preset.id));
}

void SystemEQTab::rememberSavedPresets(const Profile& profile) {
    for (const Preset& preset : profile.presets) savedPresetBaselines[presetKey(profile.id, preset.id)] = preset;
}

void SystemEQTab::flushPendingSave() {
    const double time = now();
    if (profileDirty && (saveNow || time - lastEditTime >= 1.0)) saveActiveProfile(false);
    if (settingsSavePending && time >= settingsSaveDue) {
        writeSystemEqConfig(configPath, config);
        settingsSavePending = false;
    }
    double due = 0.0;
    if (profileDirty && !saveNow)
        due = settingsSavePending ? settingsSaveDue : lastEditTime + 1.0;
    else if (settingsSavePending)
        due = settingsSaveDue;
    else
        return;
    // An idle program still wakes to write.
    requestFrameAfterSeconds(due - time);
}

}  // namespace zemb

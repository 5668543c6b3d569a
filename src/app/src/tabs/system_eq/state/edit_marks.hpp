#pragma once
// Which presets of the loaded profiles have unsaved changes (against the content each was last
// saved with), and when the selected profile and config.json are next written: an edit marks the
// profile, which is written a second after the last edit (at once when asked), config.json a
// second after a settings change. Its state is private. UI thread.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "system_eq_presets/profile.hpp"

namespace zemb {
class SystemEQTab;
}

namespace zemb::system_eq {

class EditMarks {
public:
    explicit EditMarks(SystemEQTab& tab) : tab(tab) {}
    EditMarks(const EditMarks&) = delete;
    EditMarks& operator=(const EditMarks&) = delete;

    void markBandsEdited(bool saveNowRequested);
    void markPresetEdited(const Preset& preset);
    void markProfileEdited(bool saveNowRequested);
    void markSettingsEdited();
    bool isPresetUnsaved(const Preset& preset) const;
    void clearUnsavedMarks(const Profile& profile);
    void flushPendingSave();
    void rememberSavedPresets(const Profile& profile);
    // Writes the selected profile when forced or dirty (and config.json); clears the dirty flags.
    void saveActiveProfile(bool force);
    // Writes the profile; on success the preset's content becomes its saved baseline.
    bool savePreset(const std::string& profileId, const std::string& presetId);

    bool profileDirty() const { return profileDirty_; }
    void setProfileDirty(bool dirty) { profileDirty_ = dirty; }  // for tests
    bool saveNow() const { return saveNow_; }  // read by tests
    void setSaveNow(bool now) { saveNow_ = now; }  // for tests
    // The profile was just written: nothing waits to be saved for it.
    void markProfileWritten() {
        profileDirty_ = false;
        saveNow_ = false;
    }
    bool settingsSavePending() const { return settingsSavePending_; }
    void setSettingsSavePending(bool pending) { settingsSavePending_ = pending; }
    // The content a preset was last saved with (by its key), or null.
    const Preset* savedBaseline(const std::string& key) const;
    void clearUnsavedMark(const std::string& key) { unsavedPresets.erase(key); }
    // A deleted preset: neither marked nor remembered.
    void forgetPreset(const std::string& key);
    // The profiles are loaded again: nothing is remembered.
    void forgetAll();

private:
    SystemEQTab& tab;
    std::unordered_map<std::string, Preset> savedPresetBaselines;
    std::unordered_set<std::string> unsavedPresets;
    bool profileDirty_ = false;
    bool saveNow_ = false;
    double lastEditTime = 0.0;
    bool settingsSavePending_ = false;
    double settingsSaveDue = 0.0;
};

}  // namespace zemb::system_eq

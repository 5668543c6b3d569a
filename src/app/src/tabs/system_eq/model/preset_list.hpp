#pragma once
// The presets of the selected profile: making, copying, deleting, renaming and importing them, the
// unsaved-changes prompt of a switch, the preset editor popup, sending a preset or its White Line to
// the Equalizer tab and exporting it. It works on the tab's profiles, selection and saved state and
// writes through the tab. UI thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "native_ui/drag_drop/drag_items.hpp"
#include "native_ui/drag_drop/output_batches.hpp"
#include "system_eq_presets/profile.hpp"

namespace zemb {
class SystemEQTab;
}

namespace zemb::system_eq {

class PresetList {
public:
    enum class SwitchAnswer { Save, Discard, Cancel };
    // A switch waiting for the unsaved-changes prompt's answer.
    struct PendingPresetSwitch {
        std::int32_t index = -1;
        bool openRequest = false;
        float x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // the clicked row, where the prompt opens
    };

    explicit PresetList(SystemEQTab& tab) : tab(tab) {}
    PresetList(const PresetList&) = delete;
    PresetList& operator=(const PresetList&) = delete;

    // Preset files dropped on a profile row become its presets (unreadable or broken ones are
    // skipped); false, changing nothing, unless every item is a preset file.
    bool addPresetFilesToProfile(std::int32_t index, const std::vector<DragDrop::DragItem>& items);
    // A copy of `preset` (or a default preset) added to the selected profile and selected; its index.
    std::int32_t addPreset(const std::string& name, const Preset* from = nullptr);
    bool addPresetToProfile(const std::string& profileId, const Preset& preset, const std::string& name);
    bool deletePreset(std::int32_t index);
    std::string uniquePresetName(const Profile& profile, std::string base) const;
    // Inline rename of a preset row; an emptied name keeps the old one.
    void startPresetRename(std::int32_t index);
    void commitPresetRename();
    std::vector<std::pair<std::string, std::string>> targetProfileChoices() const;
    // The unsaved-changes prompt of a preset switch: asks when the active preset has unsaved
    // changes (true), else switches at once (false).
    // The clicked row's rectangle places the prompt beside it.
    bool requestPresetSwitch(std::int32_t index, float x0 = 0, float y0 = 0, float x1 = 0, float y1 = 0);
    void answerPresetSwitch(SwitchAnswer answer);
    // "+ New": "Preset <n + 1>" (made unique), selected, written and its inline rename started.
    void createPreset();
    // A copy of the preset under `name` ("<name> Copy" for an empty one), appended, selected and
    // written; a copy of the active preset takes its unsaved edits and the source goes back to
    // its saved content.
    void savePresetAs(std::int32_t index, const std::string& name);
    void duplicatePreset(std::int32_t index);
    // The preset editor (drawn by the profiles column) for a preset of the selected profile.
    void openPresetEditor(std::int32_t index, float anchorX, float anchorY);
    void drawPresetEditor();
    // The selected profile's measurement with a copy of the preset, handed to the Equalizer tab.
    void sendPresetToEqualizer(std::int32_t index);
    // The selected profile's White Line for that preset, handed to the Equalizer tab.
    void sendWhiteLineToEqualizer(std::int32_t index);
    // Brings a preset back to its saved content; false without a baseline.
    bool discardPresetChanges(const std::string& profileId, const std::string& presetId);
    // The preset editor's Export As: asks for a file; the poll writes the preset's text to it.
    bool startPresetExport(const Preset& preset);
    void switchPresetNow(std::int32_t index);

    // The preset (the profile's active one for an empty id) as its Equalizer APO text file.
    std::optional<DragDrop::OutputTextFile> profileOutputFile(const std::string& profileId,
                                                              const std::string& presetId) const;
    // Renewed every frame of a drag: leaving the window turns the preset into its text file.
    void offerPresetDragOut(const std::string& profileId, const std::string& presetId);
    const PendingPresetSwitch& pendingPresetSwitch() const { return pendingSwitch; }
    // Whether the prompt is to open now (once).
    bool takeSwitchOpenRequest() { return std::exchange(pendingSwitch.openRequest, false); }
    // The prompt was closed without an answer.
    void dropPendingSwitch() { pendingSwitch.index = -1; }

private:
    SystemEQTab& tab;
    PendingPresetSwitch pendingSwitch;
};

}  // namespace zemb::system_eq

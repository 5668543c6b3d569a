#pragma once
// The Input Correction preset library as the page holds it: the presets, the selected one, the
// saved copies that tell an unsaved change, and which preset is live on each microphone. The tab's
// preset operations (tab_presets.cpp) keep it and write it through the preset store. UI thread only.
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tabs/input_correction/input_correction_preset.hpp"

namespace zemb::input_correction {

class PresetLibrary {
public:
    std::vector<InputCorrectionPreset>& presets() { return presets_; }
    const std::vector<InputCorrectionPreset>& presets() const { return presets_; }
    int& selectedPresetIndex() { return selectedPresetIndex_; }
    int selectedPresetIndex() const { return selectedPresetIndex_; }
    std::unordered_map<std::string, InputCorrectionPreset>& savedPresetCopies() { return savedPresetCopies_; }
    const std::unordered_map<std::string, InputCorrectionPreset>& savedPresetCopies() const {
        return savedPresetCopies_;
    }
    std::unordered_set<std::string>& unsavedPresetIds() { return unsavedPresetIds_; }
    const std::unordered_set<std::string>& unsavedPresetIds() const { return unsavedPresetIds_; }
    std::map<std::string, std::string>& livePresetByDevice() { return livePresetByDevice_; }
    const std::map<std::string, std::string>& livePresetByDevice() const { return livePresetByDevice_; }
    // A switch away from unsaved changes waits for the prompt's answer: the preset it would
    // select and whether the prompt is asked.
    int& pendingPresetSwitch() { return pendingPresetSwitch_; }
    bool& pendingSwitchArmed() { return pendingSwitchArmed_; }
    bool switchPromptArmed() const { return pendingSwitchArmed_; }
    int pendingSwitchTarget() const { return pendingPresetSwitch_; }

private:
    std::vector<InputCorrectionPreset> presets_{};
    int selectedPresetIndex_ = -1;
    std::unordered_map<std::string, InputCorrectionPreset> savedPresetCopies_{};
    std::unordered_set<std::string> unsavedPresetIds_{};
    std::map<std::string, std::string> livePresetByDevice_{};
    int pendingPresetSwitch_ = -1;
    bool pendingSwitchArmed_ = false;
};

}  // namespace zemb::input_correction

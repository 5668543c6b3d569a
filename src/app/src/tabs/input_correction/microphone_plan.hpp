#pragma once
// Which preset each connected microphone gets when every microphone is configured at once.
#include <string>
#include <unordered_map>
#include <vector>

namespace zemb {

struct MicrophonePresetPlanEntry {
    std::string endpointId;
    int presetIndex = -1;
};

// In device-list order, one entry per distinct non-empty endpoint identifier that has a preset:
// its live preset when that preset is bound to the same microphone, else the first preset in
// library order bound to it. `presetDeviceIds` holds each preset's bound microphone (empty for
// none); `liveIndexByDevice` maps a microphone to the index of its live preset.
std::vector<MicrophonePresetPlanEntry> planMicrophonePresets(
    const std::vector<std::string>& deviceIds, const std::vector<std::string>& presetDeviceIds,
    const std::unordered_map<std::string, int>& liveIndexByDevice);

}  // namespace zemb

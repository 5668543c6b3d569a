/*
 * Pairs each listed microphone with one preset, trying its live index first and then searching the
 * presets in order; a microphone with neither is left out.
 */
#include "tabs/input_correction/microphone_plan.hpp"

#include <unordered_set>

namespace zemb {

std::vector<MicrophonePresetPlanEntry> planMicrophonePresets(
    const std::vector<std::string>& deviceIds, const std::vector<std::string>& presetDeviceIds,
    const std::unordered_map<std::string, int>& liveIndexByDevice) {
    std::vector<MicrophonePresetPlanEntry> plan;
    std::unordered_set<std::string> seen;
    const int presetCount = static_cast<int>(presetDeviceIds.size());
    for (const std::string& id : deviceIds) {
        if (id.empty() || !seen.insert(id).second) continue;
        int chosen = -1;
        if (const auto live = liveIndexByDevice.find(id); live != liveIndexByDevice.end()) {
            const int index = live->second;
            // The index counts only if it is in range and bound to this id. With presets bound to
            // a, b, a, live index 2 gives a preset 2; without it the search gives 0.
            if (index >= 0 && index < presetCount && presetDeviceIds[static_cast<std::size_t>(index)] == id)
                chosen = index;
        }
        for (int i = 0; chosen < 0 && i < presetCount; ++i)
            if (presetDeviceIds[static_cast<std::size_t>(i)] == id) chosen = i;
        if (chosen >= 0) plan.push_back({id, chosen});
    }
    return plan;
}

}  // namespace zemb

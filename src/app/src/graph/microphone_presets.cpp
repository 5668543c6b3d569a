#include "graph/microphone_presets.hpp"

#include <algorithm>

namespace zemb {

std::vector<MicrophonePresetMatch> matchMicrophonePresets(const std::vector<std::string>& deviceIds,
                                                          const std::vector<std::string>& presetDeviceIds,
                                                          const std::map<std::string, std::int32_t>& livePresetIndex) {
    std::vector<MicrophonePresetMatch> result;
    const auto presetCount = static_cast<std::int64_t>(presetDeviceIds.size());
    for (const std::string& id : deviceIds) {
        if (id.empty()) continue;
        if (std::any_of(result.begin(), result.end(), [&](const MicrophonePresetMatch& m) { return m.deviceId == id; }))
            continue;
        std::int32_t match = -1;
        if (const auto live = livePresetIndex.find(id); live != livePresetIndex.end()) {
            const std::int32_t v = live->second;
            if (v >= 0 && v < presetCount && presetDeviceIds[static_cast<std::size_t>(v)] == id) match = v;
        }
        if (match < 0) {
            const auto first = std::find(presetDeviceIds.begin(), presetDeviceIds.end(), id);
            if (first == presetDeviceIds.end()) continue;
            match = static_cast<std::int32_t>(first - presetDeviceIds.begin());
        }
        result.push_back({id, match});
    }
    return result;
}

bool hasEnabledStage(bool eqEnabled, bool fxEnabled, bool humRemovalEnabled) {
    return eqEnabled || fxEnabled || humRemovalEnabled;
}

bool isAwaitingAudioRecently(bool awaitingAudio, double activationTime, double now) {
    return awaitingAudio && activationTime >= 0.0 && now - activationTime < 5.0;
}

bool isStatusRefreshDue(std::string_view lastReadId, std::string_view currentId, double lastReadTime, double now,
                        double interval) {
    return lastReadId != currentId || now - lastReadTime >= interval;
}

bool shouldPollLevelMeters(bool poll) { return poll; }

}  // namespace zemb

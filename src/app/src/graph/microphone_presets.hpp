#pragma once
// Small stateless decisions of the Input Correction tab: which connected
// microphones a configure-all run covers and with which preset, whether a chain
// processes anything, and the timing of status reads and meter polls.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zemb {

struct MicrophonePresetMatch {
    std::string deviceId;
    std::int32_t presetIndex = 0;
};

// One match per distinct, non-empty device id that some preset is bound to; the
// live preset of a device wins while it is still bound to that device.
std::vector<MicrophonePresetMatch> matchMicrophonePresets(const std::vector<std::string>& deviceIds,
                                                          const std::vector<std::string>& presetDeviceIds,
                                                          const std::map<std::string, std::int32_t>& livePresetIndex);

// True when at least one stage of the chain is on.
bool hasEnabledStage(bool eqEnabled, bool fxEnabled, bool humRemovalEnabled);
// The microphone was activated less than 5 s ago and still awaits audio.
bool isAwaitingAudioRecently(bool awaitingAudio, double activationTime, double now);
// Another endpoint, or at least one interval since the last read.
bool isStatusRefreshDue(std::string_view lastReadId, std::string_view currentId, double lastReadTime, double now,
                        double interval);
bool shouldPollLevelMeters(bool poll);

}  // namespace zemb

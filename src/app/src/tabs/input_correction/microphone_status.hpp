#pragma once
// What the processing object last said about the selected microphone (status text, active,
// attached, waiting for audio), when it was read, and when a microphone last started, which
// makes the status poll fast for a few seconds. UI thread only.
#include <string>

#include "graph/microphone_presets.hpp"
#include "logging/logged_status.hpp"

namespace zemb::input_correction {

class MicrophoneStatus {
public:
    // The last read was of `endpointId` and is newer than `interval` seconds.
    bool fresh(const std::string& endpointId, double at, double interval) const {
        return !isStatusRefreshDue(lastStatusDeviceId, endpointId, lastStatusTime, at, interval);
    }
    struct Reading {
        bool active = false;
        bool attached = false;
        bool awaitingAudio = false;
    };
    void store(const std::string& endpointId, const std::string& statusText, Reading reading, double at);
    // The next poll reads again whatever the interval.
    void forgetLastRead() { lastStatusTime = -1e9; }

    void noteMicrophoneStarted(double at) { lastMicrophoneStartTime = at; }
    // The last read said the microphone waits for audio, and a microphone started less than 5 s ago.
    bool awaitingAudioRecently(double at) const {
        return isAwaitingAudioRecently(inputAwaitingAudio, lastMicrophoneStartTime, at);
    }

    const std::string& statusDeviceId() const { return lastStatusDeviceId; }
    const LoggedStatus& statusText() const { return inputStatusText; }
    bool apoActive() const { return inputApoActive; }
    bool apoAttached() const { return inputApoAttached; }
    bool awaitingAudio() const { return inputAwaitingAudio; }

private:
    LoggedStatus inputStatusText{"InputCorrection endpoint"};
    bool inputApoActive = false;
    bool inputApoAttached = false;
    bool inputAwaitingAudio = false;
    std::string lastStatusDeviceId;
    double lastStatusTime = -1e9;
    double lastMicrophoneStartTime = -1e9;
};

}  // namespace zemb::input_correction

namespace zemb {

// The badge text of the selected microphone's processing-object state.
std::string describeInputApoState(const std::string& statusText, bool inputActive, bool chainActive,
                                  bool awaitingAudio);
// The text between the first "(" and the first ")" after it; empty when there is none.
std::string parenthesizedText(const std::string& text);

}  // namespace zemb

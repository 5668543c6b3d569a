/*
 * Records a status reading together with its endpoint and time, which fresh later compares to
 * decide whether another read is due.
 */
#include "tabs/input_correction/microphone_status.hpp"

namespace zemb::input_correction {

void MicrophoneStatus::store(const std::string& endpointId, const std::string& statusText, Reading reading, double at) {
    lastStatusDeviceId = endpointId;
    inputStatusText.set(statusText);
    inputApoActive = reading.active;
    inputApoAttached = reading.attached;
    inputAwaitingAudio = reading.awaitingAudio;
    lastStatusTime = at;
}

}  // namespace zemb::input_correction

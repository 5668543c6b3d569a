#pragma once
// What the program gives the Equalizer tab from its other tabs: where "Send to profile" and the
// send popups deliver, and how items dragged from System EQ and the Measurements tab become
// measurements. The program passes them when it makes the tab. UI thread.
#include <functional>
#include <memory>

#include "measurements/measurement.hpp"
#include "tabs/equalizer/frame/frame_state.hpp"
#include "tabs/equalizer/send/system_eq_send.hpp"

namespace zemb::equalizer {

struct OtherTabs {
    // "Send to profile": the row's measurement as the list shows it; true when a profile took it.
    std::function<bool(std::shared_ptr<Measurement>)> sendMeasurement;
    // The System EQ profiles the send popups offer, and what sends a preset or a correction there.
    SystemEqSend::ProfileChoices profileChoices;
    SystemEqSend::SendPreset sendPreset;
    SystemEqSend::SendCorrection sendCorrection;
    DropResolvers dropResolvers;
};

}  // namespace zemb::equalizer

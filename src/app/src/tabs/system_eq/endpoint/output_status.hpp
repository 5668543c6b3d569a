#pragma once
// What the output bar says about the selected endpoint: the effect-slot label the backend names,
// the processing latency broken down by stage, and the endpoint's sample rate. Plain functions
// of the texts and reports they are given; the tab's status line is SystemEQTab::outputStatusLine.
#include <string>

#include "audio_backend/audio_backend.hpp"

namespace zemb::system_eq {

// The text between the first "(" and the first ")" after it; empty when there is none.
std::string parenthesizedText(const std::string& text);
// The short effect-slot label in a backend status text ("SFX", "MFX/EFX"), or empty.
std::string apoSlotLabel(const std::string& backendStatus);

// The processing latency in milliseconds by stage, and the Apply button's tooltip listing them.
struct LatencyBreakdown {
    float convolutionMs = 0.0f;
    float pitchMs = 0.0f;
    float extraMs = 0.0f;  // the spatial renderer's, while it renders
    float totalMs = 0.0f;
    std::string text;
};

// An output's row in the endpoint list: "Speakers [Active] (Default)".
std::string outputEndpointItemLabel(const AudioEndpointEntry& entry);

// "48 kHz", "44.1 kHz"; empty without a valid format or rate.
std::string sampleRateLabel(const EndpointDeviceFormat& format);

}  // namespace zemb::system_eq
